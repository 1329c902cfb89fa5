// Ports on 127.0.0.1 for the peers a test starts, which bind them a moment
// after they are picked. A port the kernel hands out for port 0 can be taken
// in between by another test (its own pick, or the local end of an outgoing
// connection), so these come from above the kernel's range for outgoing
// connections, and each is held by a lock on a file of its own under
// /tmp/nv-test-ports until the process ends, so that no other test process
// is given it meanwhile (a process alone in a network namespace of its own
// may name another folder in NV_TEST_PORTS_DIR). Each is free for TCP and
// UDP when it is handed out.
#pragma once

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <sys/file.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <mutex>
#include <random>
#include <string>

namespace nvtest {

// True when a socket of the type can bind 127.0.0.1:port now.
inline bool LoopbackPortBindable(int type, int port) {
  const int fd = socket(AF_INET, type | SOCK_CLOEXEC, 0);
  if (fd < 0) return false;
  const sockaddr_in at{AF_INET, htons(static_cast<uint16_t>(port)), {htonl(INADDR_LOOPBACK)}, {}};
  const bool ok = bind(fd, reinterpret_cast<const sockaddr*>(&at), sizeof at) == 0;
  close(fd);
  return ok;
}

// True when a TCP connection to 127.0.0.1:port completes at once (something
// listens there).
inline bool LoopbackPortAccepts(int port) {
  const int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return false;
  const sockaddr_in to{AF_INET, htons(static_cast<uint16_t>(port)), {htonl(INADDR_LOOPBACK)}, {}};
  const bool ok = connect(fd, reinterpret_cast<const sockaddr*>(&to), sizeof to) == 0;
  close(fd);
  return ok;
}

// A reserved port, or 0 when none could be found.
inline int ReserveLoopbackPort() {
  static std::mutex lock;
  const std::lock_guard<std::mutex> hold(lock);
  // the ports above the range outgoing connections take theirs from, when
  // that leaves enough of them; else those of the upper quarter
  int low = 49152, high = 65535;
  {
    std::ifstream range("/proc/sys/net/ipv4/ip_local_port_range");
    int from = 0, to = 0;
    if (range >> from >> to && to < 64535) low = to + 1;
  }
  const char* named = getenv("NV_TEST_PORTS_DIR");
  const char* dir = named && *named ? named : "/tmp/nv-test-ports";
  mkdir(dir, 01777);
  chmod(dir, 01777);
  std::random_device seed;
  std::mt19937 pick(seed());
  std::uniform_int_distribution<int> port(low, high);
  for (int attempt = 0; attempt < 4000; ++attempt) {
    const int p = port(pick);
    const std::string file = std::string(dir) + "/" + std::to_string(p);
    const int fd = open(file.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0666);
    if (fd < 0) continue;
    if (flock(fd, LOCK_EX | LOCK_NB) != 0) {
      close(fd);
      continue;
    }
    if (LoopbackPortBindable(SOCK_STREAM, p) && LoopbackPortBindable(SOCK_DGRAM, p)) return p;  // fd stays open
    close(fd);
  }
  return 0;
}

}  // namespace nvtest
