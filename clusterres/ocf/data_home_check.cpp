// The data home check before a start and at each monitor.
#include "clusterres/ocf/data_home_check.h"

#include <strings.h>

#include <climits>
#include <cstdlib>
#include <fstream>
#include <sstream>

#include "platform/files/data_home_key_file.h"
#include "platform/files/folder_write_check.h"
#include "platform/files/volume_root.h"

namespace {

constexpr int kOcfErrInstalledCode = 5;
constexpr int kOcfErrConfiguredCode = 6;
// Pacemaker keeps this much of an exit reason.
constexpr size_t kExitReasonMax = 128;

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

// Fills the refusal; the reason cut to what Pacemaker keeps, at a UTF-8
// boundary.
int Refusal(nv_data_home_refusal_t* r, int code, std::string reason, std::string sentence) {
  if (reason.size() > kExitReasonMax) {
    size_t n = kExitReasonMax;
    while (n > 0 && (static_cast<unsigned char>(reason[n]) & 0xC0) == 0x80) --n;
    reason.resize(n);
  }
  r->reason = std::move(reason);
  r->sentence = std::move(sentence);
  return code;
}

std::string KeyFile() { return DataHomeKeyFolder() + "/monitor/AppDataPath"; }

}  // namespace

int ReadDataHomeParameters(const char* dataMount, const char* localDataHome, std::string* mount, bool* local,
                           nv_data_home_refusal_t* refusal) {
  *mount = dataMount ? dataMount : "";
  *local = false;
  if (localDataHome && *localDataHome) {
    const int b = OcfBoolean(localDataHome);
    if (b < 0)
      return Refusal(refusal, kOcfErrConfiguredCode, "set localdatahome to true or false (it is \"" +
                                                        std::string(localDataHome) + "\")",
                     "localdatahome must be true or false (it is \"" + std::string(localDataHome) + "\")");
    *local = b == 1;
  }
  if (!mount->empty()) {
    if ((*mount)[0] != '/')
      return Refusal(refusal, kOcfErrConfiguredCode,
                     "set datamount to the full path of a mount point (it is \"" + *mount + "\")",
                     "datamount must be the full path of a mount point (it is \"" + *mount + "\")");
    if (mount->size() > 1 && mount->back() == '/') mount->pop_back();
    if (*mount == "/")
      return Refusal(refusal, kOcfErrConfiguredCode,
                     "set datamount to the shared file system's mount point: / is each node's own",
                     "datamount names the root file system, which is each node's own: name the mount point of the "
                     "cluster's shared file system");
  }
  if (mount->empty() && !*local)
    return Refusal(refusal, kOcfErrConfiguredCode,
                   "set datamount to the shared file system's mount point, or localdatahome=true for a data home "
                   "per node",
                   "neither datamount nor localdatahome is set: set datamount to the mount point of the cluster's "
                   "shared file system that holds the data home, or localdatahome=true if each node is meant to "
                   "keep a data home of its own");
  return 0;
}

int DataHomeVerdict(const std::string& mount, bool local, const nv_data_home_state_t& found,
                    std::string_view mountinfo, const std::string& realHome, const std::string& realMount,
                    nv_data_home_refusal_t* refusal) {
  if (local) return 0;
  if (!found.resolved || found.home.empty())
    return Refusal(refusal, kOcfErrInstalledCode,
                   "write the data home's folder on " + mount + " into " + KeyFile() +
                       " on this node: no data home found",
                   "the data home could not be found on this node (see the key file " + KeyFile() +
                       "): it must lie on the cluster file system " + mount);
  if (MountPointInMountInfo(mountinfo, realMount) != realMount)
    return Refusal(refusal, kOcfErrInstalledCode,
                   "start the Filesystem resource of " + mount + " first, in the same group: not mounted on this node",
                   "the cluster file system " + mount +
                       " (datamount) is not mounted on this node: the Filesystem resource that mounts it must run "
                       "first, in the same group");
  const std::string holder = MountPointInMountInfo(mountinfo, realHome);
  if (holder == realMount) return 0;
  std::string sentence = "the data home " + found.home + " is on " +
                         (holder.empty() ? std::string("no known mount") : holder) +
                         ", not on the cluster file system " + mount +
                         " (datamount): its series, events, certificate and credential key would stay on this node";
  std::string reason;
  if (found.source == kDataHomeDefaultKept) {
    reason = "configure the service once with " + found.otherFolder + " as its data home: this node keeps " +
             found.home;
    sentence += "; the key file names " + found.otherFolder +
                ", which holds no norvand.cnf, so norvand keeps the earlier data home: configure the service once "
                "with that folder as its data home";
  } else if (found.source == kDataHomeDefault) {
    reason = "write the data home's folder on " + mount + " into " + KeyFile() + " on this node: it uses " +
             found.home;
    sentence += "; write the data home's folder on " + mount + " into the key file " + KeyFile();
  } else {
    reason = "name a folder on " + mount + " in " + KeyFile() + " on this node: " + found.home + " is not on it";
  }
  return Refusal(refusal, kOcfErrInstalledCode, reason, sentence);
}

int DataHomeWritable(const std::string& home, const std::string& mount, nv_data_home_refusal_t* refusal) {
  const std::string why = FolderWriteFault(home);
  if (why.empty()) return 0;
  const std::string where = mount.empty() ? home : mount;
  const bool readOnly = why == "its file system is mounted read-only";
  return Refusal(refusal, kOcfErrInstalledCode,
                 readOnly ? "repair and remount " + where + " on this node: it is read-only"
                          : "repair " + where + " on this node: the data home takes no write",
                 "the data home " + home + " takes no writes on this node: " + why +
                     " (an I/O error makes ext4 turn read-only); nothing the service keeps can be stored, so it "
                     "cannot run here");
}

int CheckDataHomeOnNode(const std::string& mount, bool local, nv_data_home_refusal_t* refusal) {
  if (local) return 0;
  const nv_data_home_state_t found = FindDataHome(false);
  std::ifstream in("/proc/self/mountinfo");
  std::stringstream table;
  if (in.is_open()) table << in.rdbuf();
  if (!in.is_open() || table.str().empty())
    return Refusal(refusal, kOcfErrInstalledCode, "check /proc on this node: its mount table cannot be read",
                   "the mount table /proc/self/mountinfo cannot be read");
  if (const int code = DataHomeVerdict(mount, local, found, table.str(),
                                       found.home.empty() ? "" : RealPathOr(found.home), RealPathOr(mount), refusal))
    return code;
  return DataHomeWritable(found.home, mount, refusal);
}
