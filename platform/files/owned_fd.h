// COwnedFd: the owner of one file descriptor, closed when the owner goes.
// Not a wrapper for any I/O: callers use Get() with the system calls.
#pragma once

#include <unistd.h>

class COwnedFd {
 public:
  explicit COwnedFd(int fd = -1) : fd_(fd) {}
  ~COwnedFd() { Close(); }
  COwnedFd(const COwnedFd&) = delete;
  COwnedFd& operator=(const COwnedFd&) = delete;
  COwnedFd(COwnedFd&& other) noexcept : fd_(other.Release()) {}
  COwnedFd& operator=(COwnedFd&& other) noexcept {
    if (this != &other) Reset(other.Release());
    return *this;
  }

  int Get() const { return fd_; }
  bool Valid() const { return fd_ >= 0; }
  // Closes now; returns close's result (0 when nothing was open).
  int Close() {
    int r = fd_ >= 0 ? close(fd_) : 0;
    fd_ = -1;
    return r;
  }
  // Closes what is held and takes fd (none by default).
  void Reset(int fd = -1) {
    Close();
    fd_ = fd;
  }
  // Gives the descriptor up without closing it.
  int Release() {
    int fd = fd_;
    fd_ = -1;
    return fd;
  }

 private:
  int fd_;
};
