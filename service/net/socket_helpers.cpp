// Socket helpers on POSIX sockets: waits are sliced so that the thread's stop
// check is looked at at least every 250 ms while a budget is in force.
#include "service/net/socket_helpers.h"

#include <algorithm>
#include <arpa/inet.h>
#include <cctype>
#include <cerrno>
#include <csignal>
#include <fcntl.h>
#include <ifaddrs.h>
#include <mutex>
#include <net/if.h>
#include <netinet/in.h>
#include <poll.h>
#include <string_view>
#include <sys/socket.h>
#include <time.h>
#include <unistd.h>

#include "platform/host/monotonic_clock.h"
#include "service/net/wait_budget.h"

namespace {

constexpr int kSliceMs = 250;

// Owns a socket until released to the caller.
class CSocketOwner {
 public:
  explicit CSocketOwner(int fd) : fd_(fd) {}
  ~CSocketOwner() { CloseSocket(fd_); }
  CSocketOwner(const CSocketOwner&) = delete;
  CSocketOwner& operator=(const CSocketOwner&) = delete;
  int Get() const { return fd_; }
  int Release() {
    int fd = fd_;
    fd_ = kNoSocket;
    return fd;
  }

 private:
  int fd_;
};

int64_t NowMs() { return static_cast<int64_t>(MonotonicMs()); }

bool ParseIPv4(const char* text, sockaddr_in* sa) {
  *sa = sockaddr_in{};
  sa->sin_family = AF_INET;
  return inet_pton(AF_INET, text, &sa->sin_addr) == 1;
}

// An IPv4 or IPv6 literal and the port as a socket address; its length, 0
// when the text is neither.
socklen_t ParseAddress(const char* text, int port, sockaddr_storage* ss) {
  *ss = sockaddr_storage{};
  sockaddr_in* v4 = reinterpret_cast<sockaddr_in*>(ss);
  if (ParseIPv4(text, v4)) {
    v4->sin_port = htons(static_cast<uint16_t>(port));
    return sizeof *v4;
  }
  sockaddr_in6* v6 = reinterpret_cast<sockaddr_in6*>(ss);
  v6->sin6_family = AF_INET6;
  if (inet_pton(AF_INET6, text, &v6->sin6_addr) != 1) return 0;
  v6->sin6_port = htons(static_cast<uint16_t>(port));
  return sizeof *v6;
}

int PendingError(int fd) {
  int err = 0;
  socklen_t len = sizeof err;
  if (getsockopt(fd, SOL_SOCKET, SO_ERROR, &err, &len) != 0) return errno;
  return err;
}

void SetTimeoutOption(int sock, int option, int ms) {
  timeval tv{};
  if (ms > 0) {
    tv.tv_sec = ms / 1000;
    tv.tv_usec = (ms % 1000) * 1000;
  }
  setsockopt(sock, SOL_SOCKET, option, &tv, sizeof tv);
}

void SleepMs(int ms) {
  timespec ts{ms / 1000, (ms % 1000) * 1000000L};
  while (nanosleep(&ts, &ts) != 0 && errno == EINTR) {
  }
}

}  // namespace

void SocketsInitOnce() {
  static std::once_flag once;
  std::call_once(once, [] { signal(SIGPIPE, SIG_IGN); });
}

void CloseSocket(int sock) {
  if (sock >= 0) close(sock);
}

void SetRecvTimeout(int sock, int ms) { SetTimeoutOption(sock, SO_RCVTIMEO, ms); }
void SetSendTimeout(int sock, int ms) { SetTimeoutOption(sock, SO_SNDTIMEO, ms); }

int SetRecvBuffer(int sock, int bytes) {
  setsockopt(sock, SOL_SOCKET, SO_RCVBUF, &bytes, sizeof bytes);
  int size = 0;
  socklen_t len = sizeof size;
  if (getsockopt(sock, SOL_SOCKET, SO_RCVBUF, &size, &len) != 0) return 0;
  return size;
}

