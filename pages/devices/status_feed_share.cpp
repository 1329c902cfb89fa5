// The live status feed shared by its pollers.
#include "pages/devices/status_feed_share.h"

bool CStatusFeedShare::Usable(const void* source, int64_t now, int64_t age) const {
  return body_ && source_ == source && now >= builtAt_ && now - builtAt_ < age;
}

std::shared_ptr<const std::string> CStatusFeedShare::Get(const void* source, int64_t now,
                                                         const std::function<std::string()>& build) {
  std::unique_lock<std::mutex> lock(mutex_);
  for (;;) {
    if (Usable(source, now, kFreshSeconds)) return body_;
    if (!building_) break;
    if (Usable(source, now, kStaleSeconds)) return body_;
    built_.wait(lock);
  }
  building_ = true;
  lock.unlock();
  std::shared_ptr<const std::string> body;
  try {
    body = std::make_shared<const std::string>(build());
  } catch (...) {
    lock.lock();
    building_ = false;
    built_.notify_all();
    throw;
  }
  lock.lock();
  body_ = body;
  source_ = source;
  builtAt_ = now;
  building_ = false;
  built_.notify_all();
  return body;
}
