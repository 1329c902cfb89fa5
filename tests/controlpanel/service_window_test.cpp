// The control panel's Start and Stop Server for real: the driven window
// under Xvfb, inside a loopback-only network namespace of its own, starting
// the built norvand beside it as a console run (no service manager here),
// with the test's layout (etc, data home, run folder, status mapping).
#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <fstream>
#include <thread>

#include "platform/host/service_manager.h"
#include "tests/norvand/norvand_fixture.h"

extern char** environ;

namespace nvtest {
namespace {

using namespace std::chrono_literals;

class PanelServiceTest : public NorvandFixture {
 protected:
  static void SetUpTestSuite() {
    for (int n = 520 + getpid() % 300;; ++n) {
      if (access(("/tmp/.X" + std::to_string(n) + "-lock").c_str(), F_OK) == 0 ||
          access(("/tmp/.X11-unix/X" + std::to_string(n)).c_str(), F_OK) == 0)
        continue;
      display_ = ":" + std::to_string(n);
      break;
    }
    xvfb_ = Spawn({"Xvfb", display_, "-screen", "0", "1280x1024x24", "-nolisten", "tcp"}, "/dev/null", {});
    const std::string socket = "/tmp/.X11-unix/X" + display_.substr(1);
    for (int i = 0; i < 500 && access(socket.c_str(), F_OK) != 0; ++i) std::this_thread::sleep_for(20ms);
  }
  static void TearDownTestSuite() {
    if (xvfb_ > 0) {
      kill(xvfb_, SIGTERM);  // so that it removes its socket and lock
      waitpid(xvfb_, nullptr, 0);
    }
  }

  void TearDown() override {
    // A run the panel left behind (a failed test) ends by its record.
    nv_console_run_t run;
    if (ReadConsoleRunRecord(run_.string(), &run) && run.startTime != 0 && ProcessStartTime(run.pid) == run.startTime)
      kill(static_cast<pid_t>(run.pid), SIGKILL);
    NorvandFixture::TearDown();
  }