int TcpConnectTimeout(const char* address, int port, int ms) {
  if (!address) return kNoSocket;
  SocketsInitOnce();
  sockaddr_storage sa;
  const socklen_t length = ParseAddress(address, port, &sa);
  if (length == 0) {
    errno = EINVAL;
    return kNoSocket;
  }
  // Made non-blocking for the connect; a fresh socket has no other status
  // flag, so clearing them all makes it blocking again in one call.
  CSocketOwner sock(socket(sa.ss_family, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, IPPROTO_TCP));
  if (sock.Get() < 0) return kNoSocket;
  if (connect(sock.Get(), reinterpret_cast<sockaddr*>(&sa), length) == 0) {
    return fcntl(sock.Get(), F_SETFL, 0) == 0 ? sock.Release() : kNoSocket;
  }
  if (errno != EINPROGRESS) return kNoSocket;

  int64_t allowed = ms > 0 ? ms : 1000;
  bool cut = false;
  const WaitBudget& budget = ThreadWaitBudget();
  if (budget.active) {
    if (budget.capMs > 0 && budget.capMs < allowed) allowed = budget.capMs;
    if (budget.deadline > 0) {
      int64_t left = std::max<int64_t>(1, budget.deadline - NowMs());
      if (allowed > left) {
        allowed = left;
        cut = true;
      }
    }
  }
  const bool sliced = budget.active && budget.stopCheck;
  const int64_t end = NowMs() + allowed;
  for (;;) {
    int64_t left = std::max<int64_t>(0, end - NowMs());
    int slice = static_cast<int>(sliced ? std::min<int64_t>(left, kSliceMs) : left);
    pollfd p{sock.Get(), POLLOUT, 0};
    int rc = poll(&p, 1, slice);
    if (rc < 0 && errno == EINTR) continue;
    if (rc != 0) {
      const int pending = rc > 0 ? PendingError(sock.Get()) : errno;
      if (rc > 0 && (p.revents & POLLOUT) && !(p.revents & (POLLERR | POLLNVAL)) && pending == 0 &&
          fcntl(sock.Get(), F_SETFL, 0) == 0) {
        return sock.Release();
      }
      errno = pending != 0 ? pending : EIO;
      return kNoSocket;
    }
    if (NowMs() >= end) {
      CountWaitTimeout(cut);
      errno = ETIMEDOUT;
      return kNoSocket;
    }
    if (WaitStopRequested(nullptr)) {
      errno = ECANCELED;
      return kNoSocket;
    }
  }
}

int SocketWait(int sock, int wanted, int ms, int64_t deadline, int* ready) {
  SetWaitStopped(false);
  if (ready) *ready = 0;
  if (sock < 0) return -2;
  if ((wanted & 3) == 0) wanted = 1;
  int64_t end = ms > 0 ? NowMs() + ms : 0;
  if (deadline > 0 && (end == 0 || deadline < end)) end = deadline;
  // Under a wait budget the cap shortens the wait and the budget's deadline
  // ends it; a wait that then runs out is counted (cut when the deadline
  // ended it).
  bool cut = false;
  const WaitBudget& budget = ThreadWaitBudget();
  if (budget.active) {
    if (budget.capMs > 0 && (end == 0 || NowMs() + budget.capMs < end)) end = NowMs() + budget.capMs;
    if (budget.deadline > 0 && (end == 0 || budget.deadline < end)) {
      end = budget.deadline;
      cut = true;
    }
  }
  bool watchUrgent = (wanted & 2) != 0;
  for (;;) {
    if (WaitStopRequested(nullptr)) {
      SetWaitStopped(true);
      return -1;
    }
    int slice = kSliceMs;
    if (end > 0) {
      int64_t left = end - NowMs();
      if (left <= 0) {
        CountWaitTimeout(cut);
        return 0;
      }
      slice = static_cast<int>(std::min<int64_t>(left, kSliceMs));
    }
    pollfd p{sock, 0, 0};
    if (wanted & 1) p.events |= POLLIN;
    if (wanted & 2) p.events |= POLLOUT;
    if (watchUrgent) p.events |= POLLPRI;
    int rc = poll(&p, 1, slice);
    if (rc < 0) {
      if (errno == EINTR) continue;
      return -2;
    }
    if (rc == 0) continue;
    if (p.revents & POLLNVAL) return -2;
    int bits = 0;
    if ((wanted & 1) && (p.revents & (POLLIN | POLLHUP | POLLERR))) bits |= 1;
    if ((wanted & 2) && (p.revents & POLLOUT)) bits |= 2;
    if (p.revents & POLLERR) {
      // A failed connection: report what was wanted so that the caller's
      // next call surfaces the error.
      bits |= wanted;
    } else if (watchUrgent && (p.revents & POLLPRI)) {
      sockaddr_storage peer;
      socklen_t len = sizeof peer;
      if (getpeername(sock, reinterpret_cast<sockaddr*>(&peer), &len) != 0) {
        bits |= wanted;
      } else {
        char urgent[64];
        (void)recv(sock, urgent, sizeof urgent, MSG_OOB | MSG_DONTWAIT);
        watchUrgent = false;
      }
    }
    if (ready) *ready = bits;
    if (bits) return 1;
  }
}

