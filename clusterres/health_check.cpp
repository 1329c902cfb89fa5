// The two health checks: LooksAlive (the service runs) and IsAlive (it
// runs and its HTTPS console accepts TCP connections on 127.0.0.1), with
// the port from the resource's parameters, the status mapping or 8443.
#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "clusterres/resource_entry.h"
#include "clusterres/resource_host.h"
#include "platform/process/shared_memory.h"

namespace {

// The status mapping's HTTPS port; false when it is not published.
bool MappingPort(uint32_t* port) {
  CSharedMemory m;
  std::string why;
  if (m.OpenReadOnly(ClusterResHost().mappingName.c_str(), 12, &why) != 0) return false;
  uint32_t words[2];
  memcpy(words, m.Data(), sizeof words);
  if (words[0] < 8) return false;
  *port = words[1];
  return true;
}

// Owner of the probe's socket.
class CProbeSocket {
 public:
  CProbeSocket() : fd_(socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0)) {}
  ~CProbeSocket() {
    if (fd_ >= 0) close(fd_);
  }
  CProbeSocket(const CProbeSocket&) = delete;
  CProbeSocket& operator=(const CProbeSocket&) = delete;
  int Fd() const { return fd_; }

 private:
  int fd_;
};

}  // namespace

bool ProbeLocalPort(uint32_t port) {
  CProbeSocket s;
  if (s.Fd() < 0) return false;
  sockaddr_in to{};
  to.sin_family = AF_INET;
  to.sin_port = htons(static_cast<uint16_t>(port));
  to.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  if (connect(s.Fd(), reinterpret_cast<sockaddr*>(&to), sizeof to) == 0) return true;
  if (errno != EINPROGRESS) return false;
  pollfd p{s.Fd(), POLLOUT, 0};
  int r;
  while ((r = poll(&p, 1, 2000)) < 0 && errno == EINTR) {
  }
  if (r != 1 || !(p.revents & POLLOUT)) return false;
  int err = -1;
  socklen_t len = sizeof err;
  return getsockopt(s.Fd(), SOL_SOCKET, SO_ERROR, &err, &len) == 0 && err == 0;
}

bool LooksAliveCheck(ResourceEntry* e) {
  nv_service_state_t st;
  nv_service_error_t why;
  // A failed query gives the benefit of the doubt: IsAlive decides.
  if (e->service->Query(&st, &why) != 0) return true;
  return st.state == kServiceRunning;
}

bool IsAliveCheck(ResourceEntry* e) {
  const char* name = kClusterServiceName;
  nv_service_state_t st;
  nv_service_error_t why;
  if (e->service->Query(&st, &why) != 0 || st.state != kServiceRunning) {
    const uint32_t code = why.code != 0 ? why.code : kServiceErrorNotActive;
    ResLogSU(e->resourceHandle, LOG_ERROR, "CheckIsAlive: Verification of the '%1!s!' service failed. Error: %2!u!.\n",
             name, code);
    return false;
  }
  uint32_t port = 8443;
  if (e->parameters.hasHealthCheckPort)
    port = e->parameters.healthCheckPort;
  else
    MappingPort(&port);
  // Port 0: the console runs without HTTPS, there is nothing to connect to.
  if (port < 1 || port > 65535) return true;
  if (ProbeLocalPort(port)) return true;
  ResLogSU(e->resourceHandle, LOG_ERROR,
           "CheckIsAlive: '%1!s!' is RUNNING but its HTTPS UI port %2!u! is not accepting connections; treating the "
           "resource as failed.\n",
           name, port);
  return false;
}
