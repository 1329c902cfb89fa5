// The step rule of a non-blocking libssh2 exchange: each call is repeated
// while libssh2 would block, with waits for the socket in the direction it
// is blocked on, until one deadline for the whole exchange (or the end of
// the thread's wait budget). Also that deadline and the time the closing
// steps get after it. Not the exchange's steps themselves (ssh_session.cpp).
#pragma once

#include <libssh2.h>

#include <cstdint>

// What the closing steps get once the exchange is over (or has run out), and
// each try at freeing the session; the exchange ends early enough for both
// within the thread's wait budget.
inline constexpr int64_t kSshClosingMs = 250;
inline constexpr int64_t kSshFreeMs = 250;
inline constexpr int64_t kSshEndingMs = kSshClosingMs + 2 * kSshFreeMs;

// One exchange: session, socket, the deadline every step keeps (absolute
// MonotonicMs(); 0: none), and whether a step ran out of time (or was
// stopped).
struct SshStepContext {
  LIBSSH2_SESSION* session = nullptr;
  int sock = -1;
  int64_t deadline = 0;
  bool timedOut = false;
};

// The exchange's deadline: timeoutMs from now (0 or less: none), and early
// enough before the end of the thread's wait budget for the closing steps.
int64_t SshExchangeDeadline(int timeoutMs);

// One wait of a blocked step, in slices of at most 250 ms: 0 to call again;
// LIBSSH2_ERROR_TIMEOUT (c->timedOut set) past the deadline, when stopped,
// or when the wait ended with the thread's wait budget, so that no call is
// repeated without waiting; LIBSSH2_ERROR_SOCKET_RECV on a bad socket.
int SshStepWait(SshStepContext* c);

// Runs call under the step rule: its result once it no longer would block.
template <typename Call>
int SshStep(SshStepContext* c, Call call) {
  for (;;) {
    const int rc = call();
    if (rc != LIBSSH2_ERROR_EAGAIN) return rc;
    const int waited = SshStepWait(c);
    if (waited != 0) return waited;
  }
}
