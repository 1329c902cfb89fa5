// UDP exchange, host resolution, receive buffer and counters of the SNMP engine.
#include "protocols/snmp/snmp_transport.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstring>
#include <memory>
#include <vector>

#include "platform/host/monotonic_clock.h"
#include "platform/host/random_bytes.h"
#include "protocols/snmp/snmp_failure.h"
#include "service/net/resolve_host.h"
#include "service/net/socket_helpers.h"
#include "service/net/wait_budget.h"

CSnmpAddressList::~CSnmpAddressList() { Reset(nullptr); }

void CSnmpAddressList::Reset(addrinfo* list) {
  if (list_ != nullptr) freeaddrinfo(list_);
  list_ = list;
}

int SnmpResolveHost(const std::string& host, int port, int timeoutMs, CSnmpAddressList* out) {
  if (host.empty() || out == nullptr) return 1;
  std::string numeric;
  if (!ResolveHostBounded(host, 0, timeoutMs > 2000 ? timeoutMs : 2000, &numeric)) {
    SnmpNoteFailure(SnmpFailureKind::kUnresolved);
    return 1;
  }
  addrinfo hints{};
  hints.ai_flags = AI_NUMERICHOST;
  hints.ai_family = AF_UNSPEC;
  hints.ai_socktype = SOCK_DGRAM;
  addrinfo* list = nullptr;
  std::string service = std::to_string(port);
  if (getaddrinfo(numeric.c_str(), service.c_str(), &hints, &list) != 0 || list == nullptr) {
    SnmpNoteFailure(SnmpFailureKind::kUnresolved);
    return 1;
  }
  out->Reset(list);
  return 0;
}

namespace {

class CUdpSocket {
 public:
  explicit CUdpSocket(int family) : fd_(socket(family, SOCK_DGRAM | SOCK_CLOEXEC, 0)) {}
  ~CUdpSocket() {
    if (fd_ >= 0) CloseSocket(fd_);
  }
  CUdpSocket(const CUdpSocket&) = delete;
  CUdpSocket& operator=(const CUdpSocket&) = delete;
  int Fd() const { return fd_; }

 private:
  int fd_;
};

}  // namespace

int SnmpExchangeOnce(const addrinfo* a, const BerBytes& message, int timeoutMs, int64_t deadline, uint8_t* buf,
                     int capacity) {
  if (a == nullptr || message.empty() || buf == nullptr) return -1;
  SocketsInitOnce();
  CUdpSocket sock(a->ai_family);
  if (sock.Fd() < 0) {
    SnmpNoteFailure(SnmpFailureKind::kNotSent, errno);
    return -1;
  }
  // Connected: the kernel drops datagrams from any other address or port.
  if (connect(sock.Fd(), a->ai_addr, a->ai_addrlen) != 0 ||
      send(sock.Fd(), message.data(), message.size(), MSG_NOSIGNAL) != static_cast<ssize_t>(message.size())) {
    SnmpNoteFailure(SnmpFailureKind::kNotSent, errno);
    return -1;
  }
  if (deadline > 0 && static_cast<int64_t>(MonotonicMs()) >= deadline) {
    SnmpNoteFailure(SnmpFailureKind::kNoAnswer);
    return -1;
  }
  errno = 0;
  int n = RecvTimeout(sock.Fd(), buf, capacity, timeoutMs > 0 ? timeoutMs : 1, deadline);
  if (n > 0) return n;
  // A connected socket reports an ICMP port unreachable as ECONNREFUSED.
  SnmpNoteFailure(errno == ECONNREFUSED ? SnmpFailureKind::kRefused : SnmpFailureKind::kNoAnswer);
  return -1;
}

namespace {

constexpr int64_t kSessionIdleMs = 60000;
constexpr int64_t kNameTtlMs = 60000;
// The first wait for an answer is a blocking receive of at most this long (set
// once on the socket: one system call fewer than a poll and a receive), when
// no shorter time-out, deadline or wait budget applies; the stop check is
// asked before it, as a sliced wait asks it between slices.
constexpr int kBlockingWaitMs = 250;

struct SnmpPeer {
  SnmpPeerAddress to;
  int fd = -1;
};

struct SnmpSession {
  std::string host;
  int port = 0;
  bool numeric = false;
  int64_t resolvedMs = 0;
  int64_t usedMs = 0;
  std::vector<SnmpPeer> peers;

