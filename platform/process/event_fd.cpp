// Manual-reset event over eventfd, and the poll-based wait on two of them.
#include "platform/process/event_fd.h"

#include <cerrno>
#include <cstdint>
#include <poll.h>
#include <sys/eventfd.h>
#include <unistd.h>

#include "platform/host/monotonic_clock.h"

CEventFd::~CEventFd() {
  if (fd_ >= 0) close(fd_);
}

int CEventFd::Create() {
  if (fd_ >= 0) return 0;
  fd_ = eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
  return fd_ >= 0 ? 0 : -1;
}

void CEventFd::Set() {
  if (fd_ < 0) return;
  uint64_t one = 1;
  // The counter only has to be non-zero; a full counter is still set.
  while (write(fd_, &one, sizeof one) < 0 && errno == EINTR) {
  }
}

void CEventFd::Reset() {
  if (fd_ < 0) return;
  uint64_t v;
  while (read(fd_, &v, sizeof v) < 0 && errno == EINTR) {
  }
}

bool CEventFd::IsSet() const { return Wait(0); }

bool CEventFd::Wait(int timeoutMs) const {
  if (fd_ < 0) return false;
  return WaitFirstReadable(fd_, -1, timeoutMs) == 0;
}

int WaitFirstReadable(int fd0, int fd1, int timeoutMs) {
  const int fds[2] = {fd0, fd1};
  return WaitAnyReadable(fds, 2, timeoutMs);
}

int WaitAnyReadable(const int* fds, int count, int timeoutMs) {
  if (count < 1 || count > 8) return -1;
  struct pollfd p[8];
  for (int i = 0; i < count; ++i) p[i] = {fds[i], POLLIN, 0};
  const uint64_t deadline = timeoutMs >= 0 ? MonotonicMs() + static_cast<uint64_t>(timeoutMs) : 0;
  for (;;) {
    int wait = timeoutMs;
    if (timeoutMs >= 0) {
      uint64_t now = MonotonicMs();
      wait = now >= deadline ? 0 : static_cast<int>(deadline - now);
    }
    for (int i = 0; i < count; ++i) p[i].revents = 0;
    int r = poll(p, static_cast<nfds_t>(count), wait);
    if (r < 0) {
      if (errno == EINTR) continue;
      return -1;
    }
    if (r == 0) return count;
    for (int i = 0; i < count; ++i)
      if (p[i].revents & (POLLIN | POLLERR | POLLHUP)) return i;
    for (int i = 0; i < count; ++i)
      if (p[i].revents & POLLNVAL) return -1;
  }
}
