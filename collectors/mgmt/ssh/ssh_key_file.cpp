// A key file of ssh_keys/, opened without following a link and read whole.
#include "collectors/mgmt/ssh/ssh_key_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <climits>

#include "service/config/sealed_value.h"
#include "service/datahome/data_home.h"

namespace {

constexpr off_t kKeyFileMax = 64 * 1024;

std::string KeysFolder() {
  char home[PATH_MAX] = {0};
  DataHomeGet(home, sizeof home);
  if (!home[0]) return {};
  return DataHomeJoin(home, "ssh_keys");
}

}  // namespace

std::string SshReadKeyFile(const std::string& name, std::string* why) {
  if (name.empty() || name.find('/') != std::string::npos || name[0] == '.') {
    *why = "The keyfile setting must be a plain file name in the data home's ssh_keys folder.";
    return {};
  }
  const std::string folder = KeysFolder();
  if (folder.empty()) {
    *why = "The data home is not known, so no key file can be read.";
    return {};
  }
  const std::string path = folder + "/" + name;
  const int fd = open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC);
  if (fd < 0) {
    *why = errno == ELOOP ? "The key file " + name + " in ssh_keys is a symbolic link, which is not followed."
                          : "The key file " + name + " is not in the data home's ssh_keys folder.";
    return {};
  }
  struct stat st {};
  std::string key;
  if (fstat(fd, &st) != 0 || !S_ISREG(st.st_mode) || st.st_size > kKeyFileMax) {
    *why = "The key file " + name + " is not a regular file of at most 64 KiB.";
  } else {
    key.resize(static_cast<size_t>(st.st_size));
    if (read(fd, key.data(), key.size()) != static_cast<ssize_t>(key.size())) {
      WipeString(&key);
      key.clear();
      *why = "The key file " + name + " could not be read.";
    }
  }
  close(fd);
  return key;
}
