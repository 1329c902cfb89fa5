// The live status feed shared by its pollers: a large inventory takes a
// noticeable part of a second to read, and every open device page polls.
// Its gzip stream is made once a feed, for every poller that takes gzip.
#pragma once

#include <condition_variable>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <utility>

// One built feed: its text, and the text's gzip stream made once.
class CStatusFeed {
 public:
  explicit CStatusFeed(std::string text, bool failed = false) : text_(std::move(text)), failed_(failed) {}
  const std::string& Text() const { return text_; }
  // The feed says its statuses could not be read.
  bool Failed() const { return failed_; }
  // The gzip stream an answer of the text is sent with (at the level of its
  // size), made by the first caller while the others wait for it; null when
  // zlib failed or the stream is not shorter than the text.
  const std::string* Gzip() const;

 private:
  std::string text_;
  bool failed_ = false;
  mutable std::once_flag packOnce_;
  mutable std::string gzip_;
  mutable bool packed_ = false;
};

class CStatusFeedShare {
 public:
  // A feed built less than this many seconds ago is answered as it is.
  static constexpr int64_t kFreshSeconds = 2;
  // While a newer feed is being built, the last one is answered in its place
  // up to this age (two of the pages' 5 s poll intervals); an older one, or
  // none, is waited for.
  static constexpr int64_t kStaleSeconds = 10;

  // The feed of source (the database connection's serial, which a new
  // connection at the address of a closed one does not share) at now: the
  // last one built when it is fresh, else
  // one built by build() on this thread, one caller at a time; the callers
  // that come while it is built take the last feed when it is within
  // kStaleSeconds, else wait for the new one.
  std::shared_ptr<const CStatusFeed> Get(uint64_t source, int64_t now, const std::function<std::string()>& build);
  // The same, build() setting *failed when the statuses could not be read:
  // such a feed is never fresh, so the next poller builds it again and reads
  // the statuses as soon as the database answers again.
  std::shared_ptr<const CStatusFeed> Get(uint64_t source, int64_t now,
                                         const std::function<std::string(bool* failed)>& build);

 private:
  bool Usable(uint64_t source, int64_t now, int64_t age) const;

  std::mutex mutex_;
  std::condition_variable built_;
  bool building_ = false;
  uint64_t source_ = 0;
  int64_t builtAt_ = 0;
  std::shared_ptr<const CStatusFeed> feed_;
};
