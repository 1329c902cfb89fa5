// Process entry, command-word dispatch and the two kinds of run.
#include "norvand/startup/process_entry.h"

#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <string>
#include <sys/stat.h>
#include <unistd.h>

#include "platform/process/console_stop_object.h"
#include "platform/process/exit_codes.h"
#include "platform/process/program_path.h"
#include "platform/process/signal_watch.h"
#include "service/process/command_words.h"
#include "service/control/control_handlers.h"
#include "service/crash/crash_guard.h"
#include "service/crash/crash_setup.h"
#include "service/crash/crash_test.h"
#include "service/control/service_install.h"
#include "service/control/service_status.h"
#include "norvand/startup/run_exit_codes.h"
#include "norvand/startup/service_run.h"
#include "service/control/status_notify.h"

namespace {

// Blocked before any thread starts, so that only the control thread ever
// sees the stop signals.
CSignalWatch& StopSignals() {
  static CSignalWatch* w = new CSignalWatch();
  return *w;
}

void ChangeToProgramFolder() {
  char path[260];
  if (ProgramPath(path, sizeof path) < 0) return;
  char* slash = strrchr(path, '/');
  if (!slash) return;
  *(slash == path ? slash + 1 : slash) = 0;
  if (chdir(path) != 0) {
    // the working directory stays as it is
  }
}

int ServiceMainRun() {
  // The service manager's notify socket is this run's status channel; a run
  // without one (started by hand) keeps its status unsent.
  static CNotifyStatusChannel channel;
  if (getenv("NOTIFY_SOCKET")) {
    std::string reason;
    if (channel.Open(&reason) != 0) {
      fprintf(stderr, "[service] ERROR: %s -- the service does not start\n", reason.c_str());
      return 1;
    }
    ServiceControlState().AttachChannel(&channel);
  }
  UpdateServiceStatus(StatusStartPending, nullptr);
  CControlThread control;
  if (control.Start(ServiceControlState(), StopSignals(), nullptr) != 0)
    fprintf(stderr, "[service] WARNING: the control thread could not be started -- stop signals are not seen\n");
  ServiceRun(true, nullptr);
  control.Stop();
  const nv_service_status_t st = ServiceControlState().Status();
  WriteLastExitRecord(st.win32ExitCode, st.serviceSpecificExitCode);
  return ExitStatusFor(st.win32ExitCode, st.serviceSpecificExitCode);
}

int ConsoleRun() {
  CConsoleStopObject consoleObject;
  std::string reason;
  // The run folder of this run's data home, where its crash registration is.
  const std::string runFolder = CrashRunFolder().empty() ? InstanceRunFolder() : CrashRunFolder();
  const bool haveObject = consoleObject.Create(runFolder, &reason) == 0;
  if (!haveObject) printf("[service] WARNING: %s -- the console run can only be stopped with Ctrl-C\n", reason.c_str());
  CControlThread control;
  if (control.Start(ServiceControlState(), StopSignals(), haveObject ? &consoleObject : nullptr) != 0)
    printf("[service] WARNING: the control thread could not be started -- Ctrl-C is not seen\n");
  // The pair a service run would report goes to the last-exit record too,
  // so that a console run's stop is explained the same way; the process
  // itself still ends with 0 or 1.
  nv_service_exit_t codes;
  int rc = ServiceRun(false, haveObject ? &consoleObject : nullptr, &codes);
  control.Stop();
  WriteLastExitRecord(codes.win32Code, codes.specificCode);
  return rc != 0 ? 1 : 0;
}

}  // namespace

int RunServiceOrConsole(bool consoleMode) { return consoleMode ? ConsoleRun() : ServiceMainRun(); }

int ServiceCommandLine(int argc, char** argv) {
  switch (ParseCommandWord(argc, argv)) {
    case CommandWord::None:
      return RunServiceOrConsole(false);
    case CommandWord::PlainArgument:
      return 0;
    case CommandWord::InstallAuto:
      return InstallService(true);
    case CommandWord::InstallMan:
      return InstallService(false);
    case CommandWord::Remove:
      return RemoveService();
    case CommandWord::Console:
      return RunServiceOrConsole(true);
    case CommandWord::CrashTest:
      return CrashTestCommand(InstanceBaseFolder(true));
    case CommandWord::Unknown:
      return 1;
  }
  return 1;
}

int ServiceProcessMain(int argc, char** argv) {
  if (StopSignals().Open() != 0) fprintf(stderr, "[service] WARNING: the stop signals could not be watched\n");
  // A peer that goes away must give a write error, never end the process.
  signal(SIGPIPE, SIG_IGN);
  ChangeToProgramFolder();
  char storeOnly[kStoreOnlyBuffer];
  const bool storeOnlySet = ReadStoreOnlyVariable(storeOnly);
  const int crashMode = CrashReportModeFor(argc, argv, storeOnlySet ? storeOnly : nullptr);
  if (InstallCrashReporting(crashMode, InstanceBaseFolder(true)) != 0) {
    printf("crash reporting is NOT active (mode %d) - continuing without it\n", crashMode);
    fflush(stdout);
  }
  const int rc = ServiceCommandLine(argc, argv);
  if (CrashGuardActive()) RemoveCrashReporting();
  return rc;
}
