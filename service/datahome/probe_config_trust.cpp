// Trust check of the probe configuration and its folder, on descriptors.
#include "service/datahome/probe_config_trust.h"

#include <fcntl.h>
#include <sys/stat.h>

#include <cerrno>
#include <cstring>

#include "platform/files/owned_fd.h"
#include "service/datahome/trust.h"

namespace {

bool Judge(int fd, const std::string& path, bool folder, std::string* reason) {
  struct stat st;
  if (fd < 0 || fstat(fd, &st) != 0) {
    int err = errno;
    *reason = path + " could not be examined (error " + std::to_string(err) + ", " + strerror(err) +
              "; links are not followed)";
    return false;
  }
  if (folder ? !S_ISDIR(st.st_mode) : !S_ISREG(st.st_mode)) {
    *reason = path + (folder ? " is not a plain folder" : " is not a plain file");
    return false;
  }
  std::string why;
  if (JudgeHandleSecurity(fd, &why) != 0) {
    *reason = path + ": " + why;
    return false;
  }
  return true;
}

}  // namespace

bool ProbeConfigTrusted(const std::string& folder, const std::string& file, std::string* reason) {
  reason->clear();
  COwnedFd dir(open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
  if (!Judge(dir.Get(), folder, true, reason)) return false;
  size_t slash = file.rfind('/');
  std::string name = slash == std::string::npos ? file : file.substr(slash + 1);
  COwnedFd fd(openat(dir.Get(), name.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC));
  return Judge(fd.Get(), file, false, reason);
}
