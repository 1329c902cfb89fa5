// What reaches the process from outside while it runs: service-manager
// controls (SIGTERM, SIGHUP), Ctrl-C (SIGINT) and the named console stop
// object. All of them only set the stop event and report STOP_PENDING; a
// second Ctrl-C once a stop is under way ends the process at once. Not the
// stop itself (the runner waits on the stop event and runs the steps).
#pragma once

#include <cstdint>
#include <thread>

#include "platform/process/event_fd.h"
#include "platform/process/signal_watch.h"

class CConsoleStopObject;
class CServiceControl;

constexpr uint32_t kControlStop = 1;
constexpr uint32_t kControlInterrogate = 4;
constexpr uint32_t kControlShutdown = 5;

// STOP and SHUTDOWN: set the stop event and report STOP_PENDING;
// INTERROGATE: send the stored status again; anything else: nothing.
void ServiceCtrlHandler(CServiceControl& control, uint32_t code);

// Ctrl-C: sets the stop event and reports STOP_PENDING. False when the stop
// event was already set (a second Ctrl-C): the caller ends the process.
bool ConsoleCtrlHandler(CServiceControl& control);

// The thread that turns signals and console-object datagrams into stops.
class CControlThread {
 public:
  CControlThread() = default;
  ~CControlThread();
  CControlThread(const CControlThread&) = delete;
  CControlThread& operator=(const CControlThread&) = delete;

  // signals must already be open (blocked before any thread started);
  // consoleObject may be null. 0 started, -1 not.
  int Start(CServiceControl& control, CSignalWatch& signals, CConsoleStopObject* consoleObject);
  void Stop();

 private:
  void Run();

  CServiceControl* control_ = nullptr;
  CSignalWatch* signals_ = nullptr;
  CConsoleStopObject* console_ = nullptr;
  CEventFd quit_;
  std::thread thread_;
};
