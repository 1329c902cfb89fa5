// Finds an accepted TCP socket of this process by its addresses (through the
// descriptor list in /proc/self/fd) and shuts it down in both directions.
#include "platform/peer_socket.h"

#include <arpa/inet.h>
#include <dirent.h>
#include <netinet/in.h>
#include <sys/socket.h>

#include <cstdlib>
#include <cstring>

namespace {

int PortOf(const sockaddr_storage& a) {
  if (a.ss_family == AF_INET) return ntohs(reinterpret_cast<const sockaddr_in&>(a).sin_port);
  if (a.ss_family == AF_INET6) return ntohs(reinterpret_cast<const sockaddr_in6&>(a).sin6_port);
  return -1;
}

bool AddressIs(const sockaddr_storage& a, const char* text) {
  char buf[INET6_ADDRSTRLEN] = {};
  if (a.ss_family == AF_INET) {
    inet_ntop(AF_INET, &reinterpret_cast<const sockaddr_in&>(a).sin_addr, buf, sizeof buf);
  } else if (a.ss_family == AF_INET6) {
    inet_ntop(AF_INET6, &reinterpret_cast<const sockaddr_in6&>(a).sin6_addr, buf, sizeof buf);
  } else {
    return false;
  }
  return strcmp(buf, text) == 0;
}

struct CDirCloser {
  DIR* dir;
  ~CDirCloser() {
    if (dir) closedir(dir);
  }
};

}  // namespace

int ShutdownPeerConnection(int localPort, const char* peerAddress, int peerPort) {
  if (!peerAddress || !*peerAddress) return -1;
  CDirCloser fds{opendir("/proc/self/fd")};
  if (!fds.dir) return -1;
  const int own = dirfd(fds.dir);
  while (dirent* e = readdir(fds.dir)) {
    if (e->d_name[0] < '0' || e->d_name[0] > '9') continue;
    const int fd = atoi(e->d_name);
    if (fd == own) continue;
    sockaddr_storage peer{}, local{};
    socklen_t pl = sizeof peer, ll = sizeof local;
    if (getpeername(fd, reinterpret_cast<sockaddr*>(&peer), &pl) != 0) continue;
    if (PortOf(peer) != peerPort || !AddressIs(peer, peerAddress)) continue;
    if (getsockname(fd, reinterpret_cast<sockaddr*>(&local), &ll) != 0 || PortOf(local) != localPort) continue;
    shutdown(fd, SHUT_RDWR);
    return 0;
  }
  return -1;
}
