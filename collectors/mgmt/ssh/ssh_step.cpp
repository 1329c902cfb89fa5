// The waits of the step rule and the exchange's deadline.
#include "collectors/mgmt/ssh/ssh_step.h"

#include <algorithm>

#include "platform/host/monotonic_clock.h"
#include "service/net/socket_helpers.h"
#include "service/net/wait_budget.h"

namespace {

int64_t StepNow() { return static_cast<int64_t>(MonotonicMs()); }

}  // namespace

int64_t SshExchangeDeadline(int timeoutMs) {
  const int64_t now = StepNow();
  int64_t deadline = timeoutMs > 0 ? now + timeoutMs : 0;
  const WaitBudget& budget = ThreadWaitBudget();
  if (budget.active && budget.deadline > 0) {
    const int64_t last = std::max(now + 1, budget.deadline - kSshEndingMs);
    if (deadline == 0 || last < deadline) deadline = last;
  }
  return deadline;
}

int SshStepWait(SshStepContext* c) {
  const int directions = libssh2_session_block_directions(c->session);
  int wanted = 0;
  if (directions & LIBSSH2_SESSION_BLOCK_INBOUND) wanted |= 1;
  if (directions & LIBSSH2_SESSION_BLOCK_OUTBOUND) wanted |= 2;
  if (!wanted) wanted = 1;
  int slice = 250;
  if (c->deadline > 0) {
    const int64_t left = c->deadline - StepNow();
    if (left <= 0) {
      c->timedOut = true;
      return LIBSSH2_ERROR_TIMEOUT;
    }
    slice = static_cast<int>(std::min<int64_t>(left, 250));
  }
  int ready = 0;
  const int waited = SocketWait(c->sock, wanted, slice, 0, &ready);
  if (waited == -1) {  // stopped
    c->timedOut = true;
    return LIBSSH2_ERROR_TIMEOUT;
  }
  if (waited == -2) return LIBSSH2_ERROR_SOCKET_RECV;
  const WaitBudget& budget = ThreadWaitBudget();
  if (waited == 0 && budget.active && budget.deadline > 0 && StepNow() >= budget.deadline) {
    c->timedOut = true;
    return LIBSSH2_ERROR_TIMEOUT;
  }
  return 0;
}
