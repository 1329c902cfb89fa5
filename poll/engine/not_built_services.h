// What the local probe calls in subsystems this program does not contain
// yet, in one place: silent remote probes and the WMI counters. Each says
// once that it is not built and does nothing; each goes when its subsystem
// arrives.
#pragma once

#include <atomic>
#include <cstdint>
#include <string>
#include <vector>

#include "alerts/notify/passes/notification_passes.h"
#include "collectors/mgmt/wmi/wmi_handshake.h"  // WmiHandshakesRunning
#include "discovery/methods/wmi_sweep.h"     // WmiSweepWorkersOut
#include "flows/flow_retention.h"  // PruneFlows

class CDBU;
class CEventStore;
class CTsdbStoreSet;
class FlowStore;
class ITelemetrySink;

// Remote probes that report but do not ask for work.
struct SilentProbe {
  int64_t pbid = 0;
  std::string name;
  std::string text;
};
int ListSilentProbes(void* routing, std::vector<SilentProbe>* out, int64_t now);