  ~SnmpSession() { CloseSockets(); }
  int CloseSockets() {
    int open = 0;
    for (SnmpPeer& p : peers) {
      if (p.fd < 0) continue;
      CloseSocket(p.fd);
      p.fd = -1;
      ++open;
    }
    return open;
  }
};

// A numeric IPv4 or IPv6 address without a look-up; false for anything else.
bool NumericPeer(const std::string& host, int port, SnmpPeerAddress* out) {
  if (host.find_first_not_of("0123456789abcdefABCDEF.:") != std::string::npos) return false;
  auto* v4 = reinterpret_cast<sockaddr_in*>(&out->address);
  if (inet_pton(AF_INET, host.c_str(), &v4->sin_addr) == 1) {
    v4->sin_family = AF_INET;
    v4->sin_port = htons(static_cast<uint16_t>(port));
    out->length = sizeof(sockaddr_in);
    out->family = AF_INET;
    return true;
  }
  auto* v6 = reinterpret_cast<sockaddr_in6*>(&out->address);
  if (inet_pton(AF_INET6, host.c_str(), &v6->sin6_addr) == 1) {
    v6->sin6_family = AF_INET6;
    v6->sin6_port = htons(static_cast<uint16_t>(port));
    out->length = sizeof(sockaddr_in6);
    out->family = AF_INET6;
    return true;
  }
  return false;
}

// The session's addresses; false with the failure noted.
bool ResolveSession(int timeoutMs, SnmpSession* s) {
  s->CloseSockets();
  s->peers.clear();
  std::vector<SnmpPeerAddress> addresses;
  s->numeric = false;
  if (!SnmpResolvePeers(s->host, s->port, timeoutMs, &addresses, &s->numeric)) return false;
  for (const SnmpPeerAddress& a : addresses) s->peers.push_back(SnmpPeer{a, -1});
  return true;
}

}  // namespace

bool SnmpResolvePeers(const std::string& host, int port, int timeoutMs, std::vector<SnmpPeerAddress>* out,
                      bool* numeric) {
  out->clear();
  SnmpPeerAddress peer;
  if (port > 0 && port < 65536 && NumericPeer(host, port, &peer)) {
    if (numeric) *numeric = true;
    out->push_back(peer);
    return true;
  }
  CSnmpAddressList list;
  if (SnmpResolveHost(host, port, timeoutMs, &list) != 0) return false;
  for (const addrinfo* a = list.First(); a != nullptr; a = a->ai_next) {
    if (a->ai_addrlen > sizeof peer.address) continue;
    SnmpPeerAddress p;
    std::memcpy(&p.address, a->ai_addr, a->ai_addrlen);
    p.length = a->ai_addrlen;
    p.family = a->ai_family;
    out->push_back(p);
  }
  if (out->empty()) {
    SnmpNoteFailure(SnmpFailureKind::kUnresolved);
    return false;
  }
  return true;
}

namespace {

class CThreadSessions {
 public:
  // The session with host:port, resolved; null with the failure noted.
  SnmpSession* Find(const std::string& host, int port, int timeoutMs) {
    const int64_t now = static_cast<int64_t>(MonotonicMs());
    if (now - sweptMs_ >= 1000) Sweep(now);
    SnmpSession* s = nullptr;
    for (auto& kept : sessions_) {
      if (kept->port == port && kept->host == host) {
        s = kept.get();
        break;
      }
    }
    if (s == nullptr) {
      if (sessions_.size() >= static_cast<size_t>(kSnmpThreadSessions)) DropLeastRecent();
      auto fresh = std::make_unique<SnmpSession>();
      fresh->host = host;
      fresh->port = port;
      s = fresh.get();
      sessions_.push_back(std::move(fresh));
    } else if (!s->numeric && now - s->resolvedMs >= kNameTtlMs) {
      s->peers.clear();  // a name is looked up again
    }
    s->usedMs = now;
    if (s->peers.empty()) {
      if (!ResolveSession(timeoutMs, s)) {
        Drop(s);
        return nullptr;
      }
      s->resolvedMs = now;
    }
    return s;
  }

