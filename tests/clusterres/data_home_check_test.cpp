// The agent's check of the data home before a start and at each monitor:
// which parameters read, and the verdict for a data home on the cluster file
// system, on the node's own disk, under a file system that is not mounted,
// and where norvand keeps an earlier data home although the key file names
// the shared one. A fact of one node is code 5 (the cluster may run the
// service elsewhere), a parameter error 6; every exit reason begins with
// its remedy and fits the 128 characters Pacemaker keeps, the whole
// sentence beside it.
#include "clusterres/ocf/data_home_check.h"

#include <gtest/gtest.h>

#include <string>

#include "platform/files/data_home_key_file.h"

namespace {

TEST(DataHomeParameters, OneOfTheTwoMustBeGivenAndEachMustRead) {
  const struct {
    const char* mount;
    const char* local;
    int code;
    const char* read;  // the mount and the flag, or the refusal's sentence
    const char* reason;  // the exit reason
  } cases[] = {
      {"/srv/norvane", nullptr, 0, "/srv/norvane 0", ""},
      {"/srv/norvane/", "false", 0, "/srv/norvane 0", ""},
      {nullptr, "true", 0, " 1", ""},
      {"", "YES", 0, " 1", ""},
      {"/srv/norvane", "on", 0, "/srv/norvane 1", ""},
      {nullptr, nullptr, 6,
       "neither datamount nor localdatahome is set: set datamount to the mount point of the cluster's shared file "
       "system that holds the data home, or localdatahome=true if each node is meant to keep a data home of its own",
       "set datamount to the shared file system's mount point, or localdatahome=true for a data home per node"},
      {"", "no", 6, "neither datamount nor localdatahome is set: set datamount to the mount point of the cluster's "
                    "shared file system that holds the data home, or localdatahome=true if each node is meant to keep "
                    "a data home of its own",
       "set datamount to the shared file system's mount point, or localdatahome=true for a data home per node"},
      {"srv/norvane", nullptr, 6, "datamount must be the full path of a mount point (it is \"srv/norvane\")",
       "set datamount to the full path of a mount point (it is \"srv/norvane\")"},
      {"/", nullptr, 6, "datamount names the root file system, which is each node's own: name the mount point of the "
                        "cluster's shared file system",
       "set datamount to the shared file system's mount point: / is each node's own"},
      {"/srv/norvane", "maybe", 6, "localdatahome must be true or false (it is \"maybe\")",
       "set localdatahome to true or false (it is \"maybe\")"},
  };
  for (const auto& c : cases) {
    std::string mount;
    nv_data_home_refusal_t refusal;
    bool local = true;
    const int code = ReadDataHomeParameters(c.mount, c.local, &mount, &local, &refusal);
    EXPECT_EQ(c.code, code) << (c.mount ? c.mount : "(none)");
    EXPECT_EQ(c.read, code == 0 ? mount + " " + (local ? "1" : "0") : refusal.sentence)
        << (c.mount ? c.mount : "(none)");
    EXPECT_EQ(c.reason, refusal.reason);
    EXPECT_LE(refusal.reason.size(), 128u);
  }
}

// The mount table of a node whose cluster file system is mounted at
// /srv/norvane (and whose /srv/other is a disk of its own).
const char kMounted[] =
    "22 1 8:1 / / rw,relatime shared:1 - ext4 /dev/sda1 rw\n"
    "30 22 147:0 / /srv/norvane rw,relatime shared:9 - ext4 /dev/drbd0 rw\n"
    "31 22 8:17 / /srv/other rw,relatime shared:10 - ext4 /dev/sdb1 rw\n";
const char kNotMounted[] =
    "22 1 8:1 / / rw,relatime shared:1 - ext4 /dev/sda1 rw\n"
    "31 22 8:17 / /srv/other rw,relatime shared:10 - ext4 /dev/sdb1 rw\n";

nv_data_home_state_t Found(const std::string& home, int source) {
  nv_data_home_state_t s;
  s.resolved = true;
  s.home = home;
  s.source = source;
  return s;
}

TEST(DataHomeVerdict, TheDataHomeMustLieOnTheMountedClusterFileSystem) {
  const std::string key = DataHomeKeyFolder() + "/monitor/AppDataPath";
  const nv_data_home_state_t shared = Found("/srv/norvane/monitor", kDataHomeFromMonitorKey);
  const nv_data_home_state_t local = Found("/var/lib/norvane/monitor", kDataHomeDefault);
  const nv_data_home_state_t other = Found("/srv/other/monitor", kDataHomeFromMonitorKey);
  nv_data_home_state_t kept = Found("/var/lib/norvane/monitor", kDataHomeDefaultKept);
  kept.otherFolder = "/srv/norvane/monitor";
  const struct {
    const char* what;
    nv_data_home_state_t found;
    const char* mounts;
    std::string realHome;
    bool local;
    int code;
    std::string reason;
    std::string sentence;  // its beginning
  } cases[] = {
      {"on the shared file system", shared, kMounted, shared.home, false, 0, "", ""},
      {"its file system not mounted", shared, kNotMounted, shared.home, false, 5,
       "start the Filesystem resource of /srv/norvane first, in the same group: not mounted on this node",
       "the cluster file system /srv/norvane (datamount) is not mounted on this node: the Filesystem resource that "
       "mounts it must run first, in the same group"},
      {"on the node's own disk", local, kMounted, local.home, false, 5,
       "write the data home's folder on /srv/norvane into " + key + " on this node: it uses /var/lib/norvane/monitor",
       "the data home /var/lib/norvane/monitor is on /, not on the cluster file system /srv/norvane (datamount): its "
       "series, events, certificate and credential key would stay on this node; write the data home's folder on "
       "/srv/norvane into the key file " + key},
      {"meant to be each node's own", local, kMounted, local.home, true, 0, "", ""},
      {"on another disk of the node", other, kMounted, other.home, false, 5,
       "name a folder on /srv/norvane in " + key + " on this node: /srv/other/monitor is not on it",
       "the data home /srv/other/monitor is on /srv/other, not on the cluster file system"},
      // A symbolic link into the shared file system counts where it leads.
      {"linked into the shared file system", local, kMounted, "/srv/norvane/monitor", false, 0, "", ""},
      // The key file names the shared folder, but it holds no norvand.cnf
      // yet, so norvand would keep the data home it had.
      {"kept from before", kept, kMounted, kept.home, false, 5,
       "configure the service once with /srv/norvane/monitor as its data home: this node keeps /var/lib/norvane/monitor",
       "the data home /var/lib/norvane/monitor is on /, not on the cluster file system /srv/norvane (datamount): its "
       "series, events, certificate and credential key would stay on this node; the key file names "
       "/srv/norvane/monitor, which holds no norvand.cnf, so norvand keeps the earlier data home"},
      {"not found", nv_data_home_state_t(), kMounted, "", false, 5,
       "write the data home's folder on /srv/norvane into " + key + " on this node: no data home found",
       "the data home could not be found on this node (see the key file " + key +
           "): it must lie on the cluster file system /srv/norvane"},
  };
  for (const auto& c : cases) {
    nv_data_home_refusal_t refusal;
    EXPECT_EQ(c.code, DataHomeVerdict(c.local ? "" : "/srv/norvane", c.local, c.found, c.mounts, c.realHome,
                                      "/srv/norvane", &refusal))
        << c.what;
    // What Pacemaker keeps of the reason is the whole of it.
    EXPECT_EQ(c.reason.substr(0, 128), refusal.reason) << c.what;
    EXPECT_EQ(0u, refusal.sentence.find(c.sentence)) << c.what << ": " << refusal.sentence;
  }
}

}  // namespace
