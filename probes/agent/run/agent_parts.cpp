// The agent's parts and their two threads.
#include "probes/agent/run/agent_parts.h"

#include <algorithm>
#include <cstdio>

#include "platform/net/packet_capture.h"
#include "probes/agent/agent_identity.h"
#include "service/config/config.h"
#include "service/log/log.h"

CAgentParts::CAgentParts(const CNVConfig& config, const std::string& folder, const std::string& guid)
    : spool(DataFilePath(folder, "spool"), static_cast<int64_t>(config.spoolmb) * 1048576LL),
      shipper(&spool, spool.LastSeq() + 1),
      discovery(&shipper, guid, "", "public", "", "", ""),
      flows(folder),
      plan(&shipper),
      gate(&discovery, &plan),
      certSink(folder, &shipper) {
  plan.flows = &flows;
  RegisterAgentCollectors(&collectors, config);

  methods_ = AgentAnnouncedMethods(collectors);
  for (std::string& m : methods_) methodTexts_.push_back(m.data());
  caps.snmp = true;
  caps.wmi = false;
  caps.icmp = true;
  caps.npcap = PcapAvailable();
  caps.ipv6 = true;
  caps.flow = true;
  caps.methods = methodTexts_.empty() ? nullptr : methodTexts_.data();
  caps.methods_count = static_cast<pb_size_t>(methodTexts_.size());

  pool.SetSize(static_cast<int32_t>(std::min<uint32_t>(config.pollworkers, 1000)));
  LogPrintf("[agent] %d collection workers, WMI wait %d ms\n", pool.Size(), collectors.wmi.timeout_ms);
  std::vector<CollectorTimeoutItem> timeouts;
  AgentCollectorTimeouts(collectors, &timeouts);
  LogPrintf("[agent] %s\n", CollectorTimeoutPolicyText(timeouts, collectors.collectTimeoutMs).c_str());
  fflush(stdout);
}

CAgentParts::~CAgentParts() { Stop(); }

void CAgentParts::StartThreads() {
  agent_collect_args_t collectArgs;
  collectArgs.stop = &collectStop_;
  collectArgs.plan = &plan;
  collectArgs.set = &collectors;
  collectArgs.shipper = &shipper;
  collectArgs.pool = &pool;
  collectArgs.spool = &spool;
  agent_sweep_args_t sweepArgs{&sweepStop_, &plan, &discovery};
  try {
    collect_ = std::thread(AgentCollectLoop, collectArgs);
    sweep_ = std::thread(AgentSweepLoop, sweepArgs);
  } catch (...) {
    LogPrintf("[agent] ERROR: the collection or sweep thread could not be started\n");
  }
}

void CAgentParts::Stop() {
  if (stopped_) return;
  stopped_ = true;
  collectStop_.exchange(true);
  sweepStop_.exchange(true);
  discovery.RaiseStopCounter();
  pool.RequestStop();
  if (collect_.joinable()) collect_.join();
  pool.StopWorkers();
  if (sweep_.joinable()) sweep_.join();
  flows.Stop();
}
