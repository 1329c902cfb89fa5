// Helpers of the infrastructure-method tests: a peer namespace joined to
// the test's own namespace by a veth pair with one address at each end,
// and daemons started there (or here) whose process ids are kept so that
// each is ended with the test. Every wait is bounded.
#pragma once

#include <signal.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <string>
#include <thread>
#include <vector>

#include "tests/service/peer_netns.h"

class CInfraPeer {
 public:
  // ours/theirs: link names; net: the first three octets ("10.80.0").
  CInfraPeer(const std::string& ours, const std::string& theirs, const std::string& net)
      : ours_(ours), theirs_(theirs), net_(net) {}
  ~CInfraPeer() {
    for (pid_t pid : daemons_) kill(pid, SIGTERM);
    for (pid_t pid : daemons_) {
      for (int i = 0; i < 50 && kill(pid, 0) == 0; ++i) std::this_thread::sleep_for(std::chrono::milliseconds(100));
      kill(pid, SIGKILL);
    }
  }
  bool Up(std::string* why) {
    if (!peer_.Started()) return Fail(why, "the peer namespace did not start");
    const std::string pid = std::to_string(peer_.Pid());
    if (system(("ip link add " + ours_ + " type veth peer name " + theirs_ + " netns " + pid).c_str()) != 0)
      return Fail(why, "no veth pair");
    if (system(("ip addr add " + net_ + ".1/24 dev " + ours_ + " && ip link set " + ours_ + " up").c_str()) != 0)
      return Fail(why, "our end did not come up");
    if (!peer_.Run("ip link set lo up && ip addr add " + net_ + ".9/24 dev " + theirs_ + " && ip link set " + theirs_ +
                   " up"))
      return Fail(why, "the peer's end did not come up");
    if (!CPeerNetns::WaitFor("ip link show " + ours_ + " | grep -q 'state UP'") ||
        !CPeerNetns::WaitFor(peer_.Wrap("ip link show " + theirs_ + " | grep -q 'state UP'")))
      return Fail(why, "no carrier");
    return true;
  }
  const CPeerNetns& Peer() const { return peer_; }
  std::string PeerAddress() const { return net_ + ".9"; }
  std::string OurAddress() const { return net_ + ".1"; }
  // Starts a foreground daemon in the peer's namespace (or here); its
  // output goes to log. False when no process id came back.
  bool StartThere(const std::string& command, const std::string& log) {
    return Keep(peer_.Output(command + " >" + log + " 2>&1 </dev/null & echo $!"));
  }
  bool StartHere(const std::string& command, const std::string& log) {
    return Keep(CPeerNetns::FirstLine("sh -c '" + command + " >" + log + " 2>&1 </dev/null & echo $!'"));
  }

 private:
  bool Keep(const std::string& pid) {
    const long value = atol(pid.c_str());
    if (value <= 1) return false;
    daemons_.push_back(static_cast<pid_t>(value));
    return true;
  }
  static bool Fail(std::string* why, const std::string& text) {
    *why = text;
    return false;
  }
  CPeerNetns peer_;
  std::string ours_, theirs_, net_;
  std::vector<pid_t> daemons_;
};
