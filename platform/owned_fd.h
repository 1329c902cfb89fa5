// COwnedFd: the owner of one file descriptor, closed when the owner goes.
#pragma once

#include <unistd.h>

class COwnedFd {
 public:
  explicit COwnedFd(int fd = -1) : fd_(fd) {}
  ~COwnedFd() { Close(); }
  COwnedFd(const COwnedFd&) = delete;
  COwnedFd& operator=(const COwnedFd&) = delete;

  int Get() const { return fd_; }
  // Closes now; returns close's result (0 when nothing was open).
  int Close() {
    int r = fd_ >= 0 ? close(fd_) : 0;
    fd_ = -1;
    return r;
  }
  void Reset(int fd) {
    Close();
    fd_ = fd;
  }

 private:
  int fd_;
};
