// The service manager as the programs that control the monitoring service
// see it (the control panel, the cluster resource): start, stop, state,
// start type and a kill of the service, with the service manager's numbers
// (1056 already running, 1060 not installed, 1062 not running). Two
// backends: systemd through systemctl with fixed words and the unit
// "NorvaneMonitorService.service", and, where no service manager runs, a
// "norvand -console" child of the caller stopped through its console stop
// object. Not the unit file itself (unit_file.h) nor the service's own side.
#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "platform/host/unit_file.h"

// Service states, as the service manager numbers them.
constexpr int kServiceStopped = 1;
constexpr int kServiceStartPending = 2;
constexpr int kServiceStopPending = 3;
constexpr int kServiceRunning = 4;

// Start types: automatic, on demand, disabled; -1 unknown or none.
constexpr int kServiceAutoStart = 2;
constexpr int kServiceDemandStart = 3;
constexpr int kServiceDisabled = 4;

constexpr uint32_t kServiceErrorAlreadyRunning = 1056;
constexpr uint32_t kServiceErrorDoesNotExist = 1060;
constexpr uint32_t kServiceErrorNotActive = 1062;

// The reason of a failed call: a service manager number, an errno, or
// systemctl's exit status with the first line of its standard error.
struct nv_service_error_t {
  uint32_t code = 0;
  std::string text;
};

struct nv_service_state_t {
  int state = -1;        // 1..4, -1 when it could not be read
  bool installed = true;  // false: the service manager does not know it
  uint32_t pid = 0;      // the service's main process, 0 when none
  // Why a stopped service last ended: the pair of its last-exit record
  // when the record belongs to that run, else the pair its exit status
  // stands for; exitSignal names the signal ("SIGSEGV") that ended it.
  uint32_t win32ExitCode = 0;
  uint32_t serviceSpecificExitCode = 0;
  std::string exitSignal;
};

// One service, controlled through one backend; not shared between threads.
class IServiceManager {
 public:
  virtual ~IServiceManager() = default;
  // Hands the start over (returns before the service runs): 0, or 1 with
  // the reason (1056 when it runs already, 1060 when it is not installed).
  virtual int Start(nv_service_error_t* error) = 0;
  // Hands the stop over: 0, or 1 with the reason (1062 when not running).
  virtual int Stop(nv_service_error_t* error) = 0;
  // 0 with the state, or 1 with the reason. Running (4) means the service
  // says its start-up is done (systemd: its READY=1; console backend: its
  // serving mark); until then a started service is start pending (2).
  virtual int Query(nv_service_state_t* state, nv_service_error_t* error) = 0;
  // 2, 3, 4, or -1 when it cannot be read or nothing starts it at boot.
  virtual int StartType() = 0;
  // Sets automatic (2) or on-demand (3) start; a start type already in
  // place changes nothing. 0, or 1 with the reason.
  virtual int SetStartType(int type, nv_service_error_t* error) = 0;
  // Whether anything can start the service when the system boots (false:
  // no service manager runs, only on-demand starts exist).
  virtual bool CanStartAtBoot() { return true; }
  // Ends the service at once (SIGKILL), never another process that reuses
  // its process id: 0 when a kill was sent, 1 with the reason.
  virtual int Kill(nv_service_error_t* error) = 0;
};

// systemd when it runs the machine (/run/systemd/system exists) or
// NORVANE_SYSTEMCTL is set; else the console backend, which starts
// "<programFolder>/norvand -console" and keeps its record in the run
// folder of dataHome (RunFolderOf; RunFolder() when it is empty). dataHome:
// where the last-exit record is read (empty: the exit pair comes from the
// exit status alone).
std::unique_ptr<IServiceManager> MakeServiceManager(const std::string& programFolder,
                                                    const std::string& dataHome = "");
// Whether MakeServiceManager chooses systemd.
bool ServiceManagerRuns();

std::unique_ptr<IServiceManager> MakeSystemdServiceManager(const nv_unit_place_t& place,
                                                           const std::string& dataHome = "");
std::unique_ptr<IServiceManager> MakeConsoleServiceManager(const std::string& programFolder,
                                                           const std::string& runFolder,
                                                           const std::string& dataHome = "");

// The console-run record "<run folder>/console-run": the process id of a
// run started by the console backend and its start time from /proc, so that
// another process finds the run and a kill reaches only that process.
struct nv_console_run_t {
  long pid = 0;
  unsigned long long startTime = 0;  // field 22 of /proc/<pid>/stat
  bool stopSent = false;
};
bool ReadConsoleRunRecord(const std::string& runFolder, nv_console_run_t* run);
// The start time of a live process; 0 when it is gone or unreadable.
unsigned long long ProcessStartTime(long pid);
