// Derivation of the data-home layout and the process-wide published copy.
#include "service/datahome/data_home_layout.h"

#include <algorithm>
#include <mutex>

#include "platform/process/program_path.h"
#include "service/datahome/data_home.h"

namespace {

constexpr size_t kPathLimit = 248;
constexpr size_t kProgramPathMax = 259;

struct Published {
  std::mutex lock;
  bool set = false;
  DataHomeLayout layout;
};

Published& Pub() {
  static Published p;
  return p;
}

}  // namespace

bool DataHomeLayout::Compute(const std::string& dataHome, const std::string& programFolder, DataHomeLayout* l) {
  *l = DataHomeLayout{};
  l->dataHome = dataHome;
  l->programFolder = programFolder;
  l->programMibLocalFolder = DataHomeJoin(programFolder, "mib-local");
  l->programMibLocalStore = DataHomeJoin(programFolder, "miblocal.db");
  l->programMibDefaultStore = DataHomeJoin(programFolder, "mibdefault.db");
  std::string keyFile;
  if (!dataHome.empty()) {
    l->dataFolder = DataHomeJoin(dataHome, "data");
    l->mibFolder = DataHomeJoin(dataHome, "mibs");
    l->mibLocalFolder = DataHomeJoin(l->mibFolder, "mib-local");
    l->mibLocalStore = DataHomeJoin(l->mibFolder, "miblocal.db");
    keyFile = DataHomeJoin(l->dataFolder, "dat.bin");
    size_t longest = std::max({keyFile.size() + 25, l->mibLocalFolder.size() + 10, l->mibLocalStore.size() + 10});
    l->valid = longest < kPathLimit;
  }
  if (l->valid) {
    l->keyFile = keyFile;
    l->mibFolderInUse = l->mibLocalFolder;
    l->mibStoreInUse = l->mibLocalStore;
  } else {
    l->mibFolderInUse = l->programMibLocalFolder;
    l->mibStoreInUse = l->programMibLocalStore;
    l->besideProgram = true;
  }
  return l->valid;
}

void DataHomeBaseFolders(std::string* dataHome, std::string* programFolder) {
  char home[kDataHomeMax + 1];
  DataHomeGet(home, sizeof home);
  *dataHome = home;
  ProgramFolder(programFolder, kProgramPathMax);
}

void DataHomeLayout::Resolve() {
  if (DataHomeLayoutPublished(this)) return;
  std::string home, program;
  DataHomeBaseFolders(&home, &program);
  Compute(home, program, this);
  if (valid && PathProbe(mibLocalFolder.c_str()) == 0 &&
      (PathProbe(programMibLocalFolder.c_str()) != 0 || PathProbe(programMibLocalStore.c_str()) != 0)) {
    mibFolderInUse = programMibLocalFolder;
    mibStoreInUse = programMibLocalStore;
    besideProgram = true;
  }
}

void DataHomeLayoutPublish(const DataHomeLayout& layout) {
  Published& p = Pub();
  std::lock_guard guard(p.lock);
  p.layout = layout;
  p.set = true;
}

bool DataHomeLayoutPublished(DataHomeLayout* out) {
  Published& p = Pub();
  std::lock_guard guard(p.lock);
  if (!p.set) return false;
  *out = p.layout;
  return true;
}
