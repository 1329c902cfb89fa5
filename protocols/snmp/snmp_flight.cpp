// SNMP exchanges in flight together over the thread's unconnected sockets.
#include "protocols/snmp/snmp_flight.h"

#include <linux/errqueue.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <time.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <memory>

#include "platform/host/monotonic_clock.h"
#include "service/net/socket_helpers.h"
#include "service/net/wait_budget.h"

bool SnmpAnswerId(const uint8_t* data, int32_t length, bool* v3, int32_t* id) {
  if (data == nullptr || v3 == nullptr || id == nullptr) return false;
  ber_reader_t r = BerReader(data, length);
  uint8_t tag = 0;
  const uint8_t* c = nullptr;
  int32_t n = 0;
  if (!BerReadTlv(r, &tag, &c, &n) || tag != kBerSequence) return false;
  ber_reader_t m = BerReader(c, n);
  if (!BerReadTlv(m, &tag, &c, &n) || tag != kBerInteger) return false;
  if (!BerReadTlv(m, &tag, &c, &n)) return false;
  if (tag == kBerSequence) {
    ber_reader_t g = BerReader(c, n);
    if (!BerReadTlv(g, &tag, &c, &n) || tag != kBerInteger) return false;
    *v3 = true;
    *id = static_cast<int32_t>(BerDecodeSigned64(c, n));
    return true;
  }
  if (tag != kBerOctetString || !BerReadTlv(m, &tag, &c, &n)) return false;
  ber_reader_t p = BerReader(c, n);
  if (!BerReadTlv(p, &tag, &c, &n) || tag != kBerInteger) return false;
  *v3 = false;
  *id = static_cast<int32_t>(BerDecodeSigned(c, n));
  return true;
}

namespace {

constexpr int kSlots = 16;
constexpr int kSlotBytes = 65536;
constexpr int kSliceMs = 250;
// With two or more answers outstanding, after a receive that brought
// something, the thread sleeps this long and then takes every datagram that
// came meanwhile in one receive, instead of waking for each answer (which
// costs as much CPU as the answer itself). After a send, and after a
// receive that brought nothing, it waits blocking for the next datagram, so
// a silent or far agent costs no CPU and the first answer no delay -- except
// the first wait of a flight on a thread whose last flight had its first
// answers within this time (near agents): that one sleeps too, and a flight
// of near agents is taken with one wake-up instead of two.
constexpr long kCoalesceUs = 400;

// Whether the first answers of the thread's last flight came within
// kCoalesceUs of its first send.
bool& ThreadAnswersNear() {
  thread_local bool near = false;
  return near;
}

// The thread's unconnected sockets, one per family, with the error queue on
// (ICMP errors are read back with the datagram they quote).
class CFlightSockets {
 public:
  CFlightSockets() = default;
  ~CFlightSockets() {
    for (int& fd : fd_) {
      if (fd >= 0) CloseSocket(fd);
      fd = -1;
    }
  }
  CFlightSockets(const CFlightSockets&) = delete;
  CFlightSockets& operator=(const CFlightSockets&) = delete;

