// The central side of the remote probes as the start-up wires it: the
// enrolment tokens and probe registry (registry/), the results and routing state,
// the ingest object, the gateway with its update provider, and the offline
// sweep; the gateway's PKI is gateway_pki.h. Until the routing is built, a
// stand-in: no collection is routed away.
#pragma once

#include <cstdint>
#include <map>
#include <mutex>
#include <string>
#include <vector>

#include "poll/collect/collector_registry.h"
#include "probes/central/gateway_pki.h"
#include "probes/central/registry/enroll_tokens.h"
#include "probes/central/registry/probe_presence.h"
#include "probes/central/registry/probe_registry.h"
#include "probes/central/gateway/probe_gateway.h"
#include "probes/central/ingest/central_ingest.h"
#include "probes/central/results/remote_results_store.h"
#include "probes/central/sessions/central_session_parts.h"

class CDBU;
class CEventAlertSink;
class FlowStore;

struct ProbeRoutingState {
  CollectDispatchFn previous = nullptr;
  void* previousContext = nullptr;
  RemoteResultsStore* results = nullptr;
  CDBU* db = nullptr;
  int flagA = 1;
  int flagB = 0;
  int setting = 60;
};

// The dispatch installed over the local probe: every job goes to the
// previous dispatch while no remote probe serves it.
int ProbeRoutingDispatch(void* state, const CollectJob& job, std::vector<nv_reading_t>* readings);
void ProbeRoutingRefresh(void* state);

// With the routing state as store: the probe that monitors did (0 none, -1
// unreadable); a remote sensor's verdict from the results it shipped; how
// old those may be, in s.
int64_t RemoteProbeOfDevice(void* state, int64_t did);
int JudgeRemoteSensor(void* state, const CollectJob& job, std::vector<nv_reading_t>* readings);
int64_t RemoteResultMaxAge(void* state, const CollectJob& job);
// Whether a sensor of method may run on probe pbid instead of at place:
// never for pbid <= 0, for the current place, or for the methods that read
// this server's own state.
bool CanAddVantage(const std::string& method, int64_t pbid, int64_t place);
