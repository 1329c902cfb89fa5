// The scripted WS-Management endpoint of the tests (tests/peers/winrm_peer.py)
// as a child process, in this namespace or (nsenterPid) in a peer's: its
// host description rewritten by the tests, its counts read back.
#pragma once

#include <sys/types.h>

#include <string>

class CWinRmPeer {
 public:
  CWinRmPeer() = default;
  CWinRmPeer(const CWinRmPeer&) = delete;
  CWinRmPeer& operator=(const CWinRmPeer&) = delete;
  ~CWinRmPeer();
  // Waits at most 20 s for its port. bench: answers of stateless requests
  // rendered once per request shape, the counts written at most every 100 ms.
  bool Start(const std::string& config, const std::string& cert, const std::string& key,
             const std::string& address = "127.0.0.1", int port = 0, pid_t nsenterPid = -1, bool bench = false);
  void Stop();
  void SetConfig(const std::string& config);
  // A number of the stats file (-1 when missing) and the whole file.
  int Count(const char* name) const;
  std::string Stats() const;
  int Port() const { return port_; }
  pid_t Pid() const { return pid_; }

 private:
  pid_t pid_ = -1;
  int port_ = 0;
  std::string dir_;
};
