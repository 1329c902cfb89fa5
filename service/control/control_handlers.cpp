// Control handlers and the control thread.
#include "service/control/control_handlers.h"

#include <csignal>

#include "platform/process/console_stop_object.h"
#include "service/control/service_status.h"

void ServiceCtrlHandler(CServiceControl& control, uint32_t code) {
  if (code == kControlStop || code == kControlShutdown) {
    control.StopEvent().Set();
    control.Update(StatusStopPending, nullptr, nullptr);
  } else if (code == kControlInterrogate) {
    control.Update(StatusResend, nullptr, nullptr);
  }
}

bool ConsoleCtrlHandler(CServiceControl& control) {
  const bool already = control.StopRequested();
  control.StopEvent().Set();
  if (already) return false;
  control.Update(StatusStopPending, nullptr, nullptr);
  return true;
}

CControlThread::~CControlThread() { Stop(); }

int CControlThread::Start(CServiceControl& control, CSignalWatch& signals, CConsoleStopObject* consoleObject) {
  if (thread_.joinable() || quit_.Create() != 0) return -1;
  control_ = &control;
  signals_ = &signals;
  console_ = consoleObject;
  try {
    thread_ = std::thread(&CControlThread::Run, this);
  } catch (...) {
    return -1;
  }
  return 0;
}

void CControlThread::Stop() {
  quit_.Set();
  if (thread_.joinable()) thread_.join();
}

void CControlThread::Run() {
  const int fds[3] = {quit_.Fd(), signals_->Fd(), console_ ? console_->Fd() : -1};
  for (;;) {
    int which = WaitAnyReadable(fds, 3, -1);
    if (which <= 0) return;  // asked to end, or the wait failed
    if (which == 1) {
      int sig;
      while ((sig = signals_->Read()) != 0) {
        if (sig == SIGINT) {
          if (!ConsoleCtrlHandler(*control_)) EndProcessBySigint();
        } else {
          // SIGTERM (the service manager's stop) and SIGHUP (the terminal
          // went away) both run the whole stop sequence.
          ServiceCtrlHandler(*control_, kControlStop);
        }
      }
    } else if (which == 2 && console_->Drain()) {
      // The console stop object sets the stop event too, so the watchdog
      // bounds a stop requested this way like any other.
      ServiceCtrlHandler(*control_, kControlStop);
    }
  }
}
