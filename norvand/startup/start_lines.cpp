// The process log of a central run and the start lines written into it,
// and the service log of the failure roads before the process log is open.
#include <sys/stat.h>

#include <cstdio>
#include <ctime>
#include <string>
#include <vector>

#include "collect/collect_method_class.h"
#include "poll/engine/local_probe.h"
#include "service/control/cluster_node.h"
#include "service/config/config.h"
#include "service/crash/crash_setup.h"
#include "service/datahome/data_home.h"
#include "service/datahome/data_home_prepare.h"
#include "service/datahome/data_home_report.h"
#include "service/log/log.h"
#include "norvand/startup/central_road.h"
#include "norvand/stages/central_stages.h"
#include "norvand/startup/service_objects.h"
#include "web/cert/serve/cert_stage.h"
#include "web/cert/serve/web_cert_loader.h"

bool StageMakeFolder(const std::string& path) {
  struct stat st;
  if (mkdir(path.c_str(), 0700) == 0) {
    chmod(path.c_str(), 0700);  // the umask may have taken bits away
    return true;
  }
  return stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}


int64_t StageNow() { return static_cast<int64_t>(time(nullptr)); }

namespace {

void LogLines(const std::string& text) {
  size_t start = 0;
  while (start < text.size()) {
    size_t nl = text.find('\n', start);
    if (nl == std::string::npos) nl = text.size();
    LogPrintf("%s\n", text.substr(start, nl - start).c_str());
    start = nl + 1;
  }
}

}  // namespace

// The data folder, the process log and the start lines (central road 10-13).
std::string OpenLogAndReport(CNVConfig& config, bool serviceMode, const std::string& dataHome,
                             const std::vector<std::string>& notices, CServiceObjects& o) {
  std::string dataFolder = dataHome;
  if (config.datadir.Length() > 0) {
    if (StageMakeFolder(config.datadir.CStr()))
      dataFolder = config.datadir.CStr();
    else
      LogPrintf("[data] cannot create datadir %s -- falling back to %s\n", config.datadir.CStr(), dataHome.c_str());
  }
  const uint32_t rollMb = config.logmaxmb == 0 ? 20 : config.logmaxmb;
  const std::string logs = DataHomeJoin(dataFolder, "logs");
  StageMakeFolder(logs);
  const std::string logPath = DataHomeJoin(logs, "norvand.log");
  LogOpen(logPath.c_str(), serviceMode ? 0 : 1, static_cast<int64_t>(rollMb) * 1024 * 1024);
  if (serviceMode) LogRedirectStdStreams();
  // A certificate stop goes to the system's service log only for the service.
  SetEventLogReporting(serviceMode);
  LogPrintf("[service] Norvane starting (%s mode); log at %s, rollover %u MB\n", serviceMode ? "service" : "console",
            logPath.c_str(), rollMb);
  std::string line, warnings;
  DataHomeReport(&line, &warnings);
  if (!line.empty()) LogPrintf("%s\n", line.c_str());
  LogLines(warnings);
  for (const std::string& n : notices) LogPrintf("%s\n", n.c_str());

  if (!dataHome.empty()) {
    const std::string certs = DataHomeJoin(dataHome, "certs");
    std::string note, error;
    if (EnsureRestrictedFolder(certs, &note, &error) != 0)
      LogPrintf("[data] WARNING: the certificate folder %s is not restricted: %s. The web console's private key and "
                "the probe gateway's keys in it may be readable, or replaceable, by other local accounts\n",
                certs.c_str(), error.c_str());
    else if (!note.empty())
      LogPrintf("[data] certificate folder %s: %s\n", certs.c_str(), note.c_str());
  }
  // A default certificate whose owner is neither root nor the service's
  // account was not written by this server: the web start sets it aside.
  InstallCertOwnerCheck(FileOwnerCheck);

  char crash[1400];
  if (GetCrashReportNotice(crash, sizeof crash) > 0) LogPrintf("%s\n", crash);
  LogPrintf("[poll] %s\n", o.probe->CollectorTimeoutsText().c_str());
  LogPrintf("[poll] %s\n", CollectBoundsText(o.probe->CollectTimeoutInForce()).c_str());
  LogPrintf("[data] growing stores at %s (tsdb/, events.db, flows.db)\n", dataFolder.c_str());
  if (o.freshInstall)
    LogPrintf("[probe] virgin install: automatic discovery sweeps wait for the operator's first run (the console's "
              "discovery wizard)\n");

  const int cluster = DetectClusterNode();
  if (cluster == 2)
    LogPrintf("[cluster] the Norvane cluster resource was detected on this node: the service runs as a "
              "failover-cluster resource\n");
  else if (cluster == 1)
    LogPrintf("[cluster] this machine is a failover-cluster node, but no Norvane cluster resource is present -- "
              "treating as standalone\n");
  return dataFolder;
}

bool OpenServiceLog(const CNVConfig& config, const char* first, const std::vector<std::string>& lines) {
  char home[kDataHomeMax + 1];
  DataHomeGet(home, static_cast<int>(sizeof home));
  if (!home[0]) return false;
  const std::string logs = DataHomeJoin(home, "logs");
  StageMakeFolder(logs);
  const uint32_t rollMb = config.logmaxmb == 0 ? 20 : config.logmaxmb;
  if (LogOpen(DataHomeJoin(logs, "norvand.log").c_str(), 0, static_cast<int64_t>(rollMb) * 1024 * 1024) != 0)
    return false;
  LogPrintf("%s\n", first);
  for (const std::string& l : lines) LogPrintf("%s\n", l.c_str());
  return true;
}

