// Connected-socket UDP request and reply.
#include "collectors/net/udp_exchange.h"

#include <cerrno>
#include <cstring>
#include <netdb.h>
#include <sys/socket.h>

#include "platform/host/monotonic_clock.h"
#include "platform/files/owned_fd.h"
#include "collect/collect_context.h"
#include "service/net/socket_helpers.h"
#include "service/net/wait_budget.h"

int64_t UdpWaitEnd(int64_t ownEnd) {
  int64_t end = ClampDeadlineToCollect(ownEnd);
  const WaitBudget& budget = ThreadWaitBudget();
  if (budget.active && budget.deadline > 0 && budget.deadline < end) end = budget.deadline;
  return end;
}

namespace {

std::string Peer(const std::string& address, int port) {
  return address + " (UDP port " + std::to_string(port) + ")";
}

bool Fail(std::string* why, const std::string& text) {
  if (why) *why = text;
  return false;
}

}  // namespace

bool UdpExchange(const std::string& address, int port, const std::vector<uint8_t>& request, int ms, int maxBytes,
                 UdpReplyCheck check, void* value, std::vector<uint8_t>* reply, std::string* why,
                 bool* waitedOut) {
  if (waitedOut) *waitedOut = false;
  if (!reply || port < 1 || port > 65535 || request.empty() || maxBytes < 1)
    return Fail(why, "Not asked: the port " + std::to_string(port) + " is outside 1-65535 or the request is empty");
  addrinfo hints{};
  hints.ai_family = AF_UNSPEC;
  hints.ai_socktype = SOCK_DGRAM;
  hints.ai_flags = AI_NUMERICHOST | AI_NUMERICSERV;
  addrinfo* res = nullptr;
  if (getaddrinfo(address.c_str(), std::to_string(port).c_str(), &hints, &res) != 0 || !res)
    return Fail(why, "Not asked: " + address + " is not a numeric address");
  COwnedFd fd(socket(res->ai_family, SOCK_DGRAM | SOCK_CLOEXEC, 0));
  const bool connected = fd.Valid() && connect(fd.Get(), res->ai_addr, res->ai_addrlen) == 0;
  const int connectErr = errno;
  freeaddrinfo(res);
  if (!connected)
    return Fail(why, "Not asked: no socket to " + Peer(address, port) + " (" + strerror(connectErr) + ")");
  SocketsInitOnce();
  if (send(fd.Get(), request.data(), request.size(), MSG_NOSIGNAL) != static_cast<ssize_t>(request.size()))
    return Fail(why, "Not asked: the request to " + Peer(address, port) + " could not be sent (" + strerror(errno) +
                         ")");
  const int64_t deadline = UdpWaitEnd(static_cast<int64_t>(MonotonicMs()) + (ms > 0 ? ms : 1));
  std::vector<uint8_t> buf(static_cast<size_t>(maxBytes));
  int refused = 0;
  for (;;) {
    const int64_t left = deadline - static_cast<int64_t>(MonotonicMs());
    if (left <= 0) {
      if (waitedOut) *waitedOut = true;
      if (refused > 0)
        return Fail(why, "No answer from " + Peer(address, port) + " within the time-out of " + std::to_string(ms) +
                             " ms: only " + std::to_string(refused) + " datagram(s) that are not the answer came back");
      return Fail(why, "No answer from " + Peer(address, port) + " within the time-out of " + std::to_string(ms) +
                           " ms");
    }
    errno = 0;
    const int n = RecvTimeout(fd.Get(), buf.data(), maxBytes, static_cast<int>(left), deadline);
    if (n < 0) {
      // An ICMP port-unreachable on a connected socket: nobody listens.
      if (WaitWasStopped()) return Fail(why, "Not finished: the wait for " + Peer(address, port) + " was stopped");
      if (errno == ECONNREFUSED)
        return Fail(why, "Refused: nothing listens on " + Peer(address, port) + " (ICMP port unreachable)");
      continue;
    }
    if (n > 0 && (!check || check(buf.data(), n, value))) {
      reply->assign(buf.begin(), buf.begin() + n);
      return true;
    }
    ++refused;
  }
}
