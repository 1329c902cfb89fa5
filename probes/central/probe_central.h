// The central side of the remote probes as the start-up wires it: the
// enrolment tokens and probe registry (registry/), the results with their journal and the routing state,
// the ingest object, the gateway with its update provider, and the offline
// sweep; the gateway's PKI is gateway_pki.h.
#pragma once

#include <cstdint>
#include <map>
#include <mutex>
#include <string>
#include <vector>

#include "collect/collector_registry.h"
#include "probes/central/gateway_pki.h"
#include "probes/central/registry/enroll_tokens.h"
#include "probes/central/registry/probe_presence.h"
#include "probes/central/registry/probe_registry.h"
#include "probes/central/gateway/probe_gateway.h"
#include "probes/central/ingest/central_ingest.h"
#include "collect/remote/remote_readings_journal.h"
#include "collect/remote/remote_results_store.h"
#include "probes/central/sessions/central_session_parts.h"
#include "probes/central/routing/probe_routing.h"
#include "probes/central/routing/remote_judging.h"

class CDBU;
class CEventAlertSink;
class FlowStore;

// The routing context of the collect dispatch and the judging of remote
// sensors: routing/probe_routing.h and routing/remote_judging.h.
