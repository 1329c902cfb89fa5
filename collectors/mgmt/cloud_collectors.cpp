// Stand-ins of the cloud collectors.
#include "collectors/mgmt/cloud_collectors.h"

int CollectAws(void* context, const CollectJob& job, std::vector<nv_reading_t>* readings) {
  return CollectorNotBuilt(context, job, readings);
}
int CollectAzure(void* context, const CollectJob& job, std::vector<nv_reading_t>* readings) {
  return CollectorNotBuilt(context, job, readings);
}
int CollectGcp(void* context, const CollectJob& job, std::vector<nv_reading_t>* readings) {
  return CollectorNotBuilt(context, job, readings);
}
