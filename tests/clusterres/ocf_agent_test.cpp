// The agent as Pacemaker's own checker sees it: ocf-tester runs every
// action (meta-data checked by xmllint against the OCF DTD) with its
// default parameters against the real norvand on HTTPS, which the agent
// starts as a console run. Everything runs inside
// "unshare -m -n" with loopback up and a tmpfs on /dev/shm, so the cluster
// semaphore and the status mapping are the namespace's own.
#include "platform/host/service_manager.h"
#include "tests/clusterres/cluster_fixture.h"

namespace nvtest {
namespace {

using OcfAgentTest = ClusterFixture;

TEST_F(OcfAgentTest, OcfTesterPassesEveryAction) {
  if (!Installed("/usr/sbin/ocf-tester")) GTEST_SKIP() << "ocf-tester (resource-agents) is not installed";
  if (geteuid() != 0) GTEST_SKIP() << "mount namespaces need root";
  WriteHttpsConfig();
  // The default parameters: the monitor connects to the HTTPS port the
  // service publishes, right after the start returned.
  const std::string out = RunInNamespace("ocf-tester -v -n nv \"$AGENT\" 2>&1");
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
}

// A healthcheckport that is no port is a configuration fault.
TEST_F(OcfAgentTest, ValidateAllRefusesABadPort) {
  if (geteuid() != 0) GTEST_SKIP() << "mount namespaces need root";
  const std::string out = RunInNamespace(
      "OCF_RESKEY_healthcheckport=65536 \"$AGENT\" validate-all; echo rc=$?; "
      "OCF_RESKEY_healthcheckport=8080 \"$AGENT\" validate-all; echo rc=$?; \"$AGENT\" promote; echo rc=$?");
  EXPECT_NE(std::string::npos, out.find("rc=6\nrc=0\nrc=3\n")) << out;
}

}  // namespace
}  // namespace nvtest