int RecvTimeout(int sock, void* buf, int size, int ms, int64_t deadline) {
  if (SocketWait(sock, 1, ms, deadline, nullptr) != 1) return -1;
  return static_cast<int>(recv(sock, buf, static_cast<size_t>(size), 0));
}

bool SleepInterruptible(int ms) {
  SetWaitStopped(false);
  const int64_t end = NowMs() + (ms > 0 ? ms : 0);
  for (;;) {
    if (WaitStopRequested(nullptr)) {
      SetWaitStopped(true);
      return false;
    }
    int64_t left = end - NowMs();
    if (left <= 0) return true;
    SleepMs(static_cast<int>(std::min<int64_t>(left, kSliceMs)));
  }
}

int TcpPortProbe(const char* ipv4, int port, int ms) {
  if (!ipv4 || port < 1 || port > 65535) return -2;
  SocketsInitOnce();
  sockaddr_in sa;
  if (!ParseIPv4(ipv4, &sa)) return -2;
  sa.sin_port = htons(static_cast<uint16_t>(port));
  CSocketOwner sock(socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, IPPROTO_TCP));
  if (sock.Get() < 0) return -2;
  if (connect(sock.Get(), reinterpret_cast<sockaddr*>(&sa), sizeof sa) == 0) return 1;
  if (errno == ECONNREFUSED) return 0;
  if (errno != EINPROGRESS) return -2;
  pollfd p{sock.Get(), POLLOUT, 0};
  int rc;
  do {
    rc = poll(&p, 1, ms > 0 ? ms : 1000);
  } while (rc < 0 && errno == EINTR);
  if (rc == 0) return -1;
  if (rc < 0) return -2;
  int err = PendingError(sock.Get());
  if (err == 0 && (p.revents & POLLOUT)) return 1;
  if (err == ECONNREFUSED) return 0;
  return -2;
}

namespace {

int UpIPv4Addresses(std::vector<std::string>& out, bool skipLoopbackInterfaces) {
  out.clear();
  ifaddrs* list = nullptr;
  if (getifaddrs(&list) != 0) return 0;
  for (ifaddrs* it = list; it; it = it->ifa_next) {
    if (!it->ifa_addr || it->ifa_addr->sa_family != AF_INET) continue;
    if ((it->ifa_flags & (IFF_UP | IFF_RUNNING)) != (IFF_UP | IFF_RUNNING)) continue;
    if (skipLoopbackInterfaces && (it->ifa_flags & IFF_LOOPBACK)) continue;
    char text[INET_ADDRSTRLEN];
    const auto* sin = reinterpret_cast<const sockaddr_in*>(it->ifa_addr);
    if (!inet_ntop(AF_INET, &sin->sin_addr, text, sizeof text)) continue;
    if (std::string_view(text).starts_with("127.")) continue;
    out.emplace_back(text);
  }
  freeifaddrs(list);
  std::sort(out.begin(), out.end());
  out.erase(std::unique(out.begin(), out.end()), out.end());
  return static_cast<int>(out.size());
}

}  // namespace

int LocalIPv4Addresses(std::vector<std::string>& out) { return UpIPv4Addresses(out, false); }

int InterfaceIPv4Addresses(std::vector<std::string>& out) { return UpIPv4Addresses(out, true); }

