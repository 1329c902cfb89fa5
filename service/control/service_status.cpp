// Status edits and the update rule.
#include "service/control/service_status.h"

#include <cstdio>
#include <cstdlib>

namespace {
bool Stopping(const nv_service_status_t& s) {
  return s.currentState == kServiceStopPending || s.currentState == kServiceStopped;
}
}  // namespace

bool StatusStartPending(nv_service_status_t& s, bool, const void*) {
  s.serviceType = kServiceOwnProcess;
  s.currentState = kServiceStartPending;
  s.controlsAccepted = kAcceptStopShutdown;
  s.win32ExitCode = 0;
  s.serviceSpecificExitCode = 0;
  s.checkPoint = 1;
  s.waitHint = 7000;
  return true;
}

bool StatusStopPending(nv_service_status_t& s, bool, const void*) {
  if (Stopping(s)) return false;
  s.currentState = kServiceStopPending;
  s.checkPoint = 1;
  s.waitHint = 7000;
  return true;
}

bool StatusRunning(nv_service_status_t& s, bool stopRequested, const void*) {
  if (stopRequested || Stopping(s)) return false;
  s.currentState = kServiceRunning;
  s.checkPoint = 0;
  s.waitHint = 0;
  return true;
}

bool StatusPendingProgress(nv_service_status_t& s, bool stopRequested, const void* data) {
  const auto* e = static_cast<const nv_pending_edit_t*>(data);
  if (!e || (e->state != kServiceStartPending && e->state != kServiceStopPending)) return false;
  if (s.currentState == kServiceStopped) return false;
  if (e->state == kServiceStartPending && (stopRequested || s.currentState == kServiceStopPending)) return false;
  s.checkPoint = e->state == s.currentState ? s.checkPoint + 1 : 1;
  s.currentState = e->state;
  s.waitHint = e->waitHintMs;
  return true;
}

bool StatusStopped(nv_service_status_t& s, bool, const void* data) {
  const auto* e = static_cast<const nv_stopped_edit_t*>(data);
  s.currentState = kServiceStopped;
  if (e && e->win32Given) s.win32ExitCode = e->win32Code;
  if (e && e->specificGiven) s.serviceSpecificExitCode = e->specificCode;
  s.checkPoint = 0;
  s.waitHint = 0;
  return true;
}

bool StatusResend(nv_service_status_t&, bool, const void*) { return true; }

CServiceControl::CServiceControl() {
  if (stop_.Create() != 0) {
    // Without a stop event no stop could ever be requested.
    fprintf(stderr, "[service] ERROR: the stop event could not be created -- the process ends\n");
    abort();
  }
}

int CServiceControl::Update(StatusEditFn edit, const void* data, int* refused) {
  if (refused) *refused = 0;
  std::lock_guard<std::mutex> update(updateLock_);
  nv_service_status_t copy;
  {
    std::lock_guard<std::mutex> g(statusLock_);
    copy = status_;
  }
  if (!edit(copy, StopRequested(), data)) {
    if (refused) *refused = 1;
    return 1;
  }
  IServiceStatusChannel* channel;
  {
    std::lock_guard<std::mutex> g(statusLock_);
    status_ = copy;
    channel = channel_;
  }
  return channel && channel->Send(copy) == 0 ? 0 : 1;
}

nv_service_status_t CServiceControl::Status() const {
  std::lock_guard<std::mutex> g(statusLock_);
  return status_;
}

void CServiceControl::AttachChannel(IServiceStatusChannel* channel) {
  std::lock_guard<std::mutex> update(updateLock_);
  std::lock_guard<std::mutex> g(statusLock_);
  channel_ = channel;
}

bool CServiceControl::HasChannel() const {
  std::lock_guard<std::mutex> g(statusLock_);
  return channel_ != nullptr;
}

CServiceControl& ServiceControlState() {
  static CServiceControl* state = new CServiceControl();  // never freed: handlers may run during exit
  return *state;
}

int UpdateServiceStatus(StatusEditFn edit, const void* data, int* refused) {
  return ServiceControlState().Update(edit, data, refused);
}

bool ReportRunning() {
  int refused = 0;
  UpdateServiceStatus(StatusRunning, nullptr, &refused);
  return refused != 0;
}

CEventFd& GetStopEvent() { return ServiceControlState().StopEvent(); }
bool StopRequested() { return ServiceControlState().StopRequested(); }

int ReportStopped() {
  nv_stopped_edit_t e{false, 0, false, 0};
  return UpdateServiceStatus(StatusStopped, &e);
}

int ReportStoppedWin32(uint32_t win32Code) {
  nv_stopped_edit_t e{true, win32Code, false, 0};
  return UpdateServiceStatus(StatusStopped, &e);
}

int ReportStoppedCodes(uint32_t win32Code, uint32_t serviceSpecificCode) {
  nv_stopped_edit_t e{true, win32Code, true, serviceSpecificCode};
  return UpdateServiceStatus(StatusStopped, &e);
}
