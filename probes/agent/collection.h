// The probe's own polling: its collector registry with the contexts and
// time-outs of the agent, the once-a-second collection thread that runs the
// plan's due sensors on the pool, turns every result into a metric batch and
// ships it, ships the results that came back late in batches of their own,
// and sends the health beat every 60 s. Not the plan (plan_sink.h) nor the
// shipping of the spool (the session's).
#pragma once

#include <atomic>
#include <cstdint>
#include <map>
#include <mutex>
#include <string>
#include <vector>

#include "collect/collect_method_class.h"
#include "collect/collector_registry.h"
#include "collect/results/poll_result.h"
#include "collectors/mgmt/sql/sql_collector.h"
#include "collectors/mgmt/ssh/ssh_collector.h"
#include "collectors/net/net_collectors.h"
#include "probes/link/probe_link.pb.h"
#include "protocols/snmp/snmp_collector.h"
#include "protocols/wmi/wmi_collector_context.h"

class CNVConfig;
class CPollPool;
class CProbeFlowCollector;
class CProbeShipper;
class ISpool;
struct SAgentCfgSink;

// The registry and the contexts it points to; lives as long as the agent.
struct AgentCollectorSet {
  AgentCollectorSet() = default;
  AgentCollectorSet(const AgentCollectorSet&) = delete;
  AgentCollectorSet& operator=(const AgentCollectorSet&) = delete;

  CCollectorRegistry registry;
  SnmpPollSettings snmp;
  nv_icmp_collector_ctx_t icmp{3, 1000, 32};
  int32_t tcpMs = 2000, httpMs = 5000, dnsMs = 3000, ntpMs = 3000, modbusMs = 5000, opcuaMs = 5000, sipMs = 5000,
          prometheusMs = 5000, storeMs = 5000, directoryMs = 5000, mqttMs = 8000;
  struct {
    int32_t timeoutMs = 8000;
    int32_t flags = 0;
  } mail;
  SqlCollectorContext sql{4000, "", ""};
  SshCollectorOptions ssh{8000, "", ""};
  WmiCollectorContext wmi;
  int32_t collectTimeoutMs = 0;  // 0 = none
  int32_t poolWaitMs = 25000;    // how long a pass waits for its collections
  bool logReadings = false;      // logreadings: every reading shipped is logged
};

void RegisterAgentCollectors(AgentCollectorSet* set, const CNVConfig& config);
// One entry per registered collector with a time-out rule, in registry order.
void AgentCollectorTimeouts(const AgentCollectorSet& set, std::vector<CollectorTimeoutItem>* out);
// The method names the Hello announces: registered, built, and not WMI (the
// WMI layer answers no remote host here).
std::vector<std::string> AgentAnnouncedMethods(const AgentCollectorSet& set);

// Device guid <-> local device id (from 1, never reused), for the process.
int64_t LocalDeviceId(const std::string& guid);
bool LocalDeviceGuid(int64_t id, std::string* guid);

// The next due time on the interval's grid, strictly after now.
int64_t NextDueTime(int64_t interval, int64_t now);

// Builds the batch of the collected results (guids, codes and the plan's
// series ids beside them; a missing series id is 0): samples + states, 0
// when none was built (the batch is then empty). *samples and
// *withoutReading get this batch's counts.
int BuildMetricBatch(const std::vector<std::string>& guids, const std::vector<std::string>& codes,
                     const std::vector<PollResult>& results, int64_t passTime, metric_batch_t* batch, int* samples,
                     int* withoutReading, const std::vector<int64_t>& series = {});
// Frees what BuildMetricBatch allocated.
void FreeMetricBatch(metric_batch_t* batch);

// Ships the pool's late results, one batch per pass time (each reading
// logged when logReadings).
void ShipLateResults(CPollPool* pool, CProbeShipper* shipper, int* samples, int* withoutReading,
                     bool logReadings = false);
// One collection pass at now: the number of samples shipped.
int CollectDueSensors(SAgentCfgSink* plan, AgentCollectorSet* set, CProbeShipper* shipper, int64_t now,
                      CPollPool* pool, int* withoutReading);

// Fills and ships one health beat; samplesSince: samples since the last one;
// flows (may be null) fills the flow fields.
uint64_t ShipHealthBeat(CProbeShipper* shipper, ISpool* spool, double samplesSince,
                        CProbeFlowCollector* flows = nullptr);

struct agent_collect_args_t {
  std::atomic<bool>* stop = nullptr;
  SAgentCfgSink* plan = nullptr;
  AgentCollectorSet* set = nullptr;
  CProbeShipper* shipper = nullptr;
  CPollPool* pool = nullptr;
  ISpool* spool = nullptr;
  int64_t (*clock)() = nullptr;  // Unix seconds; null: the system clock
};
// The collection thread's body.
void AgentCollectLoop(agent_collect_args_t args);
