// Data-home resolution and the small path rules it uses. One lock guards the
// resolution state and is held only to read or store it.
#include "service/datahome/data_home.h"

#include <sys/stat.h>

#include <cerrno>
#include <cstring>
#include <mutex>

#include "platform/files/common_data_folder.h"
#include "platform/files/data_home_key_file.h"

namespace {

constexpr size_t kConfigPathMax = 421;

struct Resolution {
  std::mutex lock;
  nv_data_home_state_t state;
};

Resolution& Res() {
  static Resolution r;
  return r;
}

std::string InstallerDefault() {
  std::string common;
  if (CommonDataFolder(&common, false) != 0) return "";
  std::string d = common + "/norvane/monitor";
  return d.size() <= kDataHomeMax ? d : "";
}

char* CopyOut(char* buffer, int size, const std::string& text) {
  if (size <= 0 || !buffer) return buffer;
  if (!text.empty() && text.size() < static_cast<size_t>(size)) {
    memcpy(buffer, text.c_str(), text.size() + 1);
  } else {
    buffer[0] = 0;
  }
  return buffer;
}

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

void ResolveInto(nv_data_home_state_t& s) {
  s = nv_data_home_state_t{};
  const std::string d = InstallerDefault();

  std::string m, l;
  s.monitorCode = ReadKeyFile(false, &m);
  s.legacyCode = ReadKeyFile(true, &l);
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
    return;
  }

  std::string common;
  if (CommonDataFolder(&common, true) != 0) return;
  std::string top = common + "/norvane", home = top + "/monitor";
  if (home.size() > kDataHomeMax) return;
  if (!IsFolder(top)) mkdir(top.c_str(), 0755);
  if (!IsFolder(home)) mkdir(home.c_str(), 0755);
  s.source = kDataHomeDefault;
  s.home = home;
  s.resolved = true;
}

}  // namespace

// Readers copy under the lock; the resolution itself (key files, probes for
// norvand.cnf, folder creation) runs outside it, and the first result stored
// wins.
void DataHomeResolve() {
  Resolution& r = Res();
  {
    std::lock_guard guard(r.lock);
    if (r.state.resolved) return;
  }
  nv_data_home_state_t found;
  ResolveInto(found);
  std::lock_guard guard(r.lock);
  if (!r.state.resolved) r.state = found;
}

char* DataHomeGet(char* buffer, int size) {
  DataHomeResolve();
  Resolution& r = Res();
  std::lock_guard guard(r.lock);
  return CopyOut(buffer, size, r.state.home);
}

nv_data_home_state_t DataHomeState() {
  DataHomeResolve();
  Resolution& r = Res();
  std::lock_guard guard(r.lock);
  return r.state;
}

void DataHomeResetForTest() {
  Resolution& r = Res();
  std::lock_guard guard(r.lock);
  r.state = nv_data_home_state_t{};
}

char* ProbeDataHome(char* buffer, int size, bool create) {
  static const char kFixed[] = "/var/lib/norvaneprobe";
  std::string common;
  if (CommonDataFolder(&common, create) != 0) {
    if (size > static_cast<int>(sizeof kFixed) - 1) return CopyOut(buffer, size, kFixed);
    return CopyOut(buffer, size, "");
  }
  std::string home = common + "/norvaneprobe";
  if (create) mkdir(home.c_str(), 0755);
  return CopyOut(buffer, size, home.size() <= kDataHomeMax ? home : "");
}

char* ProbeDataHomeCreate(char* buffer, int size) {
  if (!buffer) return buffer;
  return ProbeDataHome(buffer, size, true);
}

char* InstallerDefaultDataHome(char* buffer) { return CopyOut(buffer, kDataHomeMax + 1, InstallerDefault()); }

bool IsInstallerDefaultDataHome(const char* path) { return PathsEqual(path, InstallerDefault().c_str()); }

char* EnsureDataHome(char* buffer) {
  DataHomeGet(buffer, kDataHomeMax + 1);
  if (!buffer[0]) strcpy(buffer, "Monitor");
  if (IsInstallerDefaultDataHome(buffer))
    CreateFolderChain(buffer);
  else
    mkdir(buffer, 0755);
  return buffer;
}

void CreateFolderChain(const char* path) {
  if (!path || path[0] != '/' || strlen(path) > kDataHomeMax) return;
  std::string p(path);
  for (size_t at = p.find('/', 1); at != std::string::npos; at = p.find('/', at + 1))
    mkdir(p.substr(0, at).c_str(), 0755);
  mkdir(p.c_str(), 0755);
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
