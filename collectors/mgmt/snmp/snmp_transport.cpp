// UDP exchange, host resolution, receive buffer and counters of the SNMP engine.
#include "collectors/mgmt/snmp/snmp_transport.h"

#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstring>

#include "collectors/mgmt/snmp/snmp_failure.h"
#include "platform/host/monotonic_clock.h"
#include "platform/host/random_bytes.h"
#include "service/net/resolve_host.h"
#include "service/net/socket_helpers.h"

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

uint8_t* SnmpThreadRecvBuffer() {
  thread_local uint8_t buffer[kSnmpRecvBufferSize];
  return buffer;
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
