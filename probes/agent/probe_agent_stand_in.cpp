// Stand-ins of the probe agent.
#include "probes/agent/probe_agent.h"

#include <sys/stat.h>

#include "service/config/config.h"
#include "service/log.h"
#include "service/not_built.h"

int nv_probe_agent_run(CNVConfig* config, volatile int32_t* stopFlag, volatile int32_t*) {
  if (!config || !stopFlag) return 1;
  LogNotBuiltOnce("agent", "the probe agent");
  return 1;
}

int64_t ProbeLogRollBytes(const CNVConfig& config) {
  return static_cast<int64_t>(config.logmaxmb == 0 ? 20 : config.logmaxmb) * 1024 * 1024;
}

int OpenProbeLog(const CNVConfig&, const char* probeDataHome, int64_t rollBytes, int serviceMode,
                 std::string* error) {
  // The agent's own log rules are not built yet: its lines go to the plain log.
  const std::string logs = std::string(probeDataHome) + "/logs";
  mkdir(logs.c_str(), 0700);
  const std::string path = logs + "/norvand.log";
  if (LogOpen(path.c_str(), serviceMode ? 0 : 1, rollBytes) != 0) {
    *error = "the log " + path + " could not be opened";
    return -1;
  }
  return 0;
}
