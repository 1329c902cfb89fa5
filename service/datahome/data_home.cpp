// The process's data home: the first resolution kept, the probe's data home
// and the folders made for them. One lock guards the resolution state and
// is held only to read or store it.
#include "service/datahome/data_home.h"

#include <sys/stat.h>

#include <cstring>
#include <mutex>

#include "platform/files/common_data_folder.h"

namespace {

struct Resolution {
  std::mutex lock;
  nv_data_home_state_t state;
};

Resolution& Res() {
  static Resolution r;
  return r;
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
  const nv_data_home_state_t found = FindDataHome(true);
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

char* InstallerDefaultDataHome(char* buffer) { return CopyOut(buffer, kDataHomeMax + 1, InstallerDefaultFolder()); }

bool IsInstallerDefaultDataHome(const char* path) { return PathsEqual(path, InstallerDefaultFolder().c_str()); }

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

