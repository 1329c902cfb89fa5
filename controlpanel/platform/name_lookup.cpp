// Computer and account names through the C library.
#include "controlpanel/platform/name_lookup.h"

#include <pwd.h>
#include <unistd.h>

#include <vector>

#include "controlpanel/platform/opener.h"

std::string PanelComputerName() {
  char name[256] = {};
  if (gethostname(name, sizeof name - 1) != 0) return "";
  return name;
}

std::string PanelUserName() {
  const long account = OpenerAccount();
  const uid_t uid = account >= 0 ? uid_t(account) : geteuid();
  passwd pw;
  passwd* found = nullptr;
  std::vector<char> buf(16384);
  if (getpwuid_r(uid, &pw, buf.data(), buf.size(), &found) != 0 || found == nullptr) return "";
  return pw.pw_name;
}

std::string PanelAccountText() {
  const std::string computer = PanelComputerName(), user = PanelUserName();
  if (computer.empty()) return user;
  if (user.empty()) return computer;
  return user + " on " + computer;
}
