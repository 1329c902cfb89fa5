// One open collection per device on the pass's thread.
#include "poll/pass/device_collect_scope.h"

#include "collect/collect_context.h"

void DeviceCollectScope::Begin(int64_t did) {
  if (open_ && did_ == did) return;
  End();
  BeginCollectContext(stop_, 0, -1);
  open_ = true;
  did_ = did;
}

void DeviceCollectScope::End() {
  if (!open_) return;
  EndCollectContext();
  open_ = false;
  did_ = 0;
}
