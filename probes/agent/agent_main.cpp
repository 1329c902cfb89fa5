// nv_probe_agent_run: the whole remote probe, step by step. It opens its
// data folder, enrols when it holds no identity yet, loads the central's CA
// and its own client pair, builds its parts (run/agent_parts.h), starts the
// collection and sweep threads, and keeps one data session with the
// central alive (run/agent_sessions.h) until it is stopped or has swapped
// in an update; then it stops the threads.
#include "probes/agent/agent_identity.h"
#include "probes/agent/probe_agent.h"
#include "probes/agent/run/agent_parts.h"
#include "probes/agent/run/agent_sessions.h"
#include "probes/agent/run/agent_start.h"
#include "service/config/config.h"
#include "service/net/socket_helpers.h"
#include "storage/dbu/dbu.h"

namespace {

// The sql collectors' client libraries are set up once, before the pool's
// workers can reach them from several threads, and stay loaded for the
// process (a library ends with the last access object of its dialect).
void KeepDbClientLibrariesLoaded() {
  static CDBU* mysql = new CDBU(CDBU::kMysql);
  static CDBU* mssql = new CDBU(CDBU::kMssql);
  (void)mysql;
  (void)mssql;
}

}  // namespace

int nv_probe_agent_run(CNVConfig* config, volatile int32_t* stopFlag, volatile int32_t* endFlag) {
  if (!config || !stopFlag) return 1;
  SocketsInitOnce();
  KeepDbClientLibrariesLoaded();

  std::string folder;
  if (!OpenProbeDataFolder(&folder)) return 1;
  std::string guid;
  switch (EnrolWhenNeeded(*config, folder, stopFlag, &guid)) {
    case AgentEnrolment::kReady: break;
    case AgentEnrolment::kStopped: return 0;
    case AgentEnrolment::kFailed: return 1;
  }
  agent_trust_t trust;
  if (!LoadCentralTrust(folder, &trust)) return 1;
  CProbeIdentity identity;
  if (!LoadProbeIdentity(folder, guid, &identity)) return 1;

  CAgentParts parts(*config, folder, guid);
  parts.StartThreads();
  agent_sessions_params_t where;
  where.address = config->centraladdr.CStr();
  where.port = static_cast<int>(config->centralport);
  where.folder = folder;
  where.guid = guid;
  where.identity = &identity;
  where.trust = &trust;
  where.stop = stopFlag;
  CAgentSessions sessions(where, &parts);
  const bool swapped = sessions.Run();
  parts.Stop();
  if (swapped && endFlag) *endFlag = 1;
  return 0;
}
