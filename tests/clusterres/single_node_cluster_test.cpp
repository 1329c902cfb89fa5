// The agent in a real cluster: a single-node Pacemaker with Corosync,
// started inside "unshare -m -n" with its state folders bind-mounted from a
// temp folder (tests/clusterres/helpers/single_node_cluster.sh), runs a
// primitive of ocf:norvane:norvandclres (its one node's data home its own,
// as localdatahome says) that starts norvand on HTTPS as a console run in
// that namespace, counts no failure for its first start, finds it stopped
// behind its back, never runs a second primitive of the type beside it, and
// stops it.
#include <dirent.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <regex>

#include "platform/process/console_stop_object.h"
#include "tests/clusterres/cluster_fixture.h"
#include "tests/service/source_tree.h"

namespace nvtest {
namespace {

class SingleNodeClusterTest : public ClusterFixture {
 protected:
  void SetUp() override {
    ClusterFixture::SetUp();
    work_ = dir_ / "cluster";
    std::filesystem::create_directories(work_);
    // Traversable by the cluster's own account.
    std::filesystem::permissions(dir_, std::filesystem::perms::owner_all | std::filesystem::perms::others_exec |
                                           std::filesystem::perms::group_exec);
  }

  void TearDown() override {
    if (holder_ > 0) {
      // pacemakerd stops what still runs and ends; whatever is left in the
      // namespace after a minute is killed.
      kill(holder_, SIGTERM);
      bool ended = false;
      for (int i = 0; i < 600 && !ended; ++i) {
        ended = waitpid(holder_, nullptr, WNOHANG) == holder_;
        if (!ended) SleepMs(100);
      }
      KillNamespaceRest();
      if (!ended) {
        kill(holder_, SIGKILL);
        waitpid(holder_, nullptr, 0);
      }
    }
    ClusterFixture::TearDown();
  }

  // SIGKILL to the processes still in the cluster's network namespace.
  void KillNamespaceRest() {
    if (netns_.empty()) return;
    DIR* d = opendir("/proc");
    if (!d) return;
    while (dirent* e = readdir(d)) {
      const long pid = strtol(e->d_name, nullptr, 10);
      if (pid <= 0) continue;
      char link[256] = {};
      const std::string p = "/proc/" + std::to_string(pid) + "/ns/net";
      if (readlink(p.c_str(), link, sizeof link - 1) > 0 && netns_ == link) kill(static_cast<pid_t>(pid), SIGKILL);
    }
    closedir(d);
  }

  void StartCluster() {
    const std::string out = (work_ / "holder.out").string();
    holder_ = fork();
    ASSERT_GE(holder_, 0);
    if (holder_ == 0) {
      setenv("NORVANE_ETC", (dir_ / "etc").c_str(), 1);
      setenv("NORVANE_VARLIB", (dir_ / "varlib").c_str(), 1);
      setenv("NORVANE_STATUS_MAPPING", mapping_.c_str(), 1);
      setenv("NORVANE_RUN", run_.c_str(), 1);
      unsetenv("NORVANE_SYSTEMCTL");
      unsetenv("NOTIFY_SOCKET");
      if (!freopen(out.c_str(), "w", stdout)) _exit(126);
      dup2(fileno(stdout), STDERR_FILENO);
      const std::string script = nvtest::SourceFile("tests/clusterres/helpers/single_node_cluster.sh");
      execlp("unshare", "unshare", "-m", "-n", "--propagation", "private", script.c_str(), work_.c_str(),
             NV_CLUSTER_AGENT, static_cast<char*>(nullptr));
      _exit(127);
    }
    char link[256] = {};
    for (int i = 0; i < 100 && netns_.empty(); ++i) {
      SleepMs(50);
      const std::string p = "/proc/" + std::to_string(holder_) + "/ns/net";
      char self[256] = {};
      if (readlink(p.c_str(), link, sizeof link - 1) > 0 && readlink("/proc/self/ns/net", self, sizeof self - 1) > 0 &&
          std::string(link) != self)
        netns_ = link;
    }
    ASSERT_FALSE(netns_.empty()) << Slurp(out);
  }

  // A command in the cluster's namespaces, with norvand's environment.
  std::string InCluster(const std::string& command) const {
    return Shell("env -u NORVANE_SYSTEMCTL -u NOTIFY_SOCKET " + Environment() + " nsenter -t " +
                 std::to_string(holder_) + " -m -n sh -c " + Quote(command) + " 2>&1");
  }

  // Waits (polling every 500 ms, at most the given seconds) until crm_mon's
  // view matches; false with the last view in *view.
  bool WaitForStatus(const std::string& pattern, int seconds, std::string* view,
                     const std::string& command = "crm_mon -1 -r") {
    const std::regex re(pattern);
    for (int i = 0; i < seconds * 2; ++i) {
      *view = InCluster(command);
      if (std::regex_search(*view, re)) return true;
      SleepMs(500);
    }
    return false;
  }

