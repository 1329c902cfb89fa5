// CEventFd: a manual-reset event on an eventfd. Once set it stays readable
// for poll until Reset, so any number of waiters see it. Stands in for the
// unnamed events of the service (the stop event, the watchdog's disarm).
// Not a counter or a queue: setting it twice is the same as once.
#pragma once

class CEventFd {
 public:
  CEventFd() = default;
  ~CEventFd();
  CEventFd(const CEventFd&) = delete;
  CEventFd& operator=(const CEventFd&) = delete;

  // Creates the eventfd when it does not exist yet; 0 or -1.
  int Create();
  bool Valid() const { return fd_ >= 0; }
  int Fd() const { return fd_; }

  void Set();
  void Reset();
  bool IsSet() const;
  // Waits at most timeoutMs (-1: without end); true when the event is set.
  bool Wait(int timeoutMs) const;

 private:
  int fd_ = -1;
};

// Waits for the first of two descriptors to become readable (a descriptor
// below 0 is left out). Returns 0 or 1 for the one that is readable (0 when
// both are), 2 on time-out, -1 when the wait failed.
int WaitFirstReadable(int fd0, int fd1, int timeoutMs);
// The same for up to eight descriptors: the index of the first readable one,
// count on time-out, -1 when the wait failed.
int WaitAnyReadable(const int* fds, int count, int timeoutMs);
