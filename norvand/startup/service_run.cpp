// ServiceRun: the configuration check, the stop tracker and watchdog, the
// choice of road, and the end of the run with its last line and status.
#include "norvand/startup/service_run.h"

#include <cstdio>
#include <string>

#include "platform/process/console_stop_object.h"
#include "platform/process/exit_codes.h"
#include "service/config/config.h"
#include "service/config/config_start.h"
#include "service/datahome/data_home.h"
#include "service/log/log.h"
#include "service/control/live_status.h"
#include "service/control/service_status.h"
#include "norvand/startup/central_road.h"
#include "norvand/startup/probe_road.h"
#include "norvand/startup/run_exit_codes.h"
#include "service/control/stop_step_tracker.h"
#include "service/control/stop_watchdog.h"

namespace {

// 1 in service mode, 0 in console mode; its address is the sinks' user value
// in service mode, which is how they know to touch the service status.
int g_serviceModeFlag = 0;

void ReportStoppedWith(const nv_service_exit_t& e) {
  const nv_stopped_edit_t edit{e.win32Given, e.win32Code, e.specificGiven, e.specificCode};
  UpdateServiceStatus(StatusStopped, &edit);
}

}  // namespace

int ServiceRun(bool serviceMode, const CConsoleStopObject* consoleObject, nv_service_exit_t* exitCodes) {
  CNVConfig config;
  std::string sentence;
  nv_run_outcome_t outcome;
  outcome.configCode = static_cast<uint32_t>(ConfigLoadForStart(&config, &sentence));
  char home[kDataHomeMax + 1];
  EnsureDataHome(home);
  ExitRecordSetFolder(home);
  if (outcome.configCode != 0) {
    printf("%s\n", sentence.c_str());
    fflush(stdout);
    if (!serviceMode) {
      if (exitCodes) *exitCodes = ServiceExitCodes(outcome);
      return 1;
    }
    if (OpenServiceLog(config, sentence.c_str(), {})) LogClose();
    ReportStoppedWith(ServiceExitCodes(outcome));
    return 0;
  }

  g_serviceModeFlag = serviceMode ? 1 : 0;
  void* user = serviceMode ? &g_serviceModeFlag : nullptr;
  StopStepTracker tracker(StopPendingHint, LineLogSink, user);
  CNVStopWatchdog watchdog;
  if (watchdog.Start(&GetStopEvent(), kStopLimitMs, &tracker, OnStopOverrun, user) != 0) {
    printf("[service] WARNING: the stop watchdog could not be started -- a stop that does not finish is not "
           "bounded\n");
    fflush(stdout);
  }

  // The end of the start-up: RUNNING for the service manager in service
  // mode (systemd's READY=1), the serving mark beside the console stop
  // object in console mode.
  const auto started = [serviceMode, consoleObject] {
    if (serviceMode) {
      ReportRunning();
      return;
    }
    std::string why;
    if (consoleObject && consoleObject->MarkServing(&why) != 0) LogPrintf("[service] WARNING: %s\n", why.c_str());
  };
  if (config.mode == 1) {
    RunProbeRoad(config, serviceMode, tracker, started);
    watchdog.Disarm();
    if (serviceMode) {
      StartKillTimer(5000, kExitServiceSpecific, kExitStopOverrun);
      ReportStopped();
    }
    return 0;
  }

  if (consoleObject) LogPrintf("[service] console stop object at %s\n", consoleObject->Path().c_str());
  bool abandoned = false;
  RunCentralRoad(config, serviceMode, tracker, &outcome, &abandoned, started);
  // The status mapping would outlive the process: nothing may read a
  // stopped service as running.
  WithdrawLiveStatus();

  if (outcome.certificateFatal)
    LogPrintf("[service] Norvane stopped: the configured HTTPS certificate cannot be used (service-specific exit code "
              "%lu)\n",
              static_cast<unsigned long>(outcome.certificateCode));
  else if (abandoned)
    LogPrintf("[service] Norvane stopped (the stop was requested during start-up)\n");
  else
    LogPrintf("[service] Norvane stopped\n");
  LogClose();
  watchdog.Disarm();
  if (serviceMode) {
    StartKillTimer(5000, kExitServiceSpecific, kExitStopOverrun);
    ReportStoppedWith(ServiceExitCodes(outcome));
    return 0;
  }
  if (exitCodes) *exitCodes = ServiceExitCodes(outcome);
  return outcome.certificateFatal || outcome.webServerFailed ? 1 : 0;
}
