// A peer host for discovery tests: a network namespace of its own held by a
// child process, joined to the calling thread's namespace by a veth pair,
// with commands run there through nsenter. Used from inside
// RunInPrivateNetns, so nothing reaches the machine's own network; the peer
// goes with the child when the object ends.
#pragma once

#include <sched.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <thread>

class CPeerNetns {
 public:
  CPeerNetns() {
    int ready[2];
    if (pipe(ready) != 0) return;
    pid_ = fork();
    if (pid_ == 0) {
      char ok = unshare(CLONE_NEWNET) == 0 ? 1 : 0;
      if (write(ready[1], &ok, 1) != 1) _exit(1);
      for (;;) pause();
    }
    close(ready[1]);
    char ok = 0;
    if (pid_ > 0 && read(ready[0], &ok, 1) == 1 && ok == 1) started_ = true;
    close(ready[0]);
  }
  ~CPeerNetns() {
    if (pid_ > 0) {
      kill(pid_, SIGKILL);
      waitpid(pid_, nullptr, 0);
    }
  }
  CPeerNetns(const CPeerNetns&) = delete;
  CPeerNetns& operator=(const CPeerNetns&) = delete;

  bool Started() const { return started_; }
  pid_t Pid() const { return pid_; }
  // Runs a shell command in the peer's namespace; true on exit status 0.
  bool Run(const std::string& command) const { return system(Wrap(command).c_str()) == 0; }
  // The first line the command prints in the peer's namespace.
  std::string Output(const std::string& command) const { return FirstLine(Wrap(command)); }
  static std::string FirstLine(const std::string& command) {
    std::string out;
    FILE* p = popen(command.c_str(), "r");
    if (!p) return out;
    char buf[512] = {0};
    if (fgets(buf, sizeof buf, p)) out = buf;
    pclose(p);
    while (!out.empty() && (out.back() == '\n' || out.back() == ' ')) out.pop_back();
    return out;
  }
  // Waits (bounded, 20 s) until the shell condition holds here.
  static bool WaitFor(const std::string& condition) {
    for (int i = 0; i < 200; ++i) {
      if (system(condition.c_str()) == 0) return true;
      std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
    return false;
  }
  std::string Wrap(const std::string& command) const {
    std::string quoted;
    for (char c : command) quoted += c == '\'' ? std::string("'\\''") : std::string(1, c);
    return "nsenter -t " + std::to_string(pid_) + " -n sh -c '" + quoted + "'";
  }

 private:
  pid_t pid_ = -1;
  bool started_ = false;
};