  static pid_t Spawn(const std::vector<std::string>& args, const std::string& out,
                     const std::vector<std::string>& env) {
    std::vector<std::string> store;
    for (char** e = environ; *e; ++e) {
      const std::string v = *e;
      if (v.rfind("DISPLAY=", 0) != 0 && v.rfind("NORVANE_", 0) != 0 && v.rfind("NOTIFY_SOCKET=", 0) != 0)
        store.push_back(v);
    }
    store.insert(store.end(), env.begin(), env.end());
    std::vector<char*> argv, envp;
    for (const std::string& a : args) argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    for (std::string& e : store) envp.push_back(e.data());
    envp.push_back(nullptr);
    const pid_t pid = fork();
    if (pid == 0) {
      const int fd = open(out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
      dup2(fd, 1);
      dup2(fd, 2);
      setpgid(0, 0);
      execvpe(argv[0], argv.data(), envp.data());
      _exit(98);
    }
    return pid;
  }

  // Waits for a text in a file the driver writes; false when the driver
  // ended first or after the limit.
  bool WaitForText(pid_t driver, const std::string& file, const std::string& text, std::chrono::seconds limit) {
    const auto end = std::chrono::steady_clock::now() + limit;
    while (std::chrono::steady_clock::now() < end) {
      if (Slurp(file).find(text) != std::string::npos) return true;
      if (waitpid(driver, &driverStatus_, WNOHANG) == driver) return Slurp(file).find(text) != std::string::npos;
      std::this_thread::sleep_for(50ms);
    }
    return false;
  }

  static std::string display_;
  static pid_t xvfb_;
  int driverStatus_ = -1;
};

std::string PanelServiceTest::display_;
pid_t PanelServiceTest::xvfb_ = -1;

TEST_F(PanelServiceTest, StartAndStopServerRunTheServiceAndTheStatusLineSaysWhyItStopped) {
  if (access(("/tmp/.X11-unix/X" + display_.substr(1)).c_str(), F_OK) != 0) GTEST_SKIP() << "Xvfb did not start";
  if (system("unshare -n true 2>/dev/null") != 0) GTEST_SKIP() << "network namespaces are not permitted here";
  std::filesystem::create_directories(dir_ / "varlib");
  // The Quick Start does not open by itself over the service buttons.
  WriteConfig([](CNVConfig& c) {
    c.dbconfirmed = 0;
    c.showquickstart = 0;
  });
  const std::string artifacts = NV_PANEL_ARTIFACTS;
  mkdir(artifacts.c_str(), 0755);
  const std::string go1 = (dir_ / "go1").string(), go2 = (dir_ / "go2").string();
  const std::string out = (dir_ / "driver.txt").string();
  const std::vector<std::string> env = {"DISPLAY=" + display_,
                                        "NORVANE_ETC=" + (dir_ / "etc").string(),
                                        "NORVANE_VARLIB=" + (dir_ / "varlib").string(),
                                        "NORVANE_RUN=" + run_.string(),
                                        "NORVANE_STATUS_MAPPING=" + mapping_,
                                        "NORVANE_OPENER=/bin/true",
                                        "LIBGL_ALWAYS_SOFTWARE=1"};
  const pid_t driver = Spawn(
      {"unshare", "-n", "sh", "-c", "ip link set lo up && exec \"$0\" \"$@\"", NV_PANEL_DRIVER, artifacts, "wait:12",
       "press:Start Server", "wait:6", "shot:service-unconfirmed", "key:enter", "waitfile:" + go1,
       "press:Start Server", "wait:1", "shot:service-starting", "status:The Monitor Service is running", "button:Stop Server=1", "button:Start Server=0",
       "shot:service-running", "press:Stop Server", "status:The Monitor Service is stopped", "button:Start Server=1",
       "shot:service-stopped", "waitfile:" + go2, "press:Start Server",
       "status:The service stopped: its database could not be reached (see norvand.log)",
       "shot:service-database-unreachable", "press:Close###nv_mainclose"},
      out, env);

  // An unconfirmed database: the box, and nothing was started.
  ASSERT_TRUE(WaitForText(driver, out, "done shot:service-unconfirmed", 60s)) << Slurp(out);
  EXPECT_FALSE(std::filesystem::exists(run_ / "console-run"));
  EXPECT_FALSE(std::filesystem::exists(home_ / "logs" / "norvand.log"));
  WriteConfig();
  std::ofstream(go1) << "";

  ASSERT_TRUE(WaitForText(driver, out, "done shot:service-stopped", 120s)) << Slurp(out) << Log();
  EXPECT_EQ(Slurp(home_ / "last-exit"), "win32=0 service_specific=0x00000000 status=0\n");
  // MySQL on a port nobody listens on in the panel's namespace.
  WriteConfig([](CNVConfig& c) {
    c.dbtype = 2;
    c.dbaddr.Assign("127.0.0.1", 9);
    c.dbport = 9;
  });
  std::ofstream(go2) << "";

  ASSERT_TRUE(WaitForText(driver, out, "exit 0", 120s)) << Slurp(out) << Log();
  if (driverStatus_ == -1) waitpid(driver, &driverStatus_, 0);
  EXPECT_TRUE(WIFEXITED(driverStatus_) && WEXITSTATUS(driverStatus_) == 0) << Slurp(out);
  EXPECT_EQ(Slurp(home_ / "last-exit"), "win32=4313 service_specific=0x00000000 status=12\n");
  for (const char* shot : {"service-unconfirmed", "service-starting", "service-running", "service-stopped",
                           "service-database-unreachable"})
    EXPECT_TRUE(std::filesystem::exists(artifacts + "/" + shot + ".png")) << shot;
}

// The Quick Start from a data home whose settings are not confirmed yet, in
// a namespace whose nftables ruleset drops input but for the console port:
// it opens by itself, every step is shown, Finish writes the settings, the
// administrator and the missing accept rules and starts the service, which
// then signs the administrator in. (The test's name is short: the run
// folder's socket path has room for 107 bytes.)
TEST_F(PanelServiceTest, QuickStartFinishRunsTheService) {
  if (access(("/tmp/.X11-unix/X" + display_.substr(1)).c_str(), F_OK) != 0) GTEST_SKIP() << "Xvfb did not start";
  if (system("unshare -n true 2>/dev/null") != 0) GTEST_SKIP() << "network namespaces are not permitted here";
  if (system("nft --version >/dev/null 2>&1") != 0) GTEST_SKIP() << "nft is not installed";
  std::filesystem::create_directories(dir_ / "varlib");
  WriteConfig([](CNVConfig& c) {
    c.dbconfirmed = 0;
    c.httpsport = 8443;
    c.httpport = 0;
    c.showquickstart = 1;
  });
  const std::string rules = (dir_ / "rules.nft").string();
  std::ofstream(rules) << "table inet filter {\n  chain input {\n    type filter hook input priority 0; policy drop;\n"
                          "    ct state established,related accept\n"
                          "    tcp dport 8443 accept comment \"console\"\n  }\n}\n";
  const std::string artifacts = NV_PANEL_ARTIFACTS;
  mkdir(artifacts.c_str(), 0755);
  const std::string go = (dir_ / "go").string();
  const std::string out = (dir_ / "driver.txt").string();
  const std::vector<std::string> env = {"DISPLAY=" + display_,
                                        "NORVANE_ETC=" + (dir_ / "etc").string(),
                                        "NORVANE_VARLIB=" + (dir_ / "varlib").string(),
                                        "NORVANE_RUN=" + run_.string(),
                                        "NORVANE_STATUS_MAPPING=" + mapping_,
                                        "NORVANE_OPENER=/bin/true",
                                        "LIBGL_ALWAYS_SOFTWARE=1"};
  const pid_t driver = Spawn(
      {"unshare", "-n", "sh", "-c", "ip link set lo up && nft -f \"$0\" && exec \"$@\"", rules, NV_PANEL_DRIVER,
       // The pointer rests outside the window: a hovered button postpones
       // the automatic opening, as a user's would.
       artifacts, "pointer:-50,-50", "seconds:6", "button:Next  >###qs_primary=1", "wait:60", "shot:qs-introduction",
       "press:Next  >###qs_primary", "wait:6", "shot:qs-database", "press:Next  >###qs_primary", "wait:6",
       "shot:qs-web-interface", "press:Next  >###qs_primary", "wait:6", "account:qspw=Panel pw 9", "wait:4",
       "shot:qs-administrator", "press:Next  >###qs_primary", "wait:2", "shot:qs-network-checking",
       "button:Re-check##qs_net=1", "wait:4", "shot:qs-network", "press:Next  >###qs_primary",
       "button:Finish###qs_primary=1", "wait:4", "shot:qs-review", "press:Finish###qs_primary",
       "button:Close###qs_primary=1", "wait:2", "shot:qs-complete-starting", "status:The Monitor Service is running",
       "tcp:8443", "wait:12", "shot:qs-complete", "waitfile:" + go, "press:Close###qs_primary", "wait:6", "press:Stop Server",
       "status:The Monitor Service is stopped", "press:Close###nv_mainclose"},
      out, env);
  ASSERT_TRUE(WaitForText(driver, out, "done shot:qs-complete\n", 180s)) << Slurp(out) << Log();
  const std::string net = "nsenter --net=/proc/" + std::to_string(driver) + "/ns/net ";
  const std::string ruleset = Shell(net + "nft list ruleset 2>&1");
  EXPECT_NE(ruleset.find("Norvane Monitor - Syslog receiver UDP 514"), std::string::npos) << ruleset;
  EXPECT_NE(ruleset.find("Norvane Monitor - SNMP trap receiver UDP 162"), std::string::npos) << ruleset;
  EXPECT_EQ(ruleset.find("Norvane Monitor - HTTPS web console"), std::string::npos) << "8443 was allowed already";
  // The status line said running only once the console took connections.
  EXPECT_NE(Slurp(out).find("tcp 8443 open\n"), std::string::npos) << Slurp(out);
  const std::string signIn = Shell(net + "timeout 30 curl -sS -k --max-time 20 -w '\\n%{http_code}' --data "
                                         "'username=admin&password=Panel+pw+9' https://127.0.0.1:8443/api/login 2>&1");
  EXPECT_EQ(signIn, "{\"ok\":true}\n200") << Log();
  const std::string cnf = Slurp(home_ / "norvand.cnf");
  EXPECT_NE(cnf.find("dbconfirmed = 1"), std::string::npos) << cnf;
  std::ofstream(go) << "";
  ASSERT_TRUE(WaitForText(driver, out, "exit 0", 120s)) << Slurp(out) << Log();
  if (driverStatus_ == -1) waitpid(driver, &driverStatus_, 0);
  EXPECT_TRUE(WIFEXITED(driverStatus_) && WEXITSTATUS(driverStatus_) == 0) << Slurp(out);
  for (const char* shot : {"qs-introduction", "qs-database", "qs-web-interface", "qs-administrator", "qs-network",
                           "qs-review", "qs-complete"})
    EXPECT_TRUE(std::filesystem::exists(artifacts + "/" + shot + ".png")) << shot;
}

// A key right after the automatic opening closes the wizard, which opens
// again once the user is idle; with both network choices unticked Finish
// adds no rule and starts nothing, and the completion panel is light blue.
TEST_F(PanelServiceTest, QuickStartKeyGuardAndUntickedChoices) {
  if (access(("/tmp/.X11-unix/X" + display_.substr(1)).c_str(), F_OK) != 0) GTEST_SKIP() << "Xvfb did not start";
  if (system("unshare -n true 2>/dev/null") != 0) GTEST_SKIP() << "network namespaces are not permitted here";
  if (system("nft --version >/dev/null 2>&1") != 0) GTEST_SKIP() << "nft is not installed";
  std::filesystem::create_directories(dir_ / "varlib");
  WriteConfig([](CNVConfig& c) {
    c.dbconfirmed = 0;
    c.httpsport = 8443;
    c.httpport = 0;
    c.showquickstart = 1;
  });
  const std::string rules = (dir_ / "rules.nft").string();
  std::ofstream(rules) << "table inet filter {\n  chain input {\n    type filter hook input priority 0; policy drop;\n"
                          "    tcp dport 8443 accept comment \"console\"\n  }\n}\n";
  const std::string artifacts = NV_PANEL_ARTIFACTS;
  mkdir(artifacts.c_str(), 0755);
  const std::string out = (dir_ / "driver.txt").string();
  const std::vector<std::string> env = {"DISPLAY=" + display_,
                                        "NORVANE_ETC=" + (dir_ / "etc").string(),
                                        "NORVANE_VARLIB=" + (dir_ / "varlib").string(),
                                        "NORVANE_RUN=" + run_.string(),
                                        "NORVANE_STATUS_MAPPING=" + mapping_,
                                        "NORVANE_OPENER=/bin/true",
                                        "LIBGL_ALWAYS_SOFTWARE=1"};
  const pid_t driver = Spawn(
      {"unshare", "-n", "sh", "-c", "ip link set lo up && nft -f \"$0\" && exec \"$@\"", rules, NV_PANEL_DRIVER,
       artifacts, "pointer:-50,-50", "button:Next  >###qs_primary=1", "key:enter", "wait:6",
       "shot:qs-key-guard-closed", "button:Next  >###qs_primary=1", "wait:60", "press:Next  >###qs_primary",
       "press:Next  >###qs_primary", "press:Next  >###qs_primary", "account:qspw=Panel pw 7", "wait:4",
       "press:Next  >###qs_primary", "button:Re-check##qs_net=1", "quickstart:addrules=0", "quickstart:start=0",
       "wait:4", "shot:qs-network-unticked", "press:Next  >###qs_primary", "button:Finish###qs_primary=1",
       "press:Finish###qs_primary", "button:Close###qs_primary=1", "wait:6", "shot:qs-complete-unticked", "button:Cancel##qs=0",
       "press:Close###qs_primary", "wait:6", "press:Close###nv_mainclose"},
      out, env);
  ASSERT_TRUE(WaitForText(driver, out, "exit 0", 180s)) << Slurp(out);
  if (driverStatus_ == -1) waitpid(driver, &driverStatus_, 0);
  EXPECT_TRUE(WIFEXITED(driverStatus_) && WEXITSTATUS(driverStatus_) == 0) << Slurp(out);
  const std::string done = Slurp(out);
  // The key closed the first opening: the wizard's Next was seen again later.
  EXPECT_NE(done.find("done shot:qs-key-guard-closed"), std::string::npos) << done;
  EXPECT_NE(done.find("done shot:qs-complete-unticked"), std::string::npos) << done;
  EXPECT_FALSE(std::filesystem::exists(run_ / "console-run")) << "nothing was started";
  CDBU db(CDBU::kSqlite);
  ASSERT_EQ(db.ConnectToDBServer(DbPath().c_str()), 0);
  std::string count;
  CDBU::SelectFirstText(&db, "SELECT COUNT(*) FROM nrvn_s_user WHERE username='admin'", &count);
  EXPECT_EQ(count, "1");
  for (const char* shot : {"qs-key-guard-closed", "qs-network-unticked", "qs-complete-unticked"})
    EXPECT_TRUE(std::filesystem::exists(artifacts + "/" + shot + ".png")) << shot;
}

// The Quick Start over a running service, in a namespace whose ruleset
// drops input but for the console port, with a second namespace joined by a
// veth pair: a datagram to UDP 514 is dropped before Finish; Finish adds the
// accept rule and restarts the service, and the same datagram then passes
// (a later chain of the test's own counts it).
TEST_F(PanelServiceTest, QsRestartDatagram) {
  if (access(("/tmp/.X11-unix/X" + display_.substr(1)).c_str(), F_OK) != 0) GTEST_SKIP() << "Xvfb did not start";
  if (system("unshare -n true 2>/dev/null") != 0) GTEST_SKIP() << "network namespaces are not permitted here";
  if (system("nft --version >/dev/null 2>&1") != 0) GTEST_SKIP() << "nft is not installed";
  std::filesystem::create_directories(dir_ / "varlib");
  WriteConfig([](CNVConfig& c) {
    c.httpsport = 8443;
    c.httpport = 0;
    c.showquickstart = 0;
  });
  const std::string rules = (dir_ / "rules.nft").string();
  std::ofstream(rules) << "table inet filter {\n  chain input {\n    type filter hook input priority 0; policy drop;\n"
                          "    ct state established,related accept\n    iif lo accept\n"
                          "    tcp dport 8443 accept comment \"console\"\n  }\n}\n"
                          "table inet probe {\n  chain input {\n    type filter hook input priority 10;\n"
                          "    udp dport 514 counter\n  }\n}\n";
  const std::string artifacts = NV_PANEL_ARTIFACTS;
  mkdir(artifacts.c_str(), 0755);
  const std::string go1 = (dir_ / "go1").string(), go = (dir_ / "go").string(),
                     go2 = (dir_ / "go2").string();
  const std::string out = (dir_ / "driver.txt").string();
  const std::vector<std::string> env = {"DISPLAY=" + display_,
                                        "NORVANE_ETC=" + (dir_ / "etc").string(),
                                        "NORVANE_VARLIB=" + (dir_ / "varlib").string(),
                                        "NORVANE_RUN=" + run_.string(),
                                        "NORVANE_STATUS_MAPPING=" + mapping_,
                                        "NORVANE_OPENER=/bin/true",
                                        "LIBGL_ALWAYS_SOFTWARE=1"};
  const pid_t driver = Spawn(
      {"unshare", "-n", "sh", "-c", "ip link set lo up && nft -f \"$0\" && exec \"$@\"", rules, NV_PANEL_DRIVER,
       artifacts, "wait:12", "press:Start Server", "status:The Monitor Service is running", "waitfile:" + go1,
       "press:Quick Start ...", "button:Next  >###qs_primary=1", "seconds:1", "press:Next  >###qs_primary",
       "press:Next  >###qs_primary", "press:Next  >###qs_primary", "account:qspw=Panel pw 5", "wait:4",
       "press:Next  >###qs_primary", "button:Re-check##qs_net=1", "wait:4", "shot:qsr-network",
       "press:Next  >###qs_primary", "button:Finish###qs_primary=1", "wait:4", "shot:qsr-review",
       "waitfile:" + go, "press:Finish###qs_primary", "button:Close###qs_primary=1", "wait:2",
       "shot:qsr-restarting", "status:The Monitor Service is running", "wait:12", "shot:qsr-complete",
       "waitfile:" + go2, "press:Close###qs_primary", "wait:6", "press:Stop Server",
       "status:The Monitor Service is stopped", "press:Close###nv_mainclose"},
      out, env);
  const pid_t peer = Spawn({"unshare", "-n", "sleep", "300"}, "/dev/null", {});
  // The second namespace ends with the test, also when it fails early.
  struct PeerEnd {
    pid_t pid;
    ~PeerEnd() {
      kill(pid, SIGKILL);
      waitpid(pid, nullptr, 0);
    }
  } peerEnd{peer};
  ASSERT_TRUE(WaitForText(driver, out, "done status:The Monitor Service is running\n", 120s)) << Slurp(out) << Log();
  nv_console_run_t first, second;
  ASSERT_TRUE(ReadConsoleRunRecord(run_.string(), &first));
  std::ofstream(go1) << "";
  ASSERT_TRUE(WaitForText(driver, out, "done shot:qsr-review\n", 180s)) << Slurp(out) << Log();
  const std::string net = "nsenter --net=/proc/" + std::to_string(driver) + "/ns/net ";
  const std::string peerNet = "nsenter --net=/proc/" + std::to_string(peer) + "/ns/net ";
  ASSERT_EQ(system((net + "sh -c 'ip link add nvqs0 type veth peer name nvqs1 netns " + std::to_string(peer) +
                    " && ip addr add 10.78.0.1/24 dev nvqs0 && ip link set nvqs0 up'")
                       .c_str()),
            0);
  ASSERT_EQ(system((peerNet + "sh -c 'ip link set lo up && ip addr add 10.78.0.2/24 dev nvqs1 && ip link set nvqs1 up'")
                       .c_str()),
            0);
  const std::string send =
      peerNet + "bash -c 'for i in 1 2 3 4 5; do echo hi > /dev/udp/10.78.0.1/514; sleep 0.2; done'";
  auto passed = [&] {
    const std::string probe = Shell(net + "nft list table inet probe 2>&1");
    const size_t at = probe.find("packets ");
    return at == std::string::npos ? -1 : atoi(probe.c_str() + at + 8);
  };
  // Dropped before Finish.
  ASSERT_EQ(system(send.c_str()), 0);
  EXPECT_EQ(passed(), 0) << Shell(net + "nft list ruleset 2>&1");
  std::ofstream(go) << "";
  ASSERT_TRUE(WaitForText(driver, out, "done shot:qsr-complete\n", 180s)) << Slurp(out) << Log();
  // The service was stopped and started again: another process runs it.
  ASSERT_TRUE(ReadConsoleRunRecord(run_.string(), &second));
  EXPECT_NE(second.pid, first.pid);
  EXPECT_EQ(ProcessStartTime(second.pid), second.startTime) << "the new run is alive";
  ASSERT_EQ(system(send.c_str()), 0);
  EXPECT_GT(passed(), 0) << Shell(net + "nft list ruleset 2>&1");
  std::ofstream(go2) << "";
  ASSERT_TRUE(WaitForText(driver, out, "exit 0", 120s)) << Slurp(out) << Log();
  if (driverStatus_ == -1) waitpid(driver, &driverStatus_, 0);
  EXPECT_TRUE(WIFEXITED(driverStatus_) && WEXITSTATUS(driverStatus_) == 0) << Slurp(out);
  for (const char* shot : {"qsr-network", "qsr-review", "qsr-restarting", "qsr-complete"})
    EXPECT_TRUE(std::filesystem::exists(artifacts + "/" + shot + ".png")) << shot;
}

}  // namespace
}  // namespace nvtest
