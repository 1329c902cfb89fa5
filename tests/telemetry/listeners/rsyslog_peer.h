// An rsyslogd of the test's own: a work folder and configuration in a
// temporary folder, started in the foreground and stopped with the object.
#pragma once

#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <fstream>
#include <string>
#include <thread>

namespace listentest {

// True once a UDP socket is bound to the port on this machine.
inline bool UdpPortBound(int port) {
  std::ifstream in("/proc/net/udp");
  std::string line;
  char want[8];
  std::snprintf(want, sizeof want, ":%04X ", port);
  while (std::getline(in, line))
    if (line.find(want) != std::string::npos && line.find(want) < 30) return true;
  return false;
}

class RsyslogPeer {
 public:
  // config: the rsyslog configuration after the work folder line.
  RsyslogPeer(const std::string& folder, const std::string& config) {
    const std::string work = folder + "/rsyslog-work";
    std::filesystem::create_directories(work);
    conf_ = folder + "/rsyslog.conf";
    std::ofstream(conf_) << "global(workDirectory=\"" << work << "\")\n" << config;
    pid_ = fork();
    if (pid_ == 0) {
      const std::string log = folder + "/rsyslog.out";
      freopen(log.c_str(), "w", stdout);
      freopen(log.c_str(), "a", stderr);
      execl("/usr/sbin/rsyslogd", "rsyslogd", "-n", "-iNONE", "-f", conf_.c_str(), static_cast<char*>(nullptr));
      _exit(127);
    }
  }
  ~RsyslogPeer() { Stop(); }
  void Stop() {
    if (pid_ <= 0) return;
    kill(pid_, SIGTERM);
    int status = 0;
    waitpid(pid_, &status, 0);
    pid_ = -1;
  }
  // Waits (up to two minutes) for its UDP input to be bound.
  bool WaitForUdpInput(int port) const {
    const auto until = std::chrono::steady_clock::now() + std::chrono::minutes(2);
    while (std::chrono::steady_clock::now() < until) {
      if (UdpPortBound(port)) return true;
      int status = 0;
      if (waitpid(pid_, &status, WNOHANG) == pid_) return false;
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    return false;
  }

 private:
  std::string conf_;
  pid_t pid_ = -1;
};

}  // namespace listentest
