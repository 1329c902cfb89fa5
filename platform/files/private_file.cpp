// Private folders and files (see private_file.h).
#include "platform/files/private_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

namespace {

std::string Because(const std::string& what, const std::string& path, int error) {
  return what + " " + path + ": " + strerror(error);
}

}  // namespace

int EnsurePrivateFolder(const std::string& folder, std::string* reason) {
  if (folder.empty()) {
    if (reason) *reason = "no folder";
    return -1;
  }
  if (mkdir(folder.c_str(), 0700) != 0 && errno != EEXIST) {
    if (reason) *reason = Because("cannot create", folder, errno);
    return -1;
  }
  int fd = open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
  if (fd < 0) {
    if (reason) *reason = Because("cannot open", folder, errno);
    return -1;
  }
  struct stat st{};
  int rc = 0;
  if (fstat(fd, &st) != 0 || ((st.st_mode & 07777) != 0700 && fchmod(fd, 0700) != 0)) {
    if (reason) *reason = Because("cannot make private", folder, errno);
    rc = -1;
  }
  close(fd);
  return rc;
}

int WritePrivateFile(const std::string& path, const void* data, size_t size, std::string* reason) {
  std::string temp = path + ".tmp-" + std::to_string(getpid());
  unlink(temp.c_str());
  int fd = open(temp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
  if (fd < 0) {
    if (reason) *reason = Because("cannot create", temp, errno);
    return -1;
  }
  int error = 0;
  if (fchmod(fd, 0600) != 0) error = errno;
  const char* p = static_cast<const char*>(data);
  size_t left = size;
  while (!error && left > 0) {
    ssize_t n = write(fd, p, left);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) {
      error = n < 0 ? errno : EIO;
      break;
    }
    p += n;
    left -= static_cast<size_t>(n);
  }
  if (!error && fsync(fd) != 0) error = errno;
  if (close(fd) != 0 && !error) error = errno;
  if (!error && rename(temp.c_str(), path.c_str()) != 0) error = errno;
  if (error) {
    unlink(temp.c_str());
    if (reason) *reason = Because("cannot write", path, error);
    return -1;
  }
  std::string folder = path.substr(0, path.find_last_of('/') == std::string::npos ? 0 : path.find_last_of('/'));
  int dir = open(folder.empty() ? "." : folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (dir >= 0) {
    fsync(dir);
    close(dir);
  }
  return 0;
}
