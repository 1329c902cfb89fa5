// The remote probe's log: norvand.log in the data folder's logs/, its
// rollover size, and the lines that open it.
#include <sys/stat.h>

#include <cstdio>

#include "probes/agent/probe_agent.h"
#include "service/config/config.h"
#include "service/log/log.h"

namespace {

constexpr int64_t kDefaultLogBytes = 5 * 1024 * 1024;

}  // namespace

int64_t ProbeLogRollBytes(const CNVConfig& config) {
  if (config.logmaxmbGiven && config.logmaxmb != 0) return static_cast<int64_t>(config.logmaxmb) * 1024 * 1024;
  return kDefaultLogBytes;
}

int OpenProbeLog(const CNVConfig& config, const char* probeDataHome, int64_t rollBytes, int serviceMode,
                 std::string* error) {
  if (!probeDataHome || !probeDataHome[0]) {
    *error = "the probe's data folder is unknown";
    return 1;
  }
  mkdir(probeDataHome, 0700);
  chmod(probeDataHome, 0700);
  const std::string logs = std::string(probeDataHome) + "/logs";
  mkdir(logs.c_str(), 0700);
  const std::string path = logs + "/norvand.log";
  if (LogOpen(path.c_str(), serviceMode ? 0 : 1, rollBytes) != 0) {
    *error = "the log " + path + " could not be opened";
    return 1;
  }
  if (serviceMode) LogRedirectStdStreams();
  char roll[64];
  if (rollBytes % (1024 * 1024) == 0)
    snprintf(roll, sizeof roll, "%lld MB", static_cast<long long>(rollBytes / (1024 * 1024)));
  else
    snprintf(roll, sizeof roll, "%lld bytes", static_cast<long long>(rollBytes));
  LogPrintf("[service] Norvane starting in REMOTE PROBE mode (%s)\n", serviceMode ? "service" : "console");
  LogPrintf("[service] probe data folder %s\n", probeDataHome);
  LogPrintf("[service] log at %s, rollover at %s (the previous file is kept as norvand.log.1)\n", path.c_str(), roll);
  LogPrintf("[service] central %s, gateway port %u\n", config.centraladdr.CStr(), config.centralport);
  return 0;
}
