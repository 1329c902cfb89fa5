// Notify datagrams over a connected Unix datagram socket.
#include "platform/host/service_notify.h"

#include <cerrno>
#include <cstddef>
#include <cstdlib>
#include <cstring>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

CServiceNotifier::~CServiceNotifier() {
  if (fd_ >= 0) close(fd_);
}

int CServiceNotifier::OpenFromEnvironment(std::string* reason) {
  const char* addr = getenv("NOTIFY_SOCKET");
  if (!addr || !*addr) {
    if (reason) *reason = "NOTIFY_SOCKET is not set";
    return -1;
  }
  return Open(addr, reason);
}

int CServiceNotifier::Open(const char* address, std::string* reason) {
  struct sockaddr_un sa;
  memset(&sa, 0, sizeof sa);
  sa.sun_family = AF_UNIX;
  size_t n = strlen(address);
  if ((address[0] != '/' && address[0] != '@') || n < 2 || n >= sizeof sa.sun_path) {
    if (reason) *reason = std::string("the notify address '") + address + "' is not a usable socket path";
    return -1;
  }
  memcpy(sa.sun_path, address, n);
  if (address[0] == '@') sa.sun_path[0] = 0;  // abstract name: no terminator counts
  socklen_t len = static_cast<socklen_t>(offsetof(struct sockaddr_un, sun_path) + n);
  int fd = socket(AF_UNIX, SOCK_DGRAM | SOCK_CLOEXEC, 0);
  if (fd < 0) {
    if (reason) *reason = std::string("no notify socket: ") + strerror(errno);
    return -1;
  }
  if (connect(fd, reinterpret_cast<struct sockaddr*>(&sa), len) != 0) {
    if (reason) *reason = std::string("the notify socket ") + address + " cannot be reached: " + strerror(errno);
    close(fd);
    return -1;
  }
  if (fd_ >= 0) close(fd_);
  fd_ = fd;
  return 0;
}

int CServiceNotifier::Send(const std::string& text) const {
  if (fd_ < 0) return -1;
  ssize_t r;
  do {
    r = send(fd_, text.data(), text.size(), MSG_NOSIGNAL);
  } while (r < 0 && errno == EINTR);
  return r == static_cast<ssize_t>(text.size()) ? 0 : -1;
}
