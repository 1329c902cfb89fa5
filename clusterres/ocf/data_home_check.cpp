// The data home check before a start.
#include "clusterres/ocf/data_home_check.h"

#include <strings.h>

#include <climits>
#include <cstdlib>
#include <fstream>
#include <sstream>

#include "platform/files/data_home_key_file.h"
#include "platform/files/volume_root.h"

namespace {

constexpr int kOcfErrInstalledCode = 5;
constexpr int kOcfErrConfiguredCode = 6;

// An OCF boolean: 1 true, 0 false, -1 neither.
int OcfBoolean(const char* v) {
  for (const char* t : {"true", "yes", "on", "1"})
    if (strcasecmp(v, t) == 0) return 1;
  for (const char* f : {"false", "no", "off", "0"})
    if (strcasecmp(v, f) == 0) return 0;
  return -1;
}

std::string RealPathOr(const std::string& path) {
  char real[PATH_MAX];
  return realpath(path.c_str(), real) ? std::string(real) : path;
}

}  // namespace

int ReadDataHomeParameters(const char* dataMount, const char* localDataHome, std::string* mount, bool* local,
                           std::string* sentence) {
  *mount = dataMount ? dataMount : "";
  *local = false;
  if (localDataHome && *localDataHome) {
    const int b = OcfBoolean(localDataHome);
    if (b < 0) {
      *sentence = "localdatahome must be true or false (it is \"" + std::string(localDataHome) + "\")";
      return kOcfErrConfiguredCode;
    }
    *local = b == 1;
  }
  if (!mount->empty()) {
    if ((*mount)[0] != '/') {
      *sentence = "datamount must be the full path of a mount point (it is \"" + *mount + "\")";
      return kOcfErrConfiguredCode;
    }
    if (mount->size() > 1 && mount->back() == '/') mount->pop_back();
    if (*mount == "/") {
      *sentence = "datamount names the root file system, which is each node's own: name the mount point of the "
                  "cluster's shared file system";
      return kOcfErrConfiguredCode;
    }
  }
  if (mount->empty() && !*local) {
    *sentence = "neither datamount nor localdatahome is set: set datamount to the mount point of the cluster's "
                "shared file system that holds the data home, or localdatahome=true if each node is meant to keep a "
                "data home of its own";
    return kOcfErrConfiguredCode;
  }
  return 0;
}

int DataHomeVerdict(const std::string& mount, bool local, const nv_data_home_state_t& found,
                    std::string_view mountinfo, const std::string& realHome, const std::string& realMount,
                    std::string* sentence) {
  if (local) return 0;
  if (!found.resolved || found.home.empty()) {
    *sentence = "the data home could not be found (see the key file " + DataHomeKeyFolder() +
                "/monitor/AppDataPath): it must lie on the cluster file system " + mount;
    return kOcfErrConfiguredCode;
  }
  if (MountPointInMountInfo(mountinfo, realMount) != realMount) {
    *sentence = "the cluster file system " + mount +
                " (datamount) is not mounted on this node: the Filesystem resource that mounts it must run first, "
                "in the same group";
    return kOcfErrInstalledCode;
  }
  const std::string holder = MountPointInMountInfo(mountinfo, realHome);
  if (holder == realMount) return 0;
  *sentence = "the data home " + found.home + " is on " + (holder.empty() ? std::string("no known mount") : holder) +
              ", not on the cluster file system " + mount +
              " (datamount): its series, events, certificate and credential key would stay on this node";
  if (found.source == kDataHomeDefaultKept)
    *sentence += "; the key file names " + found.otherFolder +
                 ", which holds no norvand.cnf, so norvand keeps the earlier data home: configure the service once "
                 "with that folder as its data home";
  else if (found.source == kDataHomeDefault)
    *sentence += "; write the data home's folder on " + mount + " into the key file " + DataHomeKeyFolder() +
                 "/monitor/AppDataPath";
  return kOcfErrConfiguredCode;
}

int CheckDataHomeForStart(const std::string& mount, bool local, std::string* sentence) {
  if (local) return 0;
  const nv_data_home_state_t found = FindDataHome(false);
  std::ifstream in("/proc/self/mountinfo");
  std::stringstream table;
  if (in.is_open()) table << in.rdbuf();
  if (!in.is_open() || table.str().empty()) {
    *sentence = "the mount table /proc/self/mountinfo cannot be read";
    return kOcfErrInstalledCode;
  }
  return DataHomeVerdict(mount, local, found, table.str(), found.home.empty() ? "" : RealPathOr(found.home),
                         RealPathOr(mount), sentence);
}
