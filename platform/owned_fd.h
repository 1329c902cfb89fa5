// COwnedFd: the owner of one file descriptor; closes it when it goes out of
// scope. Not a wrapper for any I/O: callers use Get() with the system calls.
#pragma once

class COwnedFd {
 public:
  COwnedFd() = default;
  explicit COwnedFd(int fd) : fd_(fd) {}
  ~COwnedFd() { Reset(); }
  COwnedFd(const COwnedFd&) = delete;
  COwnedFd& operator=(const COwnedFd&) = delete;
  COwnedFd(COwnedFd&& other) noexcept : fd_(other.Release()) {}
  COwnedFd& operator=(COwnedFd&& other) noexcept {
    if (this != &other) {
      Reset();
      fd_ = other.Release();
    }
    return *this;
  }

  int Get() const { return fd_; }
  bool Valid() const { return fd_ >= 0; }
  int Release() {
    int fd = fd_;
    fd_ = -1;
    return fd;
  }
  void Reset(int fd = -1);

 private:
  int fd_ = -1;
};
