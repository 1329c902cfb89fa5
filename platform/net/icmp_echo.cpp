// ICMP echo over a datagram ("ping") socket or a raw socket.
#include "platform/net/icmp_echo.h"

#include <algorithm>
#include <arpa/inet.h>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <linux/icmp.h>
#include <netinet/in.h>
#include <netinet/ip.h>
#include <poll.h>
#include <sys/socket.h>
#include <time.h>
#include <unistd.h>

#include "platform/host/random_bytes.h"

namespace {

// Datagrams one Receive(0) takes from the queue before it gives up: a flood
// of other replies cannot keep a drain going for ever.
constexpr int kDrainCap = 4096;
constexpr uint8_t kEchoRequest = 8;
constexpr uint8_t kEchoReply = 0;

int64_t NowUs() {
  timespec ts{};
  clock_gettime(CLOCK_MONOTONIC, &ts);
  return static_cast<int64_t>(ts.tv_sec) * 1000000 + ts.tv_nsec / 1000;
}

uint16_t Checksum(const uint8_t* data, size_t size) {
  uint32_t sum = 0;
  for (size_t i = 0; i + 1 < size; i += 2) sum += static_cast<uint32_t>(data[i] << 8 | data[i + 1]);
  if (size & 1) sum += static_cast<uint32_t>(data[size - 1] << 8);
  while (sum >> 16) sum = (sum & 0xFFFF) + (sum >> 16);
  return static_cast<uint16_t>(~sum);
}

std::vector<uint32_t> ProcessGroups() {
  std::vector<uint32_t> groups{static_cast<uint32_t>(getegid())};
  const int n = getgroups(0, nullptr);
  if (n > 0) {
    std::vector<gid_t> extra(static_cast<size_t>(n));
    const int got = getgroups(n, extra.data());
    for (int i = 0; i < got; ++i) groups.push_back(static_cast<uint32_t>(extra[static_cast<size_t>(i)]));
  }
  return groups;
}

bool DatagramAdmitted() {
  std::ifstream in("/proc/sys/net/ipv4/ping_group_range");
  std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  return PingGroupRangeAdmits(text, ProcessGroups());
}

}  // namespace

bool PingGroupRangeAdmits(const std::string& rangeText, const std::vector<uint32_t>& groups) {
  unsigned long low = 0, high = 0;
  if (std::sscanf(rangeText.c_str(), "%lu %lu", &low, &high) != 2 || low > high) return false;
  for (uint32_t g : groups)
    if (g >= low && g <= high) return true;
  return false;
}

CIcmpEcho::CIcmpEcho() = default;

int CIcmpEcho::Open(std::string* reason) {
  fd_.Reset();
  inFlight_.clear();
  if (DatagramAdmitted()) {
    COwnedFd fd(socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, IPPROTO_ICMP));
    sockaddr_in local{};
    local.sin_family = AF_INET;
    socklen_t len = sizeof local;
    if (fd.Valid() && bind(fd.Get(), reinterpret_cast<sockaddr*>(&local), sizeof local) == 0 &&
        getsockname(fd.Get(), reinterpret_cast<sockaddr*>(&local), &len) == 0) {
      identifier_ = ntohs(local.sin_port);
      raw_ = false;
      fd_ = std::move(fd);
      return 0;
    }
  }
  COwnedFd fd(socket(AF_INET, SOCK_RAW | SOCK_CLOEXEC, IPPROTO_ICMP));
  if (!fd.Valid()) {
    if (reason)
      *reason = std::string("no ICMP socket: ") + std::strerror(errno) +
                " (the process's groups are outside net.ipv4.ping_group_range and it lacks CAP_NET_RAW)";
    return -1;
  }
  icmp_filter filter{};
  filter.data = ~(1U << kEchoReply);
  setsockopt(fd.Get(), SOL_RAW, ICMP_FILTER, &filter, sizeof filter);
  uint16_t id = 0;
  if (RandomBytes(&id, sizeof id) != 0) id = static_cast<uint16_t>(getpid());
  identifier_ = id;
  raw_ = true;
  fd_ = std::move(fd);
  return 0;
}

int CIcmpEcho::SetReceiveBuffer(int bytes) {
  if (!fd_.Valid()) return 0;
  setsockopt(fd_.Get(), SOL_SOCKET, SO_RCVBUF, &bytes, sizeof bytes);
  int size = 0;
  socklen_t len = sizeof size;
  return getsockopt(fd_.Get(), SOL_SOCKET, SO_RCVBUF, &size, &len) == 0 ? size : 0;
}

