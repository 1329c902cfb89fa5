// A machine-wide mutex between processes as an flock on a lock file: only
// tried, never waited for. The lock ends with the owner (or the process).
#pragma once

// Owner of one tried lock.
class CLockFile {
 public:
  CLockFile() = default;
  ~CLockFile();
  CLockFile(const CLockFile&) = delete;
  CLockFile& operator=(const CLockFile&) = delete;

  // 1 held, 0 held by another process, -1 the lock file cannot be opened.
  int TryLock(const char* path);
  void Unlock();
  bool Held() const { return fd_ >= 0; }

 private:
  int fd_ = -1;
};
