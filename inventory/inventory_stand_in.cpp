// Stand-ins of the device inventory for the start-up.
#include "inventory/inventory_start.h"

#include "service/not_built.h"

int EnsureSelfDevice(const nv_self_device_paths_t*, CDBU*, int64_t) {
  LogNotBuiltOnce("schema", "the device inventory (own device, probe-health devices)");
  return 0;
}
int SyncProbeHealthDevices(CDBU*, int64_t) { return 0; }

int CollectProbeHealth(void* context, const CollectJob& job, std::vector<nv_reading_t>* readings) {
  return CollectorNotBuilt(context, job, readings);
}