int CIcmpEcho::Send(uint32_t addr, uint16_t sequence, const uint8_t* payload, int size) {
  if (!fd_.Valid() || size < 0) return -1;
  packet_.assign(8 + static_cast<size_t>(size), 0);
  packet_[0] = kEchoRequest;
  packet_[4] = static_cast<uint8_t>(identifier_ >> 8);
  packet_[5] = static_cast<uint8_t>(identifier_);
  packet_[6] = static_cast<uint8_t>(sequence >> 8);
  packet_[7] = static_cast<uint8_t>(sequence);
  if (size > 0) std::memcpy(packet_.data() + 8, payload, static_cast<size_t>(size));
  if (raw_) {
    const uint16_t sum = Checksum(packet_.data(), packet_.size());
    packet_[2] = static_cast<uint8_t>(sum >> 8);
    packet_[3] = static_cast<uint8_t>(sum);
  }
  sockaddr_in to{};
  to.sin_family = AF_INET;
  to.sin_addr.s_addr = addr;
  const int64_t at = NowUs();
  const ssize_t n = sendto(fd_.Get(), packet_.data(), packet_.size(), MSG_NOSIGNAL,
                           reinterpret_cast<const sockaddr*>(&to), sizeof to);
  if (n != static_cast<ssize_t>(packet_.size())) return -1;
  inFlight_[sequence] = asked_t{addr, at > 0 ? at : 1};
  return 0;
}

bool CIcmpEcho::Match(uint32_t source, uint16_t identifier, uint16_t sequence, int type, reply_t* reply) {
  if (type != kEchoReply || identifier != identifier_) return false;
  const auto it = inFlight_.find(sequence);
  if (it == inFlight_.end() || it->second.target != source) return false;
  reply->source = source;
  reply->sequence = sequence;
  reply->rttUs = NowUs() - it->second.sentUs;
  inFlight_.erase(it);
  return true;
}

int CIcmpEcho::Receive(int ms, reply_t* reply) {
  if (!fd_.Valid() || !reply) return -1;
  const int64_t end = NowUs() + static_cast<int64_t>(ms > 0 ? ms : 0) * 1000;
  uint8_t buf[2048];
  int taken = 0;
  // After a datagram that was not the reply: whether the wait is over.
  const auto over = [&] { return ms > 0 ? NowUs() >= end : ++taken >= kDrainCap; };
  for (;;) {
    sockaddr_in from{};
    socklen_t len = sizeof from;
    const ssize_t n = recvfrom(fd_.Get(), buf, sizeof buf, MSG_DONTWAIT, reinterpret_cast<sockaddr*>(&from), &len);
    if (n >= 0) {
      const uint8_t* icmp = buf;
      ssize_t left = n;
      size_t header = 0;
      if (raw_ && n >= 20) header = static_cast<size_t>(buf[0] & 0x0F) * 4;
      const bool framed = !raw_ || (n >= 20 && header >= 20 && static_cast<ssize_t>(header) <= n);
      if (framed) {
        icmp += header;
        left -= static_cast<ssize_t>(header);
      }
      if (framed && left >= 8) {
        // A datagram socket's identifier is its port; the kernel checks it.
        const uint16_t id = raw_ ? static_cast<uint16_t>(icmp[4] << 8 | icmp[5]) : identifier_;
        const uint16_t seq = static_cast<uint16_t>(icmp[6] << 8 | icmp[7]);
        if (Match(from.sin_addr.s_addr, id, seq, icmp[0], reply)) return 1;
      }
      if (over()) return 0;
      continue;
    }
    if (errno == EINTR) continue;
    if (errno != EAGAIN && errno != EWOULDBLOCK) {
      // ICMP errors queued on a datagram socket are not replies.
      if (errno == EHOSTUNREACH || errno == ENETUNREACH || errno == ECONNREFUSED) {
        if (over()) return 0;
        continue;
      }
      return -1;
    }
    const int64_t left = end - NowUs();
    if (left <= 0) return 0;
    pollfd p{fd_.Get(), POLLIN, 0};
    const int r = poll(&p, 1, static_cast<int>((left + 999) / 1000));
    if (r < 0 && errno != EINTR) return -1;
    if (r == 0 && NowUs() >= end) return 0;
  }
}
