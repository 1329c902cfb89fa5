// Stand-ins of the central side of the remote probes.
#include "probes/central/probe_central.h"

int ProbeRoutingDispatch(void* state, const CollectJob& job, std::vector<nv_reading_t>* readings) {
  auto* s = static_cast<ProbeRoutingState*>(state);
  if (!s || !s->previous) return -1;
  return s->previous(s->previousContext, job, readings);
}

void ProbeRoutingRefresh(void*) {}
