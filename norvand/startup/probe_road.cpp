// Remote-probe road.
#include "norvand/startup/probe_road.h"

#include <atomic>
#include <cstdio>
#include <thread>

#include "platform/process/event_fd.h"
#include "collect/collect_stop.h"
#include "probes/agent/probe_agent.h"
#include "service/config/config.h"
#include "service/crash/crash_guard.h"
#include "service/crash/crash_setup.h"
#include "service/datahome/data_home.h"
#include "service/log/log.h"
#include "service/control/service_status.h"
#include "service/control/stop_step_tracker.h"

namespace {

struct nv_agent_run_t {
  CNVConfig* config;
  volatile int32_t stop = 0;
  volatile int32_t end = 0;
  CEventFd done;
};

void AgentThreadBody(nv_agent_run_t* run) {
  CrashGuardThreadEnter();
  nv_probe_agent_run(run->config, &run->stop, &run->end);
  if (run->end == 1) run->done.Set();
  CrashGuardThreadExit();
}

}  // namespace

void RunProbeRoad(CNVConfig& config, bool serviceMode, StopStepTracker& tracker, const std::function<void()>& started) {
  printf("Norvane starting in REMOTE PROBE mode (central: %s:%u)\n", config.centraladdr.CStr(), config.centralport);
  fflush(stdout);
  char home[512];
  ProbeDataHome(home, sizeof home, true);
  std::string error;
  if (OpenProbeLog(config, home, ProbeLogRollBytes(config), serviceMode ? 1 : 0, &error) != 0) {
    printf("[service] the probe's log could not be opened under %s/logs -- continuing without it\n", home);
    fflush(stdout);
  } else {
    char notice[1400];
    if (GetCrashReportNotice(notice, sizeof notice) > 0) LogPrintf("%s\n", notice);
    if (CrashReportsFolder()[0]) LogPrintf("[crashrpt] the probe's crash reports are kept in %s\n", CrashReportsFolder());
  }

  nv_agent_run_t run;
  run.config = &config;
  run.done.Create();
  std::thread agent;
  try {
    agent = std::thread(AgentThreadBody, &run);
  } catch (...) {
    LogPrintf("[service] ERROR: the probe agent thread could not be started\n");
  }
  started();
  WaitFirstReadable(GetStopEvent().Fd(), run.done.Fd(), -1);

  tracker.Step("probe agent", 20000);
  RequestCollectStop();
  run.stop = 1;
  if (agent.joinable()) agent.join();
  tracker.Done();
}
