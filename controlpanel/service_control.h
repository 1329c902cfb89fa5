// Service control from the control panel: start and stop the monitoring
// service, its start type, its state and why it last stopped, through the
// service-manager layer (systemd, or a console run of norvand beside the
// panel). All of it runs on the window thread; the error of the last call
// is kept per thread, as the service manager's number and its sentence.
#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "platform/host/service_manager.h"

// The error of the last start, stop or start-type call on this thread:
// 1056 already running, 1060 not installed, 1061 busy, 1062 not running,
// an errno, or systemctl's exit status; 0 after a call that succeeded.
uint32_t LastServiceError();
// The sentence that goes with it (systemctl's first line of standard error,
// strerror's text, or the layer's own); "" when there is none.
const std::string& LastServiceErrorText();

// 0 when the start was handed over, 1 on failure (LastServiceError set).
int StartMonitorService();
// 0 when the stop was handed over, 1 on failure (LastServiceError set).
int StopMonitorService();
// Automatic (2) or on-demand (3) start: 0 when set or already so, 1 on
// failure (LastServiceError and its text set). Without a service manager
// nothing starts the service at boot: automatic fails, on demand is so.
int SetServiceAutoStart();
int SetServiceManualStart();
// 2 automatic, 3 on demand, 4 disabled; -1 when it cannot be read or no
// service manager starts it.
int ServiceStartType();
// Whether a service manager can start the service at boot (false on a
// system without one: nothing starts it but Start Server).
bool ServiceCanStartAtBoot();
// The service's state now (1 stopped, 2 start pending, 3 stop pending,
// 4 running), -1 when it cannot be read.
int QueryMonitorServiceState();
// The norvand the panel starts: the one in its own folder. 0 with the path,
// 1 when the panel's folder cannot be read.
int FindServiceProgramPath(std::string* path);

// Why a stopped service ended, from its exit pair; "" for a clean stop.
// A signal name ("SIGSEGV") explains a run that a signal ended.
std::string ServiceStopReason(uint32_t win32ExitCode, uint32_t serviceSpecificExitCode,
                              const std::string& signal = "");
// 1 when norvand.cnf at path allows a start (mode "probe", or dbconfirmed
// 1), else 0 (missing, unreadable, not confirmed).
int ConfigAllowsServiceStart(const char* path);
// "The service manager refused to <verb> the Monitor Service: <text> (error <code>)".
std::string ServiceRefusalText(const char* verb, uint32_t code, const std::string& systemText);

// The service manager the routines use; made on first use from the panel's
// folder and data home. A test puts its own in place (null: made again).
IServiceManager& PanelServiceManager();
void SetPanelServiceManager(std::unique_ptr<IServiceManager> manager);
