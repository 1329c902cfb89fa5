// Reading a data-home key file: one open, judged on the descriptor.
#include "platform/files/data_home_key_file.h"
#include "platform/files/owned_fd.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>

std::string DataHomeKeyFolder() {
  const char* etc = getenv("NORVANE_ETC");
  std::string root = etc && *etc ? etc : "/etc";
  while (root.size() > 1 && root.back() == '/') root.pop_back();
  if (root == "/") root.clear();
  return root + "/norvane";
}

int DataHomeKeyFileRead(bool legacy, size_t size, std::string* text) {
  text->clear();
  std::string path = DataHomeKeyFolder() + (legacy ? "/AppDataPath" : "/monitor/AppDataPath");
  COwnedFd fd(open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK));
  if (fd.Get() < 0) return kKeyFileAbsent;
  struct stat st;
  if (fstat(fd.Get(), &st) != 0) return kKeyFileAbsent;
  if (!S_ISREG(st.st_mode)) return kKeyFileNotText;
  // The key file decides where secrets live, so only root (or the account
  // that runs this program) may be able to change it.
  if ((st.st_uid != 0 && st.st_uid != geteuid()) || (st.st_mode & (S_IWGRP | S_IWOTH)) != 0)
    return kKeyFileUntrusted;
  std::string got(size + 2, '\0');
  size_t n = 0;
  while (n < got.size()) {
    ssize_t r = read(fd.Get(), got.data() + n, got.size() - n);
    if (r < 0 && errno == EINTR) continue;
    if (r < 0) return kKeyFileAbsent;
    if (r == 0) break;
    n += static_cast<size_t>(r);
  }
  got.resize(n);
  if (!got.empty() && got.back() == '\n') got.pop_back();
  if (got.find_first_of(std::string("\n\r\0", 3)) != std::string::npos) return kKeyFileNotText;
  if (got.empty()) return kKeyFileEmpty;
  if (size == 0 || got.size() >= size - 1) return kKeyFileTooLong;
  *text = got;
  return kKeyFileUsable;
}
