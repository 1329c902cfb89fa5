// The stand-in of the flow collector, until the flow store is built.
#include "collectors/net/service_collectors.h"

#include "poll/collect/collect_note.h"

int CollectFlow(void* context, const CollectJob& job, std::vector<nv_reading_t>* readings) {
  return CollectorNotBuilt(context, job, readings);
}
