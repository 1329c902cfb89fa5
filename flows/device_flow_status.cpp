// One device's entry of the device flow states.
#include "flows/device_flow_status.h"

#include <map>
#include <utility>

int LoadDeviceFlowStatus(CDBU* db, DeviceFlowEntry* out, int64_t did, int64_t now) {
  if (!out) return -1;
  *out = DeviceFlowEntry{};
  std::map<int64_t, DeviceFlowEntry> all;
  if (CollectDeviceFlowStates(&all, db, now, nullptr) < 0) return -1;
  const auto it = all.find(did);
  if (it != all.end()) *out = std::move(it->second);
  return 0;
}
