// The service status sent to the service manager as notify datagrams:
// START_PENDING -> "STATUS=..." and "EXTEND_TIMEOUT_USEC=<hint>", RUNNING ->
// "READY=1", STOP_PENDING -> "STOPPING=1" with the hint, STOPPED -> a last
// "STATUS=..." (the exit status itself carries the codes). Not the status
// rules themselves (service_status.h).
#pragma once

#include <string>

#include "platform/host/service_notify.h"
#include "service/control/service_status.h"

// The datagram for one status.
std::string NotifyDatagramFor(const nv_service_status_t& status);

// The status channel over the notify socket.
class CNotifyStatusChannel : public IServiceStatusChannel {
 public:
  // 0, or -1 with a reason when NOTIFY_SOCKET is set but unusable.
  int Open(std::string* reason) { return notifier_.OpenFromEnvironment(reason); }
  int Send(const nv_service_status_t& status) override { return notifier_.Send(NotifyDatagramFor(status)); }

 private:
  CServiceNotifier notifier_;
};
