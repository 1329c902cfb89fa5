// The probe's own sweeps: once an hour the plan's scopes, or without them
// the subnets of its own interfaces, discovered on the sweep thread and
// shipped as findings; and the gate that drops the central's discovery
// commands while the central has paused the probe. Not the discovery
// methods (discovery/).
#pragma once

#include <atomic>
#include <cstdint>
#include <string>
#include <vector>

#include "discovery/probe_discovery_service.h"

struct SAgentCfgSink;

struct SPauseGateDiscSink : public IProbeDiscoverySink {
  SPauseGateDiscSink(IProbeDiscoverySink* innerIn, SAgentCfgSink* planIn) : inner(innerIn), plan(planIn) {}
  void OnDiscoveryRequest(const disc_request_msg_t& message) override;
  IProbeDiscoverySink* inner;
  SAgentCfgSink* plan;
};

// The self-scheduled request over the scopes, labelled "self-<now>".
disc_request_msg_t SelfSweepRequest(const std::vector<std::string>& scopes, int64_t now);

struct agent_sweep_args_t {
  std::atomic<bool>* stop = nullptr;
  SAgentCfgSink* plan = nullptr;
  CProbeDiscoveryService* discovery = nullptr;
};
// The sweep thread's body.
void AgentSweepLoop(agent_sweep_args_t args);
