// One timed TCP connect and the words for its failure.
#include "platform/net/tcp_reach.h"

#include <fcntl.h>
#include <netdb.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

namespace {

std::string Words(int err, int port, int timeoutMs) {
  switch (err) {
    case ECONNREFUSED: return "connection refused (nothing listens on port " + std::to_string(port) + ")";
    case ETIMEDOUT: return "no answer within " + std::to_string((timeoutMs + 999) / 1000) + " s";
    case EHOSTUNREACH: return "no route to the host";
    case ENETUNREACH: return "the network is unreachable";
    default: return strerror(err);
  }
}

}  // namespace

std::string TcpReachFailure(const std::string& host, int port, int timeoutMs, int* errOut) {
  int ignored = 0;
  int& result = errOut ? *errOut : ignored;
  result = -1;
  addrinfo hints{};
  hints.ai_socktype = SOCK_STREAM;
  hints.ai_flags = AI_NUMERICSERV;
  addrinfo* found = nullptr;
  const std::string service = std::to_string(port);
  if (port < 1 || port > 65535) return "port " + service + " is not a port";
  if (getaddrinfo(host.c_str(), service.c_str(), &hints, &found) != 0 || found == nullptr)
    return "the name " + host + " could not be resolved";
  const int fd = socket(found->ai_family, found->ai_socktype | SOCK_NONBLOCK | SOCK_CLOEXEC, found->ai_protocol);
  if (fd < 0) {
    const int err = errno;
    freeaddrinfo(found);
    result = err;
    return strerror(err);
  }
  int err = 0;
  if (connect(fd, found->ai_addr, found->ai_addrlen) != 0) {
    err = errno;
    if (err == EINPROGRESS) {
      pollfd p{fd, POLLOUT, 0};
      int r;
      while ((r = poll(&p, 1, timeoutMs)) < 0 && errno == EINTR) {
      }
      socklen_t len = sizeof err;
      if (r == 0)
        err = ETIMEDOUT;
      else if (r < 0 || getsockopt(fd, SOL_SOCKET, SO_ERROR, &err, &len) != 0)
        err = errno;
    }
  }
  close(fd);
  freeaddrinfo(found);
  result = err;
  return err == 0 ? "" : Words(err, port, timeoutMs);
}
