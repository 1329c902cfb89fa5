// The write check of a folder, over statvfs and one probe file.
#include "platform/files/folder_write_check.h"

#include <fcntl.h>
#include <sys/statvfs.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

std::string FolderWriteFault(const std::string& folder) {
  struct statvfs vs;
  if (statvfs(folder.c_str(), &vs) == 0 && (vs.f_flag & ST_RDONLY)) return "its file system is mounted read-only";
  const std::string probe = folder + "/.nv-write-check." + std::to_string(getpid());
  const int fd = open(probe.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_NOFOLLOW | O_CLOEXEC, 0600);
  if (fd < 0) return std::string("a file could not be made in it (") + strerror(errno) + ")";
  const bool wrote = write(fd, "1", 1) == 1;
  const int err = errno;
  close(fd);
  unlink(probe.c_str());
  return wrote ? std::string() : std::string("a file in it could not be written (") + strerror(err) + ")";
}
