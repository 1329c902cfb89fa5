// The tried machine-wide lock over flock(2).
#include "platform/process/lock_file.h"

#include <cerrno>
#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

CLockFile::~CLockFile() { Unlock(); }

int CLockFile::TryLock(const char* path) {
  Unlock();
  int fd = open(path, O_RDWR | O_CREAT | O_NOFOLLOW | O_CLOEXEC, 0600);
  if (fd < 0) return -1;
  while (flock(fd, LOCK_EX | LOCK_NB) != 0) {
    if (errno == EINTR) continue;
    int err = errno;
    close(fd);
    return err == EWOULDBLOCK ? 0 : -1;
  }
  fd_ = fd;
  return 1;
}

void CLockFile::Unlock() {
  if (fd_ < 0) return;
  close(fd_);  // closing the only descriptor drops the flock
  fd_ = -1;
}
