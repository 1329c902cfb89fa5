// The live status feed shared by its pollers.
#include "pages/devices/status_feed_share.h"

#include "web/server/gzip_answer.h"

const std::string* CStatusFeed::Gzip() const {
  std::call_once(packOnce_, [this] {
    packed_ = GzipCompress(text_.data(), text_.size(), &gzip_, GzipAnswerLevel(text_.size())) &&
              gzip_.size() < text_.size();
    if (!packed_) gzip_.clear();
  });
  return packed_ ? &gzip_ : nullptr;
}

bool CStatusFeedShare::Usable(uint64_t source, int64_t now, int64_t age) const {
  return feed_ && source_ == source && now >= builtAt_ && now - builtAt_ < age;
}

std::shared_ptr<const CStatusFeed> CStatusFeedShare::Get(uint64_t source, int64_t now,
                                                         const std::function<std::string()>& build) {
  return Get(source, now, std::function<std::string(bool*)>([&build](bool*) { return build(); }));
}

std::shared_ptr<const CStatusFeed> CStatusFeedShare::Get(uint64_t source, int64_t now,
                                                         const std::function<std::string(bool* failed)>& build) {
  std::unique_lock<std::mutex> lock(mutex_);
  for (;;) {
    if (Usable(source, now, kFreshSeconds) && !feed_->Failed()) return feed_;
    if (!building_) break;
    if (Usable(source, now, kStaleSeconds)) return feed_;
    built_.wait(lock);
  }
  building_ = true;
  lock.unlock();
  std::shared_ptr<const CStatusFeed> feed;
  try {
    bool failed = false;
    std::string text = build(&failed);
    feed = std::make_shared<const CStatusFeed>(std::move(text), failed);
  } catch (...) {
    lock.lock();
    building_ = false;
    built_.notify_all();
    throw;
  }
  lock.lock();
  feed_ = feed;
  source_ = source;
  builtAt_ = now;
  building_ = false;
  built_.notify_all();
  return feed;
}
