// Stand-ins of the device inventory for the start-up.
#include "inventory/inventory_start.h"

#include "service/not_built.h"

int UpgradeExistingTables(CDBU*) {
  LogNotBuiltOnce("schema", "the device inventory (seeds, catalog, own device)");
  return 0;
}
int SeedCatalog(CDBU*) { return 0; }
void NormalizePollIntervalsOnce(std::string* text, CDBU*, int64_t) { text->clear(); }
int SeedDefaultEventRules(CDBU*) { return 0; }
int EnsureSelfDevice(const nv_self_device_paths_t*, CDBU*, int64_t) { return 0; }
int SyncProbeHealthDevices(CDBU*, int64_t) { return 0; }

int CollectProbeHealth(void* context, const CollectJob& job, std::vector<nv_reading_t>* readings) {
  return CollectorNotBuilt(context, job, readings);
}