  // The family's socket, made at first use; -1 with errno set.
  int For(int family) {
    int& fd = fd_[family == AF_INET6 ? 1 : 0];
    if (fd >= 0) return fd;
    fd = socket(family, SOCK_DGRAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
    if (fd < 0) return -1;
    const int on = 1;
    if (family == AF_INET6) {
      setsockopt(fd, SOL_IPV6, IPV6_RECVERR, &on, sizeof on);
    } else {
      setsockopt(fd, SOL_IP, IP_RECVERR, &on, sizeof on);
    }
    return fd;
  }
  int Peek(int family) const { return fd_[family == AF_INET6 ? 1 : 0]; }

 private:
  int fd_[2] = {-1, -1};
};

CFlightSockets& ThreadSockets() {
  thread_local CFlightSockets sockets;
  return sockets;
}

// The thread's receive slots: kSlots datagrams of up to 64 KiB each, on the
// heap at first use and never cleared (only the pages a datagram fills are
// touched).
uint8_t* ThreadSlots() {
  thread_local std::unique_ptr<uint8_t[]> slots;
  if (!slots) slots = std::make_unique_for_overwrite<uint8_t[]>(static_cast<size_t>(kSlots) * kSlotBytes);
  return slots.get();
}

bool SameAddress(const sockaddr_storage& a, const SnmpPeerAddress& b) {
  if (a.ss_family != b.family) return false;
  if (a.ss_family == AF_INET) {
    const auto& x = reinterpret_cast<const sockaddr_in&>(a);
    const auto& y = reinterpret_cast<const sockaddr_in&>(b.address);
    return x.sin_port == y.sin_port && x.sin_addr.s_addr == y.sin_addr.s_addr;
  }
  if (a.ss_family == AF_INET6) {
    const auto& x = reinterpret_cast<const sockaddr_in6&>(a);
    const auto& y = reinterpret_cast<const sockaddr_in6&>(b.address);
    return x.sin6_port == y.sin6_port && std::memcmp(&x.sin6_addr, &y.sin6_addr, sizeof x.sin6_addr) == 0 &&
           (x.sin6_scope_id == y.sin6_scope_id || y.sin6_scope_id == 0);
  }
  return false;
}

bool SamePeer(const SnmpPeerAddress& a, const SnmpPeerAddress& b) {
  return a.length == b.length && SameAddress(a.address, b);
}

// How the serial exchange's connected socket would have ended on this ICMP
// error: refused (port unreachable), no answer at once for the other errors
// the kernel reports to a connected socket, kNone for those it does not
// (the wait then goes on to its time-out).
SnmpFailureKind KindOfIcmpError(const sock_extended_err& e) {
  if (e.ee_errno == ECONNREFUSED) return SnmpFailureKind::kRefused;
  if (e.ee_origin == SO_EE_ORIGIN_ICMP) {
    if (e.ee_type == 12) return SnmpFailureKind::kNoAnswer;  // parameter problem
    if (e.ee_type != 3) return SnmpFailureKind::kNone;
    switch (e.ee_code) {
      case 2: case 4: case 6: case 7: case 8: case 9: case 10: case 13: case 14: case 15:
        return SnmpFailureKind::kNoAnswer;
      default:
        return SnmpFailureKind::kNone;
    }
  }
  if (e.ee_origin == SO_EE_ORIGIN_ICMP6) {
    if (e.ee_type == 4) return SnmpFailureKind::kNoAnswer;  // parameter problem
    if (e.ee_type != 1) return SnmpFailureKind::kNone;
    return e.ee_code == 1 || e.ee_code == 5 || e.ee_code == 6 || e.ee_code > 6 ? SnmpFailureKind::kNoAnswer
                                                                               : SnmpFailureKind::kNone;
  }
  return SnmpFailureKind::kNone;
}

}  // namespace

size_t CSnmpFlight::Add(const std::vector<SnmpPeerAddress>* peers, BerBytes message, bool v3, int32_t id,
                        int timeoutMs, int64_t deadline, int capacity, SnmpReplyCheck check, void* context) {
  Exchange& e = exchanges_.emplace_back();
  e.peers = peers;
  e.message = std::move(message);
  e.v3 = v3;
  e.id = id;
  e.timeoutMs = timeoutMs;
  e.deadline = deadline;
  e.capacity = capacity <= 0 || capacity > kSnmpRecvBufferSize ? kSnmpRecvBufferSize : capacity;
  e.check = check;
  e.context = context;
  const size_t index = exchanges_.size() - 1;
  queued_.push_back(index);
  return index;
}

void CSnmpFlight::Reserve(size_t exchanges) {
  const size_t sent = std::min<size_t>(exchanges, kInFlight);
  waiting_.reserve(sent);
  send_[0].reserve(sent);
  send_[1].reserve(sent);
  headers_.reserve(sent);
  parts_.reserve(sent);
}

void CSnmpFlight::Run() {
  SocketsInitOnce();
  SetWaitStopped(false);
  bool got = false;
  // The first wait after the first send tells how near the agents are.
  bool judged = false;
  std::chrono::steady_clock::time_point firstSend;
  for (;;) {
    if (WaitStopRequested(nullptr)) {
      SetWaitStopped(true);
      StopAll();
      if (queued_.empty() && waiting_.empty()) return;
      continue;
    }
    // Queued exchanges held back by the limits go as soon as places free.
    const bool sent = SendQueued();
    if (waiting_.empty()) {
      if (queued_.empty()) return;
      continue;
    }
    const bool first = sent && !judged;
    if (first) firstSend = std::chrono::steady_clock::now();
    // Datagrams left on the sockets by earlier runs are taken with the
    // first answers and answer nothing of this one.
    const bool slept = Wait(static_cast<int64_t>(MonotonicMs()), (got && !sent) || (first && ThreadAnswersNear()));
    got = Drain(AF_INET);
    got = Drain(AF_INET6) || got;
    if (first) {
      judged = true;
      ThreadAnswersNear() = got && (slept || std::chrono::steady_clock::now() - firstSend <=
                                                 std::chrono::microseconds(kCoalesceUs));
    }
    ExpireWaits(static_cast<int64_t>(MonotonicMs()));
  }
}

int CSnmpFlight::WaitingAt(const SnmpPeerAddress& address) const {
  int n = 0;
  for (size_t w : waiting_) {
    const Exchange& e = exchanges_[w];
    if (SamePeer(Asked(e), address)) ++n;
  }
  return n;
}

bool CSnmpFlight::SendQueued() {
  std::vector<size_t>& v4 = send_[0];
  std::vector<size_t>& v6 = send_[1];
  v4.clear();
  v6.clear();
  held_.clear();
  const int64_t now = static_cast<int64_t>(MonotonicMs());
  int room = kInFlight - static_cast<int>(waiting_.size());
  while (!queued_.empty() && room > 0) {
    const size_t index = queued_.front();
    queued_.pop_front();
    Exchange& e = exchanges_[index];
    if (e.peers == nullptr || e.peer >= e.peers->size() || (e.deadline > 0 && now >= e.deadline)) {
      Finish(index, nullptr, -1);
      continue;
    }
    const SnmpPeerAddress& to = Asked(e);
    std::vector<size_t>& batch = to.family == AF_INET6 ? v6 : v4;
    int same = WaitingAt(to);
    for (size_t b : batch)
      if (SamePeer(Asked(exchanges_[b]), to)) ++same;
    if (same >= kPerAddress) {
      held_.push_back(index);
      continue;
    }
    batch.push_back(index);
    --room;
  }
  while (!held_.empty()) {
    queued_.push_front(held_.back());
    held_.pop_back();
  }
  const bool any = !v4.empty() || !v6.empty();
  if (!v4.empty()) SendBatch(AF_INET, v4);
  if (!v6.empty()) SendBatch(AF_INET6, v6);
  return any;
}

void CSnmpFlight::SendBatch(int family, const std::vector<size_t>& batch) {
  const int fd = ThreadSockets().For(family);
  if (fd < 0) {
    const int error = errno;
    for (size_t index : batch) FailAddress(index, SnmpFailureKind::kNotSent, error);
    return;
  }
  headers_.resize(batch.size());
  parts_.resize(batch.size());
  for (size_t i = 0; i < batch.size(); ++i) {
    Exchange& e = exchanges_[batch[i]];
    const SnmpPeerAddress& to = Asked(e);
    parts_[i].iov_base = e.message.data();
    parts_[i].iov_len = e.message.size();
    headers_[i] = mmsghdr{};
    headers_[i].msg_hdr.msg_name = const_cast<sockaddr_storage*>(&to.address);
    headers_[i].msg_hdr.msg_namelen = to.length;
    headers_[i].msg_hdr.msg_iov = &parts_[i];
    headers_[i].msg_hdr.msg_iovlen = 1;
  }
  const WaitBudget& budget = ThreadWaitBudget();
  size_t at = 0;
  bool retried = false;
  while (at < batch.size()) {
    const int n = sendmmsg(fd, headers_.data() + at, static_cast<unsigned>(batch.size() - at), MSG_NOSIGNAL);
    if (n < 0) {
      // An earlier datagram's ICMP error is still pending on the socket.
      if ((errno == ECONNREFUSED || errno == EHOSTUNREACH || errno == ENETUNREACH || errno == EINTR) && !retried) {
        retried = true;
        if (errno != EINTR) DrainErrors(family);
        continue;
      }
      FailAddress(batch[at], SnmpFailureKind::kNotSent, errno);
      ++at;
      retried = false;
      continue;
    }
    const int64_t now = static_cast<int64_t>(MonotonicMs());
    for (int i = 0; i < n; ++i) {
      const size_t index = batch[at + static_cast<size_t>(i)];
      Exchange& e = exchanges_[index];
      if (headers_[at + static_cast<size_t>(i)].msg_len != e.message.size()) {
        FailAddress(index, SnmpFailureKind::kNotSent, EMSGSIZE);
        continue;
      }
      int64_t end = now + (e.timeoutMs > 0 ? e.timeoutMs : 1);
      if (e.deadline > 0 && e.deadline < end) end = e.deadline;
      e.cutByBudget = false;
      if (budget.active) {
        if (budget.capMs > 0 && now + budget.capMs < end) end = now + budget.capMs;
        if (budget.deadline > 0 && budget.deadline < end) {
          end = budget.deadline;
          e.cutByBudget = true;
        }
      }
      e.endMs = end;
      e.state = kWaiting;
      waiting_.push_back(index);
    }
    at += static_cast<size_t>(n);
    retried = false;
  }
}

bool CSnmpFlight::Drain(int family) {
  const int fd = ThreadSockets().Peek(family);
  if (fd < 0) return false;
  uint8_t* slots = ThreadSlots();
  mmsghdr headers[kSlots];
  iovec parts[kSlots];
  sockaddr_storage from[kSlots];
  bool any = false;
  for (;;) {
    for (int i = 0; i < kSlots; ++i) {
      parts[i].iov_base = slots + static_cast<size_t>(i) * kSlotBytes;
      parts[i].iov_len = kSlotBytes;
      headers[i] = mmsghdr{};
      headers[i].msg_hdr.msg_name = &from[i];
      headers[i].msg_hdr.msg_namelen = sizeof from[i];
      headers[i].msg_hdr.msg_iov = &parts[i];
      headers[i].msg_hdr.msg_iovlen = 1;
    }
    const int n = recvmmsg(fd, headers, kSlots, MSG_DONTWAIT, nullptr);
    if (n < 0) {
      if (errno == EINTR) continue;
      if (errno == EAGAIN || errno == EWOULDBLOCK) return any;
      // A pending ICMP error: read the queue it came with and go on.
      DrainErrors(family);
      continue;
    }
    for (int i = 0; i < n; ++i) {
      any = true;
      TakeDatagram(from[i], static_cast<const uint8_t*>(parts[i].iov_base), static_cast<int>(headers[i].msg_len));
    }
    if (n < kSlots) return any;
  }
}

void CSnmpFlight::DrainErrors(int family) {
  const int fd = ThreadSockets().Peek(family);
  if (fd < 0) return;
  for (;;) {
    uint8_t quoted[1500];
    alignas(cmsghdr) char control[512];
    sockaddr_storage to{};
    iovec part{quoted, sizeof quoted};
    msghdr m{};
    m.msg_name = &to;
    m.msg_namelen = sizeof to;
    m.msg_iov = &part;
    m.msg_iovlen = 1;
    m.msg_control = control;
    m.msg_controllen = sizeof control;
    const ssize_t n = recvmsg(fd, &m, MSG_ERRQUEUE | MSG_DONTWAIT);
    if (n < 0) {
      if (errno == EINTR) continue;
      return;
    }
    for (cmsghdr* c = CMSG_FIRSTHDR(&m); c != nullptr; c = CMSG_NXTHDR(&m, c)) {
      const bool v4 = c->cmsg_level == SOL_IP && c->cmsg_type == IP_RECVERR;
      const bool v6 = c->cmsg_level == SOL_IPV6 && c->cmsg_type == IPV6_RECVERR;
      if (!v4 && !v6) continue;
      sock_extended_err e{};
      std::memcpy(&e, CMSG_DATA(c), sizeof e);
      const SnmpFailureKind kind = KindOfIcmpError(e);
      if (kind != SnmpFailureKind::kNone) {
        TakeError(to, quoted, static_cast<int>(std::min<ssize_t>(n, sizeof quoted)), kind);
      }
    }
  }
}

void CSnmpFlight::TakeDatagram(const sockaddr_storage& from, const uint8_t* data, int length) {
  bool v3 = false;
  int32_t id = 0;
  const bool readable = SnmpAnswerId(data, length, &v3, &id);
  for (size_t w = 0; w < waiting_.size(); ++w) {
    const size_t index = waiting_[w];
    Exchange& e = exchanges_[index];
    if (!SameAddress(from, Asked(e))) continue;
    // Bytes from the address that are no answer of anyone's: dropped, and
    // counted by every exchange waiting there, which waits on.
    if (!readable) {
      ++e.why.unreadable;
      continue;
    }
    if (e.v3 != v3 || e.id != id) continue;
    const int clipped = std::min(length, e.capacity);
    switch (e.check(data, clipped, e.context)) {
      case SnmpReplyVerdict::kAnswer:
        Finish(index, data, clipped);
        return;
      case SnmpReplyVerdict::kStale:
        continue;
      case SnmpReplyVerdict::kUnreadable:
        ++e.why.unreadable;
        return;
      case SnmpReplyVerdict::kUnauthentic:
        ++e.why.unauthentic;
        return;
    }
  }
}

void CSnmpFlight::TakeError(const sockaddr_storage& to, const uint8_t* quoted, int length, SnmpFailureKind kind) {
  size_t oldest = exchanges_.size();
  for (size_t index : waiting_) {
    const Exchange& e = exchanges_[index];
    if (!SameAddress(to, Asked(e))) continue;
    if (oldest == exchanges_.size()) oldest = index;
    // The error quotes the datagram it answers: its own exchange when the
    // quote holds enough of it.
    const size_t n = std::min(static_cast<size_t>(length), e.message.size());
    if (n > 0 && std::memcmp(quoted, e.message.data(), n) == 0) {
      FailAddress(index, kind);
      return;
    }
  }
  // A quote too short to tell the datagrams apart: the oldest one asked.
  if (length == 0 && oldest != exchanges_.size()) FailAddress(oldest, kind);
}

void CSnmpFlight::ExpireWaits(int64_t now) {
  for (size_t w = 0; w < waiting_.size();) {
    const size_t index = waiting_[w];
    const Exchange& e = exchanges_[index];
    if (e.endMs > now) {
      ++w;
      continue;
    }
    CountWaitTimeout(e.cutByBudget);
    FailAddress(index, SnmpFailureKind::kNoAnswer);  // removes it from waiting_
  }
}

void CSnmpFlight::StopAll() {
  while (!waiting_.empty()) {
    const size_t index = waiting_.front();
    exchanges_[index].why.kind = SnmpFailureKind::kNoAnswer;
    exchanges_[index].why.detail = 0;
    Finish(index, nullptr, -1);
  }
  while (!queued_.empty()) {
    const size_t index = queued_.front();
    queued_.pop_front();
    Finish(index, nullptr, -1);
  }
}

void CSnmpFlight::Unwait(size_t index) {
  auto it = std::find(waiting_.begin(), waiting_.end(), index);
  if (it != waiting_.end()) waiting_.erase(it);
}

void CSnmpFlight::FailAddress(size_t index, SnmpFailureKind kind, int detail) {
  Exchange& e = exchanges_[index];
  Unwait(index);
  e.why.kind = kind;
  e.why.detail = detail;
  ++e.peer;
  if (e.peer < e.peers->size() && !WaitStopRequested(nullptr)) {
    e.state = kQueued;
    queued_.push_back(index);
    return;
  }
  Finish(index, nullptr, -1);
}

void CSnmpFlight::Finish(size_t index, const uint8_t* answer, int length) {
  Exchange& e = exchanges_[index];
  Unwait(index);
  e.state = kDone;
  const SnmpFailureRecord why = e.why;
  if (done_) done_(owner_, index, answer, length, why);
}

bool CSnmpFlight::Wait(int64_t now, bool coalesce) {
  int64_t nearest = 0;
  for (size_t index : waiting_) {
    const int64_t end = exchanges_[index].endMs;
    if (nearest == 0 || end < nearest) nearest = end;
  }
  const int64_t left = nearest - now;
  if (left <= 0) return false;
  if (coalesce && waiting_.size() >= 2) {
    const long us = std::min<long>(kCoalesceUs, static_cast<long>(left) * 1000);
    timespec pause{0, us * 1000};
    nanosleep(&pause, nullptr);
    return true;
  }
  pollfd fds[2];
  int families[2];
  nfds_t count = 0;
  for (int family : {AF_INET, AF_INET6}) {
    const int fd = ThreadSockets().Peek(family);
    if (fd < 0) continue;
    families[count] = family;
    fds[count++] = pollfd{fd, POLLIN, 0};
  }
  if (count == 0) return false;
  if (poll(fds, count, static_cast<int>(std::min<int64_t>(left, kSliceMs))) <= 0) return false;
  // An ICMP error waits in the error queue.
  for (nfds_t i = 0; i < count; ++i)
    if (fds[i].revents & POLLERR) DrainErrors(families[i]);
  return false;
}
