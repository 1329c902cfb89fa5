// Taking and giving back slots. The counter is only ever changed by atomic
// add and subtract: a burst may push it past the limit for a moment, but a
// request that finds the limit reached takes its own addition back, so no
// request beyond the limit is admitted.
#include "pages/frame/slot_guard.h"

SlotGuard::SlotGuard(std::atomic<int32_t>* counter, int32_t limit) : counter_(counter) {
  if (!counter_) return;
  if (counter_->fetch_add(1) < limit) held_ = true;
  else counter_->fetch_sub(1);
}

void SlotGuard::Release() {
  if (!held_) return;
  held_ = false;
  counter_->fetch_sub(1);
}
