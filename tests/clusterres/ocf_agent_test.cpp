// The agent as Pacemaker's own checker sees it: ocf-tester runs every
// action (meta-data checked by xmllint against the OCF DTD) against the real
// norvand on HTTPS, which the agent starts as a console run, with the data
// home on a mount of its own named by datamount (as a cluster's shared file
// system would be); a start is refused, with its exit reason and before
// anything runs, for a data home off that file system. Everything runs
// inside "unshare -m -n" with loopback up and a tmpfs on /dev/shm, so the
// cluster semaphore and the status mapping are the namespace's own.
#include <sys/stat.h>

#include <regex>

#include "platform/host/service_manager.h"
#include "tests/clusterres/cluster_fixture.h"

namespace nvtest {
namespace {

using OcfAgentTest = ClusterFixture;

TEST_F(OcfAgentTest, OcfTesterPassesEveryAction) {
  if (!Installed("/usr/sbin/ocf-tester")) GTEST_SKIP() << "ocf-tester (resource-agents) is not installed";
  if (geteuid() != 0) GTEST_SKIP() << "mount namespaces need root";
  WriteHttpsConfig();
  // The monitor connects to the HTTPS port the service publishes, right
  // after the start returned. The data home is a mount point of its own.
  const std::string home = Quote(home_.string());
  const std::string out = RunInNamespace("mount --bind " + home + " " + home + " && ocf-tester -v -n nv -o datamount=" +
                                         home + " \"$AGENT\" 2>&1");
  EXPECT_NE(std::string::npos, out.find("passed all tests")) << out;
  EXPECT_EQ(std::string::npos, out.find("should return 0")) << out;
  // The start marked the node for the service, and the stop ended it.
  EXPECT_NE(std::string::npos,
            Log().find("[cluster] the Norvane cluster resource was detected on this node: the service runs as a "
                       "failover-cluster resource"))
      << Log();
  EXPECT_FALSE(std::filesystem::exists(run_ / "norvandclres.instance"));
  nv_console_run_t run;
  ASSERT_TRUE(ReadConsoleRunRecord(run_.string(), &run));
  EXPECT_EQ(0u, ProcessStartTime(run.pid));
  // The console run's output goes nowhere: the first administrator's
  // password was written once to a file only root reads.
  const std::filesystem::path once = home_ / "first-admin-password.txt";
  struct stat st;
  ASSERT_EQ(0, stat(once.c_str(), &st)) << Log();
  EXPECT_EQ(0600u, st.st_mode & 0777u);
  EXPECT_TRUE(std::regex_search(Slurp(once), std::regex("^Console administrator created: user name admin, password "
                                                        "[A-Za-z0-9]{20}\n")))
      << Slurp(once);
  EXPECT_NE(std::string::npos, Log().find("its password was written once to " + once.string() +
                                          " (readable by root only): sign in, change it and delete that file"))
      << Log();
}

// A start with the data home on the node's own disk: refused with the
// reason, and nothing started; so is one whose cluster file system is not
// mounted. localdatahome=true says that such a data home is meant.
TEST_F(OcfAgentTest, AStartIsRefusedForADataHomeOffTheClusterFileSystem) {
  if (geteuid() != 0) GTEST_SKIP() << "mount namespaces need root";
  WriteHttpsConfig();
  const std::string home = Quote(home_.string());
  const std::string out = RunInNamespace(
      "export OCF_RESOURCE_INSTANCE=nv; exec 2>&1; \"$AGENT\" start; echo rc=$?; OCF_RESKEY_datamount=" + home +
      " \"$AGENT\" start; echo rc=$?; OCF_RESKEY_datamount=/ \"$AGENT\" validate-all; echo rc=$?; "
      "OCF_RESKEY_localdatahome=true \"$AGENT\" validate-all; echo rc=$?");
  // The exit reason begins with the remedy; the whole sentence follows in
  // the executor's log (and syslog). A parameter fault is every node's (6),
  // a mount one node's (5).
  EXPECT_NE(std::string::npos,
            out.find("ocf-exit-reason:set datamount to the shared file system's mount point, or localdatahome=true "
                     "for a data home per node\nnorvandclres: neither datamount nor localdatahome is set: set "
                     "datamount to the mount point of the cluster's shared file system that holds the data home, or "
                     "localdatahome=true if each node is meant to keep a data home of its own\nrc=6\n"))
      << out;
  const std::string reason = "start the Filesystem resource of " + home_.string() +
                             " first, in the same group: not mounted on this node";
  EXPECT_NE(std::string::npos, out.find("ocf-exit-reason:" + reason.substr(0, 128) + "\nnorvandclres: the cluster "
                                        "file system " + home_.string() +
                                        " (datamount) is not mounted on this node: the Filesystem resource that "
                                        "mounts it must run first, in the same group\nrc=5\n"))
      << out;
  EXPECT_NE(std::string::npos, out.find("datamount names the root file system")) << out;
  EXPECT_NE(std::string::npos, out.find("\nrc=6\nrc=0\n")) << out;
  nv_console_run_t run;
  EXPECT_FALSE(ReadConsoleRunRecord(run_.string(), &run)) << "norvand was started";
}

// A healthcheckport that is no port is a configuration fault.
TEST_F(OcfAgentTest, ValidateAllRefusesABadPort) {
  if (geteuid() != 0) GTEST_SKIP() << "mount namespaces need root";
  const std::string out = RunInNamespace(
      "export OCF_RESKEY_localdatahome=1; OCF_RESKEY_healthcheckport=65536 \"$AGENT\" validate-all; echo rc=$?; "
      "OCF_RESKEY_healthcheckport=8080 \"$AGENT\" validate-all; echo rc=$?; \"$AGENT\" promote; echo rc=$?");
  EXPECT_NE(std::string::npos, out.find("rc=6\nrc=0\nrc=3\n")) << out;
}

}  // namespace
}  // namespace nvtest