  long RecordedRun() const {
    nv_console_run_t run;
    if (!ReadConsoleRunRecord(run_.string(), &run) || run.startTime == 0 ||
        ProcessStartTime(run.pid) != run.startTime)
      return 0;
    return run.pid;
  }

  static std::string Primitive(const std::string& id) {
    return "<primitive id=\"" + id + "\" class=\"ocf\" provider=\"norvane\" type=\"norvandclres\">"
           "<instance_attributes id=\"" + id + "-params\"><nvpair id=\"" + id +
           "-local\" name=\"localdatahome\" value=\"true\"/></instance_attributes><operations><op id=\"" + id + "-mon\" name=\"monitor\" interval=\"10s\" timeout=\"20s\"/>"
           "</operations></primitive>";
  }

  std::filesystem::path work_;
  pid_t holder_ = -1;
  std::string netns_;
};

TEST_F(SingleNodeClusterTest, PacemakerRunsTheServiceOnOneNode) {
  if (!Installed("/usr/sbin/pacemakerd") || !Installed("/usr/sbin/corosync"))
    GTEST_SKIP() << "pacemaker and corosync are not installed";
  if (geteuid() != 0) GTEST_SKIP() << "the cluster's mounts need root";
  WriteHttpsConfig();
  StartCluster();
  std::string view;
  ASSERT_TRUE(WaitForStatus("Current DC: node1 ", 90, &view)) << view << Slurp(work_ / "holder.out");
  InCluster("crm_attribute -t crm_config -n stonith-enabled -v false");
  const std::string started = R"(\bnv\s+\(ocf:norvane:norvandclres\):\s+Started node1)";
  EXPECT_EQ("", InCluster("cibadmin -C -o resources -X " + Quote(Primitive("nv"))));
  ASSERT_TRUE(WaitForStatus(started, 60, &view)) << view;
  const long first = RecordedRun();
  ASSERT_GT(first, 0);
  const std::string check = InCluster("crm_resource --force-check -r nv; echo rc=$?");
  EXPECT_NE(std::string::npos, check.find("rc=0")) << check;
  // The first start counted no failure: the monitor that follows the start
  // at once, and the first one of its interval, found the console up.
  std::string ops;
  ASSERT_TRUE(WaitForStatus(R"(nv_monitor_10000 \(node=node1, call=\d+, rc=0)", 60, &ops,
                            "crm_resource --list-operations -r nv"))
      << ops;
  view = InCluster("crm_mon -1 -r");
  const std::string failures = InCluster("crm_failcount --query -r nv -N node1");
  EXPECT_NE(std::string::npos, failures.find("value=0")) << failures << InCluster("crm_mon -1 -r --show-detail");
  EXPECT_EQ(std::string::npos, view.find("Failed Resource Actions")) << view;
  ASSERT_TRUE(WaitForLog("[cluster] the Norvane cluster resource was detected on this node: the service runs as a "
                         "failover-cluster resource"));

  // Stopped behind the cluster's back: the monitor finds it and the
  // cluster starts it again.
  ASSERT_EQ(0, SignalConsoleStopObject(run_.string()));
  bool restarted = false;
  for (int i = 0; i < 120 && !restarted; ++i) {
    SleepMs(500);
    const long now = RecordedRun();
    restarted = now > 0 && now != first && ConsoleStopObjectExists(run_.string());
  }
  ASSERT_TRUE(restarted);
  ASSERT_TRUE(WaitForStatus(R"(nv 10s-interval monitor on node1 returned 'not running')", 60, &view)) << view;
  ASSERT_TRUE(WaitForStatus(started, 60, &view)) << view;

  // A second primitive of the type fails to start and stays stopped.
  const long running = RecordedRun();
  EXPECT_EQ("", InCluster("cibadmin -C -o resources -X " + Quote(Primitive("nv2"))));
  ASSERT_TRUE(WaitForStatus(R"(nv2 start on node1 returned 'error')", 60, &view)) << view;
  ASSERT_TRUE(WaitForStatus(R"(\bnv2\s+\(ocf:norvane:norvandclres\):\s+Stopped)", 60, &view)) << view;
  EXPECT_TRUE(std::regex_search(view, std::regex(started))) << view;
  EXPECT_EQ(running, RecordedRun());

  // Stopping the primitive stops norvand and clears the node's marks.
  InCluster("crm_resource -r nv --meta -p target-role -v Stopped");
  ASSERT_TRUE(WaitForStatus(R"(\bnv\s+\(ocf:norvane:norvandclres\):\s+Stopped)", 60, &view)) << view;
  EXPECT_EQ(0, RecordedRun());
  EXPECT_FALSE(std::filesystem::exists(run_ / "norvandclres.instance"));
  EXPECT_EQ("gone\n", InCluster("test -e /dev/shm/sem.Cluster_NorvandMon_Semaphore || echo gone"));
}

}  // namespace
}  // namespace nvtest
