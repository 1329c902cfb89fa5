// The sweep thread and the pause gate.
#include "probes/agent/sweeps.h"

#include <chrono>
#include <cstdio>
#include <ctime>
#include <thread>

#include "discovery/engine/discovery_runner.h"
#include "probes/agent/plan_sink.h"
#include "probes/agent/probe_agent.h"
#include "service/crash/crash_guard.h"
#include "service/log/log.h"

void SPauseGateDiscSink::OnDiscoveryRequest(const disc_request_msg_t& message) {
  if (plan && plan->Paused()) {
    LogPrintf("[agent] discovery command ignored (probe is paused)\n");
    fflush(stdout);
    return;
  }
  if (inner) inner->OnDiscoveryRequest(message);
}

disc_request_msg_t SelfSweepRequest(const std::vector<std::string>& scopes, int64_t now) {
  disc_request_msg_t request;
  char label[64];
  snprintf(label, sizeof label, "self-%lld", static_cast<long long>(now));
  request.run_label = label;
  for (const std::string& scope : scopes) {
    disc_request_entry_msg_t entry;
    entry.scope = scope;
    request.entries.push_back(entry);
  }
  request.number = 64;
  request.timeout_ms = 1500;
  request.passive = false;
  return request;
}

void AgentSweepLoop(agent_sweep_args_t args) {
  CrashGuardThreadEnter();
  int64_t nextSweep = 0;
  while (!args.stop->load()) {
    const int64_t now = static_cast<int64_t>(time(nullptr));
    if (now >= nextSweep && !args.plan->Paused()) {
      std::vector<std::string> scopes = args.plan->Scopes();
      if (scopes.empty()) scopes = LocalIPv4Subnets();
      if (!scopes.empty()) {
        LogPrintf("[agent] self-scheduled sweep: %d subnet(s)\n", static_cast<int>(scopes.size()));
        const disc_request_msg_t message = SelfSweepRequest(scopes, now);
        const disc_request_t request = DiscoveryRequestFromMessage(&message);
        RunRemoteDiscovery(*args.discovery, request);
      }
      nextSweep = now + 3600;
    }
    for (int i = 0; i < 100 && !args.stop->load(); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(100));
  }
  CrashGuardThreadExit();
}
