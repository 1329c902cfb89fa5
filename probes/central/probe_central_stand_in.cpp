// Stand-ins of the central side of the remote probes.
#include "probes/central/probe_central.h"
#include "service/not_built.h"

int LoadEnrollTokens(EnrollTokenList*, int64_t) { return 0; }
int LoadProbeRegistry(ProbeRegistry*) { return 0; }
void EnsureLocalProbeRow(ProbeRegistry*, const char*) { LogNotBuiltOnce("probes", "the remote probe registry"); }

int ProbeRoutingDispatch(void* state, const CollectJob& job, std::vector<nv_reading_t>* readings) {
  auto* s = static_cast<ProbeRoutingState*>(state);
  if (!s || !s->previous) return -1;
  return s->previous(s->previousContext, job, readings);
}

void ProbeRoutingRefresh(void*) {}

CCentralIngestCDBU::CCentralIngestCDBU(CDBU*, ProbeRegistry*, RemoteResultStore*, CEventAlertSink*, FlowStore*) {}
CCentralUpdateFile::CCentralUpdateFile(const char*, const char*, ProbeRegistry*) {}

CProbeGateway::CProbeGateway(CDBU*, EnrollTokenList*, ProbeRegistry*, CCentralIngestCDBU*) {}

int CProbeGateway::Listen(uint32_t, const GatewayPki&) {
  LogNotBuiltOnce("probes", "the probe gateway");
  return 1;
}

void ProbeOfflineSweep(CDBU*, uint32_t, int64_t, CEventAlertSink*, bool, uint64_t) {}
