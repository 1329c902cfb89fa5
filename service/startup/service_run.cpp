// The runner as far as it goes yet: data home and log, the stop tracker and
// watchdog, the wait for the stop event, and the stop steps in order (their
// work joins as the subsystems arrive).
#include "service/startup/service_run.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <string>
#include <sys/stat.h>

#include "platform/console_stop_object.h"
#include "platform/exit_codes.h"
#include "service/log.h"
#include "service/service_status.h"
#include "service/startup/provisional_data_home.h"
#include "service/stop_sequence.h"
#include "service/stop_step_tracker.h"
#include "service/stop_watchdog.h"

namespace {

// 1 in service mode, 0 in console mode; its address is the sinks' user value
// in service mode, which is how they know to touch the service status.
int g_serviceModeFlag = 0;

constexpr int64_t kLogCapBytes = 20 * 1024 * 1024;

bool MakeFolder(const std::string& path) { return mkdir(path.c_str(), 0700) == 0 || errno == EEXIST; }

}  // namespace

int ServiceRun(bool serviceMode, const CConsoleStopObject* consoleObject) {
  const std::string home = ProvisionalDataHome();
  const std::string logs = home + "/logs";
  if (!MakeFolder(home) || !MakeFolder(logs)) {
    const int err = errno;
    printf("[data] ERROR: the data home %s could not be created (%s) -- nothing was started\n", home.c_str(),
           strerror(err));
    fflush(stdout);
    if (serviceMode) ReportStoppedWin32(static_cast<uint32_t>(err));
    return 1;
  }
  ExitRecordSetFolder(home.c_str());

  g_serviceModeFlag = serviceMode ? 1 : 0;
  void* user = serviceMode ? &g_serviceModeFlag : nullptr;
  StopStepTracker tracker(StopPendingHint, LineLogSink, user);
  CNVStopWatchdog watchdog;
  if (watchdog.Start(&GetStopEvent(), kStopLimitMs, &tracker, OnStopOverrun, user) != 0) {
    printf("[service] WARNING: the stop watchdog could not be started -- a stop that does not finish is not "
           "bounded\n");
    fflush(stdout);
  }

  const std::string logPath = logs + "/norvand.log";
  if (LogOpen(logPath.c_str(), serviceMode ? 0 : 1, kLogCapBytes) != 0)
    printf("[service] WARNING: the log %s could not be opened (%s) -- lines go to standard output\n",
           logPath.c_str(), strerror(errno));
  LogPrintf("[service] Norvane starting (%s mode, data home %s)\n", serviceMode ? "service" : "console",
            home.c_str());
  if (consoleObject) LogPrintf("[service] console stop object at %s\n", consoleObject->Path().c_str());

  if (serviceMode) ReportRunning();
  GetStopEvent().Wait(-1);

  LogPrintf("%s\n", kStopSequenceLine);
  for (size_t i = 0; i < kCentralStopStepCount; ++i) tracker.Step(kCentralStopSteps[i].name, kCentralStopSteps[i].waitHintMs);
  tracker.Done();

  LogPrintf("[service] Norvane stopped\n");
  LogClose();
  watchdog.Disarm();
  if (serviceMode) {
    StartKillTimer(5000, kExitServiceSpecific, kExitStopOverrun);
    ReportStopped();
  }
  return 0;
}
