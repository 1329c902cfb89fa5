// The parts of a running agent, built in order over the disk spool and its
// shipper: discovery with its pause gate, the site's flows, the plan, the
// certificate sink, the collectors with the capabilities the Hello
// announces, the collection pool, and the collection and sweep threads that
// work the plan. Not the steps before them (agent_start.h) nor the sessions
// that feed and drain them (agent_sessions.h).
#pragma once

#include <atomic>
#include <string>
#include <thread>
#include <vector>

#include "discovery/probe_discovery_service.h"
#include "poll/pool/poll_pool.h"
#include "probes/agent/cert_sink.h"
#include "probes/agent/collection.h"
#include "probes/agent/flows/probe_flow_collector.h"
#include "probes/agent/plan_sink.h"
#include "probes/agent/session/probe_shipper.h"
#include "probes/agent/spool/disk_spool.h"
#include "probes/agent/sweeps.h"
#include "probes/link/probe_link.pb.h"

class CNVConfig;

// One agent's parts; each points only at those declared before it, and they
// end in the reverse order, after the threads.
class CAgentParts {
 public:
  // Builds every part and logs the pool's size and the collectors' time-outs.
  CAgentParts(const CNVConfig& config, const std::string& folder, const std::string& guid);
  // Stops the threads when they still run.
  ~CAgentParts();
  CAgentParts(const CAgentParts&) = delete;
  CAgentParts& operator=(const CAgentParts&) = delete;

  // Starts the collection and sweep threads; one that cannot be started is
  // logged and left out.
  void StartThreads();
  // Tells both threads first, so that a running sweep ends while the
  // collection thread is joined, then joins them, the pool's workers and the
  // flows. Once; later calls do nothing.
  void Stop();

  CDiskSpool spool;
  CProbeShipper shipper;
  CProbeDiscoveryService discovery;
  CProbeFlowCollector flows;
  SAgentCfgSink plan;
  SPauseGateDiscSink gate;
  SAgentCertSink certSink;
  AgentCollectorSet collectors;

 private:
  std::vector<std::string> methods_;
  std::vector<char*> methodTexts_;

 public:
  probe_caps_t caps = probe_caps_t_init_zero;  // points into methods_
  CPollPool pool;

 private:
  std::atomic<bool> collectStop_{false};
  std::atomic<bool> sweepStop_{false};
  std::thread collect_;
  std::thread sweep_;
  bool stopped_ = false;
};
