// The probe list shared by its pollers.
#include "pages/settings/probes/probes_list_share.h"

std::shared_ptr<const std::string> CProbesListShare::Get(const void* source, uint64_t changes, int64_t now,
                                                         const std::function<std::string()>& build) {
  std::unique_lock<std::mutex> lock(mutex_);
  for (;;) {
    if (writers_ > 0) {
      lock.unlock();
      return std::make_shared<const std::string>(build());
    }
    if (body_ && bodyGeneration_ == generation_ && bodySource_ == source && bodyChanges_ == changes &&
        now >= builtAt_ && now - builtAt_ < kFreshSeconds) {
      return body_;
    }
    if (!building_) break;
    built_.wait(lock);
  }
  building_ = true;
  const uint64_t generation = generation_;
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
  building_ = false;
  if (generation == generation_ && writers_ == 0) {
    body_ = body;
    bodyGeneration_ = generation;
    bodySource_ = source;
    bodyChanges_ = changes;
    builtAt_ = now;
  }
  built_.notify_all();
  return body;
}

void CProbesListShare::Drop() {
  std::lock_guard<std::mutex> lock(mutex_);
  ++generation_;
  body_.reset();
}

CProbesListShare::Writing::Writing(CProbesListShare* share) : share_(share) {
  if (!share_) return;
  std::lock_guard<std::mutex> lock(share_->mutex_);
  ++share_->writers_;
  ++share_->generation_;
  share_->body_.reset();
}

CProbesListShare::Writing::~Writing() {
  if (!share_) return;
  std::lock_guard<std::mutex> lock(share_->mutex_);
  --share_->writers_;
  ++share_->generation_;
  share_->body_.reset();
}
