// Lists this process's connected sockets through /proc/self/fd and shuts one.
#include "platform/net/peer_socket.h"

#include <arpa/inet.h>
#include <dirent.h>
#include <netinet/in.h>
#include <sys/socket.h>

#include <algorithm>
#include <cstdlib>

namespace {

int PortOf(const sockaddr_storage& a) {
  if (a.ss_family == AF_INET) return ntohs(reinterpret_cast<const sockaddr_in&>(a).sin_port);
  if (a.ss_family == AF_INET6) return ntohs(reinterpret_cast<const sockaddr_in6&>(a).sin6_port);
  return -1;
}

std::string AddressText(const sockaddr_storage& a) {
  char buf[INET6_ADDRSTRLEN] = {};
  if (a.ss_family == AF_INET) {
    inet_ntop(AF_INET, &reinterpret_cast<const sockaddr_in&>(a).sin_addr, buf, sizeof buf);
  } else if (a.ss_family == AF_INET6) {
    inet_ntop(AF_INET6, &reinterpret_cast<const sockaddr_in6&>(a).sin6_addr, buf, sizeof buf);
  }
  return buf;
}

struct CDirCloser {
  DIR* dir;
  ~CDirCloser() {
    if (dir) closedir(dir);
  }
};

}  // namespace

std::vector<nv_peer_socket_t> AcceptedSockets(const std::vector<int>& ports) {
  std::vector<nv_peer_socket_t> found;
  CDirCloser fds{opendir("/proc/self/fd")};
  if (!fds.dir) return found;
  const int own = dirfd(fds.dir);
  while (dirent* e = readdir(fds.dir)) {
    if (e->d_name[0] < '0' || e->d_name[0] > '9') continue;
    const int fd = atoi(e->d_name);
    if (fd == own) continue;
    sockaddr_storage local{}, peer{};
    socklen_t ll = sizeof local, pl = sizeof peer;
    if (getsockname(fd, reinterpret_cast<sockaddr*>(&local), &ll) != 0) continue;
    if (std::find(ports.begin(), ports.end(), PortOf(local)) == ports.end()) continue;
    if (getpeername(fd, reinterpret_cast<sockaddr*>(&peer), &pl) != 0) continue;  // a listener
    found.push_back(nv_peer_socket_t{fd, AddressText(peer)});
  }
  return found;
}

int ShutdownPeerSocket(const nv_peer_socket_t& socket) {
  // The connection listed may have ended since and its descriptor number
  // gone to a new connection: only a socket still connected to the listed
  // peer is shut.
  sockaddr_storage peer{};
  socklen_t pl = sizeof peer;
  if (getpeername(socket.fd, reinterpret_cast<sockaddr*>(&peer), &pl) != 0 || AddressText(peer) != socket.peer) {
    return -1;
  }
  return shutdown(socket.fd, SHUT_RDWR) == 0 ? 0 : -1;
}
