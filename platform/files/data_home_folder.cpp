// The data home's resolution and its path rules.
#include "platform/files/data_home_folder.h"

#include <sys/stat.h>

#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "platform/files/common_data_folder.h"
#include "platform/files/data_home_key_file.h"

namespace data_home_folder {

constexpr size_t kConfigPathMax = 421;

bool IsFolder(const std::string& path) {
  struct stat st;
  return lstat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

// One key file: read it and, when it reads, check that it names a full path.
int ReadKeyFile(bool legacy, std::string* text) {
  int code = DataHomeKeyFileRead(legacy, kDataHomeMax + 1, text);
  if (code == kKeyFileUsable) code = CheckFolderValue(text);
  if (code != kKeyFileUsable) text->clear();
  return code;
}

}  // namespace data_home_folder

using data_home_folder::kConfigPathMax;

std::string InstallerDefaultFolder() {
  std::string common;
  if (CommonDataFolder(&common, false) != 0) return "";
  std::string d = common + "/norvane/monitor";
  return d.size() <= kDataHomeMax ? d : "";
}

nv_data_home_state_t FindDataHome(bool createDefault) {
  nv_data_home_state_t s;
  const std::string d = InstallerDefaultFolder();

  std::string m, l;
  s.monitorCode = data_home_folder::ReadKeyFile(false, &m);
  s.legacyCode = data_home_folder::ReadKeyFile(true, &l);
  const bool mOk = s.monitorCode == 0, lOk = s.legacyCode == 0;
  int source = 0;
  std::string r;
  if (mOk && PathsEqual(m.c_str(), d.c_str()) && lOk && !PathsEqual(l.c_str(), m.c_str())) {
    source = kDataHomeFromLegacyKey;  // the Monitor key file still holds the installer's default
    r = l;
  } else if (mOk) {
    source = kDataHomeFromMonitorKey;
    r = m;
    if (lOk && !PathsEqual(l.c_str(), m.c_str())) s.ignoredLegacy = l;
  } else if (lOk) {
    source = kDataHomeFromLegacyKey;
    r = l;
  }

  if (source != 0) {
    // An existing installation stays where it is when the key file points at
    // a folder that holds no configuration yet. (The root "/" always exists
    // here, so the drive-root check of other platforms falls away.)
    if (!d.empty() && !PathsEqual(r.c_str(), d.c_str()) && ConfigPresentIn(d.c_str()) == 1 &&
        ConfigPresentIn(r.c_str()) == 0) {
      s.otherValue = source == kDataHomeFromMonitorKey ? 1 : 2;
      s.otherFolder = r;
      s.source = kDataHomeDefaultKept;
      s.home = d;
    } else {
      s.source = source;
      s.home = r;
    }
    s.resolved = true;
    return s;
  }

  std::string common;
  if (CommonDataFolder(&common, createDefault) != 0) return s;
  std::string top = common + "/norvane", home = top + "/monitor";
  if (home.size() > kDataHomeMax) return s;
  if (createDefault && !data_home_folder::IsFolder(top)) mkdir(top.c_str(), 0755);
  if (createDefault && !data_home_folder::IsFolder(home)) mkdir(home.c_str(), 0755);
  s.source = kDataHomeDefault;
  s.home = home;
  s.resolved = true;
  return s;
}

int CheckFolderValue(std::string* text) {
  if (text->size() > 1 && text->back() == '/') text->pop_back();
  if (text->empty()) return 5;
  bool share = false;
  return PathRootLength(text->c_str(), &share) == 0 ? 6 : 0;
}

int PathRootLength(const char* path, bool* isShare) {
  if (isShare) *isShare = false;
  return path && path[0] == '/' ? 1 : 0;
}

bool PathsEqual(const char* a, const char* b) {
  if (!a || !b || !*a || !*b) return false;
  size_t la = strlen(a), lb = strlen(b);
  if (la > 1 && a[la - 1] == '/') --la;
  if (lb > 1 && b[lb - 1] == '/') --lb;
  return la == lb && memcmp(a, b, la) == 0;
}

int PathProbe(const char* path) {
  if (!path || !*path) return 0;
  struct stat st;
  if (lstat(path, &st) == 0) return 1;
  return errno == ENOENT || errno == ENOTDIR ? 0 : -1;
}

int ConfigPresentIn(const char* folder) {
  std::string cnf = DataHomeJoin(folder ? folder : "", "norvand.cnf");
  std::string bak = cnf + ".bak";
  if (cnf.size() > kConfigPathMax || bak.size() > kConfigPathMax) return -1;
  int a = PathProbe(cnf.c_str()), b = PathProbe(bak.c_str());
  if (a == 1 || b == 1) return 1;
  return a < 0 || b < 0 ? -1 : 0;
}

std::string DataHomeJoin(const std::string& folder, const char* name) {
  if (folder.empty()) return name;
  if (folder.back() == '/') return folder + name;
  return folder + "/" + name;
}

std::string DataHomeInstanceKey(const std::string& dataHome) {
  std::string home = dataHome;
  if (home.size() > 1 && home.back() == '/') home.pop_back();
  // The fixed path, not the installer's default of this process: a test
  // that moves /var/lib elsewhere gets a key of its own.
  if (home.empty() || home == "/var/lib/norvane/monitor") return "";
  uint64_t h = 14695981039346656037ull;
  for (const unsigned char c : home) {
    h ^= c;
    h *= 1099511628211ull;
  }
  char key[20];
  snprintf(key, sizeof key, "-%016llx", static_cast<unsigned long long>(h));
  return key;
}

std::string RunFolderOf(const std::string& dataHome) {
  const char* r = getenv("NORVANE_RUN");
  if (r && *r) return r;
  return "/run/norvane/monitor" + DataHomeInstanceKey(dataHome);
}
