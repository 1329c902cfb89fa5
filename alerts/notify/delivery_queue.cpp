// The bounded delivery queue.
#include "alerts/notify/delivery_queue.h"

int DeliveryQueue::Push(const DeliveryItem& item) {
  {
    std::lock_guard<std::mutex> lock(mutex_);
    if (stopping_) return -2;
    if (static_cast<int>(items_.size()) >= kCapacity) return -1;
    items_.push_back(item);
  }
  wake_.notify_one();
  return 0;
}

int DeliveryQueue::Count() {
  std::lock_guard<std::mutex> lock(mutex_);
  return static_cast<int>(items_.size());
}

void DeliveryQueue::Stop() {
  {
    std::lock_guard<std::mutex> lock(mutex_);
    stopping_ = true;
  }
  wake_.notify_all();
}

bool DeliveryQueue::Stopping() {
  std::lock_guard<std::mutex> lock(mutex_);
  return stopping_;
}

bool DeliveryQueue::WaitPop(DeliveryItem* item, std::vector<DeliveryItem>* left) {
  std::unique_lock<std::mutex> lock(mutex_);
  wake_.wait(lock, [this] { return stopping_ || !items_.empty(); });
  if (stopping_) {
    if (left) {
      left->clear();
      for (DeliveryItem& i : items_) left->push_back(std::move(i));
    }
    items_.clear();
    return false;
  }
  *item = std::move(items_.front());
  items_.pop_front();
  return true;
}
