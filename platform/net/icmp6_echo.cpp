// ICMPv6 echo requests to multicast groups over a raw socket.
#include "platform/net/icmp6_echo.h"

#include <arpa/inet.h>
#include <netinet/icmp6.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <time.h>

#include <cerrno>
#include <cstring>

namespace {

// Messages that are not answers taken at most by one zero-wait receive.
constexpr int kDrainCap = 4096;

int64_t NowMs() {
  timespec ts{};
  clock_gettime(CLOCK_MONOTONIC, &ts);
  return static_cast<int64_t>(ts.tv_sec) * 1000 + ts.tv_nsec / 1000000;
}

}  // namespace

bool Icmp6EchoReplyMatches(const uint8_t* data, size_t size, uint16_t identifier) {
  if (!data || size < 8 || data[0] != ICMP6_ECHO_REPLY) return false;
  return static_cast<uint16_t>(data[4] << 8 | data[5]) == identifier;
}

int CIcmp6Echo::Open(uint16_t identifier, std::string* reason) {
  COwnedFd fd(socket(AF_INET6, SOCK_RAW | SOCK_CLOEXEC, IPPROTO_ICMPV6));
  if (!fd.Valid()) {
    if (reason) *reason = std::string("no raw ICMPv6 socket: ") + std::strerror(errno);
    return -1;
  }
  icmp6_filter filter;
  ICMP6_FILTER_SETBLOCKALL(&filter);
  ICMP6_FILTER_SETPASS(ICMP6_ECHO_REPLY, &filter);
  setsockopt(fd.Get(), IPPROTO_ICMPV6, ICMP6_FILTER, &filter, sizeof filter);
  const int hops = 1;
  setsockopt(fd.Get(), IPPROTO_IPV6, IPV6_MULTICAST_HOPS, &hops, sizeof hops);
  // This machine's own answer is not a neighbour.
  const int loop = 0;
  setsockopt(fd.Get(), IPPROTO_IPV6, IPV6_MULTICAST_LOOP, &loop, sizeof loop);
  identifier_ = identifier;
  fd_ = std::move(fd);
  return 0;
}

int CIcmp6Echo::SendToGroup(const char* group, int ifindex, uint16_t sequence) {
  if (!fd_.Valid() || !group) return -1;
  sockaddr_in6 to{};
  to.sin6_family = AF_INET6;
  if (inet_pton(AF_INET6, group, &to.sin6_addr) != 1) return -1;
  to.sin6_scope_id = static_cast<uint32_t>(ifindex);
  if (ifindex > 0) {
    const int index = ifindex;
    setsockopt(fd_.Get(), IPPROTO_IPV6, IPV6_MULTICAST_IF, &index, sizeof index);
  }
  uint8_t packet[8] = {ICMP6_ECHO_REQUEST, 0, 0, 0, static_cast<uint8_t>(identifier_ >> 8),
                       static_cast<uint8_t>(identifier_), static_cast<uint8_t>(sequence >> 8),
                       static_cast<uint8_t>(sequence)};
  const ssize_t n = sendto(fd_.Get(), packet, sizeof packet, MSG_NOSIGNAL, reinterpret_cast<sockaddr*>(&to), sizeof to);
  return n == static_cast<ssize_t>(sizeof packet) ? 0 : -1;
}

int CIcmp6Echo::Receive(int ms, std::string* source) {
  if (!fd_.Valid() || !source) return -1;
  const int64_t end = NowMs() + (ms > 0 ? ms : 0);
  uint8_t buf[1500];
  int taken = 0;
  // After a message that was not an answer (others' replies arrive here
  // too): whether the wait is over, so a stream of them cannot hold it.
  const auto over = [&] { return ms > 0 ? NowMs() >= end : ++taken >= kDrainCap; };
  for (;;) {
    sockaddr_in6 from{};
    socklen_t len = sizeof from;
    const ssize_t n = recvfrom(fd_.Get(), buf, sizeof buf, MSG_DONTWAIT, reinterpret_cast<sockaddr*>(&from), &len);
    if (n >= 0) {
      char text[INET6_ADDRSTRLEN] = {0};
      if (from.sin6_family == AF_INET6 && Icmp6EchoReplyMatches(buf, static_cast<size_t>(n), identifier_) &&
          inet_ntop(AF_INET6, &from.sin6_addr, text, sizeof text)) {
        *source = text;
        return 1;
      }
      if (over()) return 0;
      continue;
    }
    if (errno == EINTR) continue;
    if (errno != EAGAIN && errno != EWOULDBLOCK) return -1;
    const int64_t left = end - NowMs();
    if (left <= 0) return 0;
    pollfd p{fd_.Get(), POLLIN, 0};
    const int r = poll(&p, 1, static_cast<int>(left > 200 ? 200 : left));
    if (r < 0 && errno != EINTR) return -1;
  }
}
