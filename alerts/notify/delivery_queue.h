// DeliveryQueue: the bounded first-in first-out queue between the
// notification passes (producers on the poll loop thread) and the one
// notification sender thread. At most 1000 waiting items; a stop is final.
// Not the delivery itself (notification_sender.h).
#pragma once

#include <condition_variable>
#include <deque>
#include <mutex>
#include <vector>

#include "alerts/notify/delivery_item.h"

class DeliveryQueue {
 public:
  static constexpr int kCapacity = 1000;

  DeliveryQueue() = default;
  DeliveryQueue(const DeliveryQueue&) = delete;
  DeliveryQueue& operator=(const DeliveryQueue&) = delete;

  // 0 queued; -1 refused, 1000 items wait; -2 refused, the queue is stopping.
  int Push(const DeliveryItem& item);
  int Count();
  // Sets stopping and wakes every waiter; pushes are refused from now on.
  void Stop();
  bool Stopping();

  // The sender's side: waits until an item is there (true, *item holds the
  // front item, removed) or the queue stops (false; *left then holds every
  // item still waiting, in order, and the queue is empty).
  bool WaitPop(DeliveryItem* item, std::vector<DeliveryItem>* left);

 private:
  std::mutex mutex_;
  std::condition_variable wake_;
  std::deque<DeliveryItem> items_;
  bool stopping_ = false;
};
