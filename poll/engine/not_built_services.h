// What the local probe calls in subsystems this program does not contain
// yet, in one place: reachability passes, flow silence, event, listener-span and flow
// retention, report schedules, silent remote probes, vCenter walks and the
// WMI counters. Each says once that it is not built and does
// nothing; each goes when its subsystem arrives.
#pragma once

#include <atomic>
#include <cstdint>
#include <string>
#include <vector>

#include "alerts/notify/passes/notification_passes.h"
#include "flows/attribution/flow_attribution.h"

class CDBU;
class CEventStore;
class CTsdbStoreSet;
class FlowStore;
class ITelemetrySink;
struct VmwareCollectorContext;

// A pass's stop question: true when it must give up.
using PassStopFn = bool (*)(void* context);

// Options of one reachability check.
struct ReachCheckOptions {
  int32_t ping_attempts = 2;
  int32_t ping_ms = 1000;
  int32_t tcp_ms = 2500;
  int32_t snmp_cap_ms = 1500;
  int32_t budget_ms = 8000;
  std::string community;
};
void ReachCheckOptionsInit(ReachCheckOptions* options);

struct ReachPassOptions {
  int32_t devices = 25;
  int64_t budget_ms = 60000;
  int64_t reserve_ms = 8000;
  const ReachCheckOptions* check = nullptr;
  PassStopFn stop = nullptr;
  void* stop_context = nullptr;
  int32_t log = 1;
};
struct ReachPassTally {
  int32_t checked = 0;
  int32_t reached = 0;
  int32_t not_reached = 0;
  std::vector<int64_t> devices;
};
// Devices checked, or -1 when they cannot be read.
int RunReachPass(const std::vector<std::string>& scopes, CDBU* db, const ReachPassOptions& options,
                 ReachPassTally* tally);

// What the flow-silence check keeps between its passes.
struct FlowSilenceState {};
int FlowSilenceCheck(CDBU* db, ITelemetrySink* sink, const FlowSourceState& flows, int32_t hostOffline,
                     int64_t hostBackOnlineAt, int64_t now, FlowSilenceState* state);

// Retention.
int PruneEvents(CTsdbStoreSet* stores, CEventStore* events, int32_t days, int32_t tsdbDays, int64_t now, CDBU* db,
                int32_t alertArchiveDays, const std::atomic<bool>* stop);
int PruneFlows(FlowStore* flows, const std::atomic<bool>* stop, int64_t now);
int PurgeListenerSpans(CDBU* db, int64_t cutoff);

// Reports due on this cycle.
int RunDueReportSchedules(CDBU* db, CTsdbStoreSet* stores, FlowStore* flows, CEventStore* events,
                          const std::string& eventsDbPath, int64_t now, ChannelSendFn dispatcher,
                          int64_t historyFloor, DeliveryQueue* queue);

// Remote probes that report but do not ask for work.
struct SilentProbe {
  int64_t pbid = 0;
  std::string name;
  std::string text;
};
int ListSilentProbes(void* routing, std::vector<SilentProbe>* out, int64_t now);

// Walks one vCenter's hosts and virtual machines into child devices.
int EnumerateVcenterInventory(CDBU* db, VmwareCollectorContext* context, int64_t did, std::string* result);
using VcenterWalkFn = int (*)(CDBU* db, VmwareCollectorContext* context, int64_t did, std::string* result);

// The WMI counters still out.
int32_t WmiHandshakesRunning();
int32_t WmiDiscoveryWorkersRunning();
