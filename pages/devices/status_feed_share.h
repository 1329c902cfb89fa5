// The live status feed shared by its pollers: a large inventory takes a
// noticeable part of a second to read, and every open device page polls.
#pragma once

#include <condition_variable>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>

class CStatusFeedShare {
 public:
  // A feed built less than this many seconds ago is answered as it is.
  static constexpr int64_t kFreshSeconds = 2;
  // While a newer feed is being built, the last one is answered in its place
  // up to this age (two of the pages' 5 s poll intervals); an older one, or
  // none, is waited for.
  static constexpr int64_t kStaleSeconds = 10;

  // The feed of source at now: the last one built when it is fresh, else
  // one built by build() on this thread, one caller at a time; the callers
  // that come while it is built take the last feed when it is within
  // kStaleSeconds, else wait for the new one.
  std::shared_ptr<const std::string> Get(const void* source, int64_t now, const std::function<std::string()>& build);

 private:
  bool Usable(const void* source, int64_t now, int64_t age) const;

  std::mutex mutex_;
  std::condition_variable built_;
  bool building_ = false;
  const void* source_ = nullptr;
  int64_t builtAt_ = 0;
  std::shared_ptr<const std::string> body_;
};
