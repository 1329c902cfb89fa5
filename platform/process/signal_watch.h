// CSignalWatch: the stop signals (SIGINT, SIGTERM, SIGHUP) taken out of
// asynchronous delivery and read from a signalfd, so one thread can handle
// them like any other descriptor. Block before any other thread starts: a
// thread created earlier would still receive them the default way.
#pragma once

class CSignalWatch {
 public:
  CSignalWatch() = default;
  ~CSignalWatch();
  CSignalWatch(const CSignalWatch&) = delete;
  CSignalWatch& operator=(const CSignalWatch&) = delete;

  // Blocks the stop signals in the calling thread (and so in every thread it
  // starts later) and opens the signalfd; 0 or -1.
  int Open();
  int Fd() const { return fd_; }
  // Reads one pending signal; its number, or 0 when none is pending.
  int Read();

 private:
  int fd_ = -1;
};

// Ends the process as the default action of SIGINT would (killed by the
// signal), from any thread, even while SIGINT is blocked.
[[noreturn]] void EndProcessBySigint();