  int CloseAll() {
    int open = 0;
    for (auto& s : sessions_) open += s->CloseSockets();
    sessions_.clear();
    return open;
  }

 private:
  void Sweep(int64_t now) {
    sweptMs_ = now;
    for (size_t i = 0; i < sessions_.size();) {
      if (now - sessions_[i]->usedMs >= kSessionIdleMs) {
        sessions_.erase(sessions_.begin() + static_cast<std::ptrdiff_t>(i));
      } else {
        ++i;
      }
    }
  }
  void DropLeastRecent() {
    size_t oldest = 0;
    for (size_t i = 1; i < sessions_.size(); ++i) {
      if (sessions_[i]->usedMs < sessions_[oldest]->usedMs) oldest = i;
    }
    sessions_.erase(sessions_.begin() + static_cast<std::ptrdiff_t>(oldest));
  }
  void Drop(SnmpSession* s) {
    for (size_t i = 0; i < sessions_.size(); ++i) {
      if (sessions_[i].get() == s) {
        sessions_.erase(sessions_.begin() + static_cast<std::ptrdiff_t>(i));
        return;
      }
    }
  }

  std::vector<std::unique_ptr<SnmpSession>> sessions_;
  int64_t sweptMs_ = 0;
};

CThreadSessions& ThreadSessions() {
  thread_local CThreadSessions sessions;
  return sessions;
}

// Whether the blocking first wait ends before the time-out, the deadline and
// the thread's wait budget.
bool BlockingWaitFits(int64_t now, int64_t end, int64_t deadline) {
  if (end - now < kBlockingWaitMs) return false;
  if (deadline > 0 && deadline - now < kBlockingWaitMs) return false;
  const WaitBudget& budget = ThreadWaitBudget();
  if (!budget.active) return true;
  if (budget.capMs > 0 && budget.capMs < kBlockingWaitMs) return false;
  return budget.deadline <= 0 || budget.deadline - now >= kBlockingWaitMs;
}

// One request to one address of the session: 1 answered (*length set), 0 not
// (the failure noted).
int AskPeer(SnmpPeer* p, const BerBytes& message, int timeoutMs, int64_t deadline, uint8_t* buf, int capacity,
            SnmpReplyCheck check, void* context, int* length) {
  if (p->fd < 0) {
    p->fd = socket(p->to.family, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    if (p->fd < 0) {
      SnmpNoteFailure(SnmpFailureKind::kNotSent, errno);
      return 0;
    }
    // Connected: the kernel drops datagrams from any other address or port.
    if (connect(p->fd, reinterpret_cast<const sockaddr*>(&p->to.address), p->to.length) != 0) {
      SnmpNoteFailure(SnmpFailureKind::kNotSent, errno);
      CloseSocket(p->fd);
      p->fd = -1;
      return 0;
    }
    SetRecvTimeout(p->fd, kBlockingWaitMs);
  }
  ssize_t sent = send(p->fd, message.data(), message.size(), MSG_NOSIGNAL);
  // An earlier request's port unreachable is still pending on the socket.
  if (sent < 0 && errno == ECONNREFUSED) sent = send(p->fd, message.data(), message.size(), MSG_NOSIGNAL);
  if (sent != static_cast<ssize_t>(message.size())) {
    SnmpNoteFailure(SnmpFailureKind::kNotSent, errno);
    CloseSocket(p->fd);
    p->fd = -1;
    return 0;
  }
  int64_t end = static_cast<int64_t>(MonotonicMs()) + (timeoutMs > 0 ? timeoutMs : 1);
  bool blocking = true;
  // Datagrams that are not the answer are dropped and counted; the wait for
  // the answer goes on to its end.
  int unreadable = 0;
  int unauthentic = 0;
  auto fail = [&](SnmpFailureKind kind) {
    SnmpNoteFailure(kind);
    SnmpNoteDropped(unreadable, unauthentic);
    return 0;
  };
  for (;;) {
    const int64_t now = static_cast<int64_t>(MonotonicMs());
    if (deadline > 0 && now >= deadline) return fail(SnmpFailureKind::kNoAnswer);
    if (now >= end) return fail(SnmpFailureKind::kNoAnswer);
    errno = 0;
    int n = -1;
    if (blocking && BlockingWaitFits(now, end, deadline)) {
      blocking = false;
      SetWaitStopped(false);
      if (WaitStopRequested(nullptr)) {
        SetWaitStopped(true);
        return fail(SnmpFailureKind::kNoAnswer);
      }
      n = static_cast<int>(recv(p->fd, buf, static_cast<size_t>(capacity), 0));
      if (n < 0 && errno != ECONNREFUSED) continue;  // not yet: the sliced wait takes the rest
    } else {
      blocking = false;
      n = RecvTimeout(p->fd, buf, capacity, static_cast<int>(end - now), deadline);
    }
    if (n <= 0) {
      // A connected socket reports an ICMP port unreachable as ECONNREFUSED.
      return fail(errno == ECONNREFUSED ? SnmpFailureKind::kRefused : SnmpFailureKind::kNoAnswer);
    }
    switch (check(buf, n, context)) {
      case SnmpReplyVerdict::kAnswer:
        SnmpNoteDropped(unreadable, unauthentic);
        *length = n;
        return 1;
      case SnmpReplyVerdict::kStale:
        continue;
      case SnmpReplyVerdict::kUnreadable:
        ++unreadable;
        continue;
      case SnmpReplyVerdict::kUnauthentic:
        ++unauthentic;
        continue;
    }
  }
}

}  // namespace

int SnmpExchange(const std::string& host, int port, const BerBytes& message, int timeoutMs, int64_t deadline,
                 int capacity, SnmpReplyCheck check, void* context) {
  if (host.empty() || message.empty() || check == nullptr) return -1;
  if (capacity <= 0 || capacity > kSnmpRecvBufferSize) capacity = kSnmpRecvBufferSize;
  SocketsInitOnce();
  SnmpSession* s = ThreadSessions().Find(host, port, timeoutMs);
  if (s == nullptr) return -1;
  uint8_t* buf = SnmpThreadRecvBuffer();
  for (SnmpPeer& p : s->peers) {
    if (WaitStopRequested(nullptr)) return -1;
    if (deadline > 0 && static_cast<int64_t>(MonotonicMs()) >= deadline) return -1;
    int n = 0;
    if (AskPeer(&p, message, timeoutMs, deadline, buf, capacity, check, context, &n) != 0) return n;
  }
  return -1;
}

int SnmpCloseThreadSessions() { return ThreadSessions().CloseAll(); }

uint8_t* SnmpThreadRecvBuffer() {
  // On the heap at first use: a thread-local array would be set up in every
  // thread of the process (the web workers too), used or not.
  thread_local std::unique_ptr<uint8_t[]> buffer;
  if (!buffer) buffer = std::make_unique_for_overwrite<uint8_t[]>(kSnmpRecvBufferSize);
  return buffer.get();
}

namespace {

uint32_t RandomStart() {
  uint32_t v = 0;
  RandomBytes(&v, sizeof v);
  return v & 0x3FFFFFFF;  // room before the sign bit for a long run
}

}  // namespace

int32_t SnmpNextRequestId(SnmpCounter which) {
  static std::atomic<uint32_t> counters[4] = {RandomStart(), RandomStart(), RandomStart(), RandomStart()};
  uint32_t v = counters[static_cast<int>(which)].fetch_add(1) + 1;
  return static_cast<int32_t>(v & 0x7FFFFFFF);
}

uint64_t SnmpNextSalt() {
  static std::atomic<uint64_t> salt = [] {
    uint64_t v = 0;
    RandomBytes(&v, sizeof v);
    return v;
  }();
  return salt.fetch_add(1) + 1;
}
