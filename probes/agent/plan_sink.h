// SAgentCfgSink: the probe's plan as the central last pushed it, the
// sensors it polls, the scopes its sweeps cover and the paused state, all
// replaced at once by every push and read by the collection thread, the
// sweep thread and the discovery gate under its mutex; and the hold the
// agent puts on all of it while the central refuses the probe (deleted or
// disabled). The credentials in
// the spec texts live only here, in memory: never logged, never spooled.
// Not the polling (collection.h) or the sweeps (sweeps.h).
#pragma once

#include <cstdint>
#include <mutex>
#include <string>
#include <vector>

#include "collect/collect_job.h"
#include "probes/agent/session/probe_sinks.h"

class CProbeFlowCollector;
class CProbeShipper;

// One sensor of the plan.
struct agent_sensor_t {
  std::string deviceGuid;
  CollectJob job;
  int32_t interval = 60;
  int64_t nextDue = 0;  // 0: due at once
};

struct SAgentCfgSink : public IProbeConfigSink {
  explicit SAgentCfgSink(CProbeShipper* shipperIn) : shipper(shipperIn) {}
  // The push's version, or -1 for none.
  int64_t Apply(const config_push_t& plan) override;
  int64_t ApplyPush(const config_push_t* plan);

  // Paused by the plan, or held by the agent.
  bool Paused();
  // The agent's hold: nothing is polled, swept or beaten while it is set.
  void SetHeld(bool on);
  bool Held();
  uint64_t AppliedVersion();
  std::vector<std::string> Scopes();

  std::mutex mutex;
  std::vector<agent_sensor_t> sensors;
  std::vector<std::string> scopes;
  uint64_t appliedVersion = 0;
  bool paused = false;
  bool held = false;
  CProbeShipper* shipper;
  CProbeFlowCollector* flows = nullptr;  // the site's flows; null: none
};
