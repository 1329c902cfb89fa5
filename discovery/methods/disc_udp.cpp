// The datagram methods' socket, sends and bounded receive loop.
#include "discovery/methods/disc_udp.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>

#include "platform/host/monotonic_clock.h"
#include "service/net/socket_helpers.h"

int DiscUdpSocket(int multicastTtl) {
  SocketsInitOnce();
  const int fd = socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, IPPROTO_UDP);
  if (fd < 0) return -1;
  if (multicastTtl > 0) {
    const unsigned char ttl = static_cast<unsigned char>(multicastTtl);
    setsockopt(fd, IPPROTO_IP, IP_MULTICAST_TTL, &ttl, sizeof ttl);
  }
  return fd;
}

bool DiscUdpSendTo(int sock, const std::string& ipv4, int port, const void* bytes, size_t length) {
  sockaddr_in to{};
  to.sin_family = AF_INET;
  to.sin_port = htons(static_cast<uint16_t>(port));
  if (!IsIPv4Literal(ipv4) || inet_pton(AF_INET, ipv4.c_str(), &to.sin_addr) != 1) return false;
  return sendto(sock, bytes, length, MSG_NOSIGNAL, reinterpret_cast<sockaddr*>(&to), sizeof to) ==
         static_cast<ssize_t>(length);
}

void DiscUdpReceiveFor(int sock, int timeoutMs, uint8_t* buf, size_t size,
                       const std::function<void(const uint8_t*, size_t, const std::string&)>& seen) {
  if (timeoutMs <= 0) return;
  const int64_t end = static_cast<int64_t>(MonotonicMs()) + timeoutMs;
  for (int64_t left = end - static_cast<int64_t>(MonotonicMs()); left > 0;
       left = end - static_cast<int64_t>(MonotonicMs())) {
    pollfd p{sock, POLLIN, 0};
    if (poll(&p, 1, static_cast<int>(left > 50 ? 50 : left)) <= 0) continue;
    sockaddr_in from{};
    socklen_t fromLength = sizeof from;
    // MSG_TRUNC gives the datagram's real length: one that did not fit is skipped.
    const ssize_t n =
        recvfrom(sock, buf, size, MSG_DONTWAIT | MSG_TRUNC, reinterpret_cast<sockaddr*>(&from), &fromLength);
    if (n < 0 || static_cast<size_t>(n) > size || from.sin_family != AF_INET) continue;
    char text[INET_ADDRSTRLEN] = {0};
    inet_ntop(AF_INET, &from.sin_addr, text, sizeof text);
    seen(buf, static_cast<size_t>(n), text);
  }
}

bool IsIPv4Literal(const std::string& text) {
  in_addr a{};
  if (inet_pton(AF_INET, text.c_str(), &a) != 1) return false;
  char canonical[INET_ADDRSTRLEN] = {0};
  inet_ntop(AF_INET, &a, canonical, sizeof canonical);
  return text == canonical;
}
