// Closing of COwnedFd, kept here so that the header needs no system header.
#include "platform/owned_fd.h"

#include <unistd.h>

void COwnedFd::Reset(int fd) {
  if (fd_ >= 0) ::close(fd_);
  fd_ = fd;
}
