// Stand-ins of the start-up's own collectors.
#include "collectors/net/service_collectors.h"

int CollectEvents(void* context, const CollectJob& job, std::vector<nv_reading_t>* readings) {
  return CollectorNotBuilt(context, job, readings);
}
int CollectExpr(void* context, const CollectJob& job, std::vector<nv_reading_t>* readings) {
  return CollectorNotBuilt(context, job, readings);
}
int CollectFlow(void* context, const CollectJob& job, std::vector<nv_reading_t>* readings) {
  return CollectorNotBuilt(context, job, readings);
}
int CollectSelf(void* context, const CollectJob& job, std::vector<nv_reading_t>* readings) {
  return CollectorNotBuilt(context, job, readings);
}
