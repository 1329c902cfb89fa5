// The folder and file browser and the account name.
#include "controlpanel/platform/file_browser.h"

#include <pwd.h>
#include <unistd.h>

#include <vector>

std::string PathDirectory(const std::string& path) {
  const size_t slash = path.rfind('/');
  return slash == std::string::npos ? std::string() : path.substr(0, slash);
}

std::string CurrentAccountName() {
  char host[256] = {};
  std::string computer;
  if (gethostname(host, sizeof host - 1) == 0) computer = host;
  std::string user;
  passwd pw;
  passwd* found = nullptr;
  std::vector<char> buf(16384);
  if (getpwuid_r(geteuid(), &pw, buf.data(), buf.size(), &found) == 0 && found != nullptr) user = pw.pw_name;
  if (computer.empty()) return user;
  if (user.empty()) return computer;
  return computer + "\\" + user;
}
