// Opening probes of norvand.cnf and its backup.
#include "service/config/config_file.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <string>

int ConfigFileReadable(const char* path) {
  if (!path || !*path) return 0;
  int fd = open(path, O_RDONLY | O_CLOEXEC | O_NONBLOCK);
  if (fd < 0) return 0;
  close(fd);
  return 1;
}

unsigned ConfigOpenErrorCode(const char* path) {
  int fd = open(path ? path : "", O_RDONLY | O_CLOEXEC | O_NONBLOCK);
  if (fd >= 0) {
    close(fd);
    return EIO;
  }
  return errno ? static_cast<unsigned>(errno) : EIO;
}

bool ConfigBackupExists(const char* path) {
  if (!path || !*path) return false;
  return ConfigFileReadable((std::string(path) + ".bak").c_str()) == 1;
}
