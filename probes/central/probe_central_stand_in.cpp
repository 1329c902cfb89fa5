// Stand-ins of the central side of the remote probes.
#include "probes/central/probe_central.h"
#include "service/not_built.h"

int ProbeRoutingDispatch(void* state, const CollectJob& job, std::vector<nv_reading_t>* readings) {
  auto* s = static_cast<ProbeRoutingState*>(state);
  if (!s || !s->previous) return -1;
  return s->previous(s->previousContext, job, readings);
}

void ProbeRoutingRefresh(void*) {}

CCentralIngestCDBU::CCentralIngestCDBU(CDBU*, CProbeRegistry*, RemoteResultStore*, CEventAlertSink*, FlowStore*) {}
CCentralUpdateFile::CCentralUpdateFile(const char*, const char*, CProbeRegistry*) {}

CProbeGateway::CProbeGateway(CDBU*, CEnrollTokenStore*, CProbeRegistry*, CCentralIngestCDBU*) {}

int CProbeGateway::Listen(uint32_t, const GatewayPki&) {
  LogNotBuiltOnce("probes", "the probe gateway");
  return 1;
}
