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

// The data home's file system (ext4 on a loop device) turns read-only under
// the running service, as it does after an I/O error: the next monitor fails the resource with
// the remedy as its exit reason (so the cluster moves it), and the console
// says on its home page and in /api/status that nothing is kept, within one
// monitor interval.
TEST_F(OcfAgentTest, ADataHomeTurnedReadOnlyFailsTheMonitorAndTheConsoleSaysIt) {
  if (geteuid() != 0) GTEST_SKIP() << "mount namespaces need root";
  WriteHttpsConfig();
  const std::string home = Quote(home_.string());
  const std::string curl = "curl -sk --max-time 20 -b \"$W/jar\" -c \"$W/jar\" -H 'Origin: https://127.0.0.1:8443' ";
  const std::string out = RunInNamespace(
      "export OCF_RESOURCE_INSTANCE=nv OCF_RESKEY_datamount=" + home + " W=" + Quote(dir_.string()) +
      "; exec 2>&1; truncate -s 64M \"$W/disk.img\" && mkfs.ext4 -q -F \"$W/disk.img\" && mkdir \"$W/m\" && "
      "mount -o loop \"$W/disk.img\" \"$W/m\" && cp -a " + home + "/. \"$W/m\"/ && umount \"$W/m\" && "
      "mount -o loop,errors=remount-ro \"$W/disk.img\" " + home + " && \"$AGENT\" start; echo start=$?; "
      "\"$AGENT\" monitor; echo monitor=$?; "
      "line=$(head -n1 " + home + "/first-admin-password.txt); "
      "user=$(printf '%s' \"$line\" | sed -n 's/.*user name \\([A-Za-z0-9_]*\\), password.*/\\1/p'); "
      "pass=$(printf '%s' \"$line\" | sed -n 's/.*password \\([A-Za-z0-9]*\\).*/\\1/p'); " +
      curl + "--data \"username=$user&password=$pass\" https://127.0.0.1:8443/api/login >/dev/null; "
      "echo 1 > /sys/fs/ext4/$(basename $(findmnt -n -o SOURCE " + home + "))/trigger_fs_error; "
      "\"$AGENT\" monitor; echo monitor=$?; "
      "i=0; while [ $i -lt 120 ]; do " + curl + "https://127.0.0.1:8443/api/status > \"$W/status\"; "
      "grep -q data_home_fault \"$W/status\" && break; i=$((i + 1)); sleep 0.5; done; "
      "cat \"$W/status\" | head -c 600; echo; " + curl + "https://127.0.0.1:8443/ | grep -o 'data-panel=\"datahome\"[^<]*<[^>]*>[^<]*'; "
      "\"$AGENT\" stop; echo stop=$?");
  EXPECT_NE(std::string::npos, out.find("start=0\n")) << out;
  EXPECT_NE(std::string::npos, out.find("\nmonitor=0\n")) << out;
  EXPECT_NE(std::string::npos, out.find("ocf-exit-reason:repair " + home_.string())) << out;
  EXPECT_NE(std::string::npos, out.find("norvandclres: the data home " + home_.string() + " takes no writes on this "
                                        "node: ")) << out;
  EXPECT_NE(std::string::npos, out.find("\nmonitor=1\n")) << out;
  const std::string fault = "The data home " + home_.string() + " takes no writes: ";
  EXPECT_NE(std::string::npos, out.find("\"data_home_fault\":\"" + fault)) << out;
  EXPECT_NE(std::string::npos, out.find("(Read-only file system). Readings, events and changes kept there are not "
                                        "stored"))
      << out;
  EXPECT_NE(std::string::npos, out.find("data-panel=\"datahome\"><div class=\"nv-banner nv-banner-warn\" "
                                        "role=\"alert\">" + fault))
      << out;
  EXPECT_NE(std::string::npos, out.find("stop=0")) << out;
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
