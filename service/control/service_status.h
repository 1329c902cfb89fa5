// The service-status record of the process and the one way to change it:
// UpdateServiceStatus with a status edit. Each edit sees the stored status
// (and whether a stop was requested) and alone decides to accept; an
// accepted status is stored and, when a status channel is attached, sent to
// the service manager. Also the process's stop event. Not the translation
// into the service manager's messages (status_notify.h).
#pragma once

#include <cstdint>
#include <mutex>

#include "platform/process/event_fd.h"

constexpr uint32_t kServiceStopped = 1;
constexpr uint32_t kServiceStartPending = 2;
constexpr uint32_t kServiceStopPending = 3;
constexpr uint32_t kServiceRunning = 4;
constexpr uint32_t kServiceOwnProcess = 0x10;
constexpr uint32_t kAcceptStopShutdown = 5;

struct nv_service_status_t {
  uint32_t serviceType;
  uint32_t currentState;
  uint32_t controlsAccepted;
  uint32_t win32ExitCode;
  uint32_t serviceSpecificExitCode;
  uint32_t checkPoint;
  uint32_t waitHint;
};

// Edit data of StatusPendingProgress.
struct nv_pending_edit_t {
  uint32_t state;
  uint32_t waitHintMs;
};

// Edit data of StatusStopped: each code only where given.
struct nv_stopped_edit_t {
  bool win32Given;
  uint32_t win32Code;
  bool specificGiven;
  uint32_t specificCode;
};

// An edit: true accepts the changed copy.
using StatusEditFn = bool (*)(nv_service_status_t& status, bool stopRequested, const void* data);

bool StatusStartPending(nv_service_status_t& status, bool stopRequested, const void* data);
bool StatusStopPending(nv_service_status_t& status, bool stopRequested, const void* data);
bool StatusRunning(nv_service_status_t& status, bool stopRequested, const void* data);
bool StatusPendingProgress(nv_service_status_t& status, bool stopRequested, const void* data);
bool StatusStopped(nv_service_status_t& status, bool stopRequested, const void* data);
bool StatusResend(nv_service_status_t& status, bool stopRequested, const void* data);

// Where an accepted status goes (the service manager); absent in console mode.
class IServiceStatusChannel {
 public:
  virtual ~IServiceStatusChannel() = default;
  // 0 when the status was sent.
  virtual int Send(const nv_service_status_t& status) = 0;
};

// The status record, its two locks and the stop event. One per process
// (ServiceControlState); tests make their own.
class CServiceControl {
 public:
  CServiceControl();
  CServiceControl(const CServiceControl&) = delete;
  CServiceControl& operator=(const CServiceControl&) = delete;

  // 0 only when the edit was accepted and the status sent; 1 otherwise.
  int Update(StatusEditFn edit, const void* data, int* refused);
  nv_service_status_t Status() const;
  void AttachChannel(IServiceStatusChannel* channel);
  bool HasChannel() const;

  CEventFd& StopEvent() { return stop_; }
  bool StopRequested() const { return stop_.IsSet(); }

 private:
  std::mutex updateLock_;          // held for one whole update
  mutable std::mutex statusLock_;  // guards status_ and channel_
  nv_service_status_t status_{};
  IServiceStatusChannel* channel_ = nullptr;
  CEventFd stop_;
};

// The process-wide record, created on first use and never freed.
CServiceControl& ServiceControlState();

int UpdateServiceStatus(StatusEditFn edit, const void* data, int* refused = nullptr);
// True when RUNNING was refused (a stop was already requested).
bool ReportRunning();
CEventFd& GetStopEvent();
bool StopRequested();
int ReportStopped();
int ReportStoppedWin32(uint32_t win32Code);
int ReportStoppedCodes(uint32_t win32Code, uint32_t serviceSpecificCode);
