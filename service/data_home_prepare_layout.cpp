// Computation of the preparation's path record (see data_home_prepare_layout.h).
#include "service/data_home_prepare_layout.h"

#include <algorithm>

#include "service/safe_files.h"

nv_home_layout_t ComputePrepareLayout(const std::string& dataHome, const std::string& programFolder) {
  nv_home_layout_t l;
  l.programFolder = programFolder;
  l.oldMibLocal = JoinPath(programFolder, "mib-local");
  l.oldMibLocalDb = JoinPath(programFolder, "miblocal.db");
  l.mibDefaultDb = JoinPath(programFolder, "mibdefault.db");
  l.dataHome = dataHome;
  std::string keyFile;
  if (!dataHome.empty()) {
    l.dataFolder = JoinPath(dataHome, "data");
    l.mibFolder = JoinPath(dataHome, "mibs");
    l.mibLocal = JoinPath(l.mibFolder, "mib-local");
    l.mibLocalDb = JoinPath(l.mibFolder, "miblocal.db");
    keyFile = JoinPath(l.dataFolder, "dat.bin");
    size_t longest = std::max({keyFile.size() + 25, l.mibLocal.size() + 10, l.mibLocalDb.size() + 10});
    l.valid = longest < static_cast<size_t>(kLayoutPathLimit);
  }
  if (l.valid) {
    l.keyFile = keyFile;
    l.mibLocalInUse = l.mibLocal;
    l.mibLocalDbInUse = l.mibLocalDb;
  } else {
    l.mibLocalInUse = l.oldMibLocal;
    l.mibLocalDbInUse = l.oldMibLocalDb;
    l.mibBesideProgram = true;
  }
  return l;
}
