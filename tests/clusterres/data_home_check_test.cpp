// The agent's check of the data home before a start: which parameters read,
// and the verdict for a data home on the cluster file system, on the node's
// own disk, under a file system that is not mounted, and where norvand keeps
// an earlier data home although the key file names the shared one.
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
    const char* read;  // the mount and the flag, or the refusal
  } cases[] = {
      {"/srv/norvane", nullptr, 0, "/srv/norvane 0"},
      {"/srv/norvane/", "false", 0, "/srv/norvane 0"},
      {nullptr, "true", 0, " 1"},
      {"", "YES", 0, " 1"},
      {"/srv/norvane", "on", 0, "/srv/norvane 1"},
      {nullptr, nullptr, 6,
       "neither datamount nor localdatahome is set: set datamount to the mount point of the cluster's shared file "
       "system that holds the data home, or localdatahome=true if each node is meant to keep a data home of its own"},
      {"", "no", 6, "neither datamount nor localdatahome is set: set datamount to the mount point of the cluster's "
                    "shared file system that holds the data home, or localdatahome=true if each node is meant to keep "
                    "a data home of its own"},
      {"srv/norvane", nullptr, 6, "datamount must be the full path of a mount point (it is \"srv/norvane\")"},
      {"/", nullptr, 6, "datamount names the root file system, which is each node's own: name the mount point of the "
                        "cluster's shared file system"},
      {"/srv/norvane", "maybe", 6, "localdatahome must be true or false (it is \"maybe\")"},
  };
  for (const auto& c : cases) {
    std::string mount, sentence;
    bool local = true;
    const int code = ReadDataHomeParameters(c.mount, c.local, &mount, &local, &sentence);
    EXPECT_EQ(c.code, code) << (c.mount ? c.mount : "(none)");
    EXPECT_EQ(c.read, code == 0 ? mount + " " + (local ? "1" : "0") : sentence) << (c.mount ? c.mount : "(none)");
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
  std::string why;
  const nv_data_home_state_t shared = Found("/srv/norvane/monitor", kDataHomeFromMonitorKey);
  EXPECT_EQ(0, DataHomeVerdict("/srv/norvane", false, shared, kMounted, shared.home, "/srv/norvane", &why)) << why;

  EXPECT_EQ(5, DataHomeVerdict("/srv/norvane", false, shared, kNotMounted, shared.home, "/srv/norvane", &why));
  EXPECT_EQ("the cluster file system /srv/norvane (datamount) is not mounted on this node: the Filesystem resource "
            "that mounts it must run first, in the same group",
            why);

  const nv_data_home_state_t local = Found("/var/lib/norvane/monitor", kDataHomeDefault);
  EXPECT_EQ(6, DataHomeVerdict("/srv/norvane", false, local, kMounted, local.home, "/srv/norvane", &why));
  EXPECT_EQ("the data home /var/lib/norvane/monitor is on /, not on the cluster file system /srv/norvane "
            "(datamount): its series, events, certificate and credential key would stay on this node; write the "
            "data home's folder on /srv/norvane into the key file " +
                DataHomeKeyFolder() + "/monitor/AppDataPath",
            why);
  // Intended: every node keeps its own.
  EXPECT_EQ(0, DataHomeVerdict("", true, local, kMounted, local.home, "", &why));

  // Another disk of the node is no cluster file system.
  const nv_data_home_state_t other = Found("/srv/other/monitor", kDataHomeFromMonitorKey);
  EXPECT_EQ(6, DataHomeVerdict("/srv/norvane", false, other, kMounted, other.home, "/srv/norvane", &why));
  EXPECT_EQ(0u, why.find("the data home /srv/other/monitor is on /srv/other, not on the cluster file system")) << why;

  // A symbolic link into the shared file system counts where it leads.
  const nv_data_home_state_t linked = Found("/var/lib/norvane/monitor", kDataHomeDefault);
  EXPECT_EQ(0, DataHomeVerdict("/srv/norvane", false, linked, kMounted, "/srv/norvane/monitor", "/srv/norvane", &why));

  // The key file names the shared folder, but it holds no norvand.cnf yet,
  // so norvand would keep the data home it had.
  nv_data_home_state_t kept = Found("/var/lib/norvane/monitor", kDataHomeDefaultKept);
  kept.otherFolder = "/srv/norvane/monitor";
  EXPECT_EQ(6, DataHomeVerdict("/srv/norvane", false, kept, kMounted, kept.home, "/srv/norvane", &why));
  EXPECT_NE(std::string::npos, why.find("; the key file names /srv/norvane/monitor, which holds no norvand.cnf, so "
                                        "norvand keeps the earlier data home"))
      << why;

  EXPECT_EQ(6, DataHomeVerdict("/srv/norvane", false, nv_data_home_state_t(), kMounted, "", "/srv/norvane", &why));
  EXPECT_EQ(0u, why.find("the data home could not be found")) << why;
}

}  // namespace
