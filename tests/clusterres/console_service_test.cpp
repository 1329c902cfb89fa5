// The service manager without a service manager, for real: the built
// norvand started as a console run from its folder inside a loopback-only
// network namespace of the test thread, its states through start and stop,
// a second process's view and kill through the console-run record, a
// record whose process id now has another start time, and a program file
// other accounts could replace.
#include <net/if.h>
#include <sched.h>
#include <signal.h>
#include <spawn.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <sys/stat.h>

#include <cstring>
#include <fstream>
#include <thread>

#include "platform/host/service_manager.h"
#include "tests/clusterres/cluster_fixture.h"
#include "tests/service/loopback_ports.h"

extern char** environ;

namespace nvtest {
namespace {

bool LoopbackNamespace() {
  if (unshare(CLONE_NEWNET) != 0) return false;
  int s = socket(AF_INET, SOCK_DGRAM, 0);
  ifreq up{};
  strncpy(up.ifr_name, "lo", IFNAMSIZ - 1);
  bool ok = ioctl(s, SIOCGIFFLAGS, &up) == 0;
  up.ifr_flags = static_cast<short>(up.ifr_flags | IFF_UP);
  ok = ok && ioctl(s, SIOCSIFFLAGS, &up) == 0;
  close(s);
  return ok;
}

class ConsoleServiceTest : public ClusterFixture {
 protected:
  void SetUp() override {
    ClusterFixture::SetUp();
    // What the spawned run reads: the test's layout.
    setenv("NORVANE_ETC", (dir_ / "etc").c_str(), 1);
    setenv("NORVANE_VARLIB", (dir_ / "varlib").c_str(), 1);
    setenv("NORVANE_STATUS_MAPPING", mapping_.c_str(), 1);
    setenv("NORVANE_RUN", run_.c_str(), 1);
    unsetenv("NOTIFY_SOCKET");
    folder_ = std::filesystem::path(NV_NORVAND_PATH).parent_path().string();
  }

  // Waits (100 ms steps, at most 60 s) for a state; the last one seen.
  static int WaitState(IServiceManager* sm, int wanted) {
    nv_service_state_t st;
    for (int i = 0; i < 600; ++i) {
      nv_service_error_t e;
      if (sm->Query(&st, &e) == 0 && st.state == wanted) break;
      SleepMs(100);
    }
    return st.state;
  }

  std::string folder_;
};

TEST_F(ConsoleServiceTest, StartStopAndAnotherProcessesKill) {
  WriteHttpsConfig();
  bool ran = false;
  std::thread t([&] {
    if (!LoopbackNamespace()) return;
    ran = true;
    std::unique_ptr<IServiceManager> sm = MakeConsoleServiceManager(folder_, run_.string());
    nv_service_error_t e;
    EXPECT_EQ(-1, sm->StartType());
    EXPECT_EQ(1, sm->SetStartType(kServiceAutoStart, &e));
    EXPECT_EQ("no service manager to start it at boot", e.text);
    EXPECT_EQ(1, sm->Stop(&e));
    EXPECT_EQ(1062u, e.code);

    ASSERT_EQ(0, sm->Start(&e)) << e.text;
    nv_service_state_t st;
    // Start pending while the run comes up; the first "running" comes when
    // its HTTPS console already takes connections.
    bool pendingSeen = false;
    for (int i = 0; i < 12000; ++i) {
      ASSERT_EQ(0, sm->Query(&st, &e));
      if (st.state != kServiceStartPending) break;
      pendingSeen = true;
      SleepMs(5);
    }
    ASSERT_EQ(kServiceRunning, st.state) << Log();
    EXPECT_TRUE(LoopbackPortAccepts(8443)) << Log();
    EXPECT_TRUE(pendingSeen);
    EXPECT_EQ(1, sm->Start(&e));
    EXPECT_EQ(1056u, e.code);
    ASSERT_EQ(0, sm->Stop(&e));
    ASSERT_EQ(0, sm->Query(&st, &e));
    EXPECT_TRUE(st.state == kServiceStopPending || st.state == kServiceStopped) << st.state;
    ASSERT_EQ(kServiceStopped, WaitState(sm.get(), kServiceStopped));
    ASSERT_EQ(0, sm->Query(&st, &e));
    EXPECT_EQ(0u, st.win32ExitCode);  // a console run that stopped ends with 0
    EXPECT_EQ("", st.exitSignal);

    // A run started by this process, found and killed by another (a later
    // action of the cluster agent) through the record.
    ASSERT_EQ(0, sm->Start(&e)) << e.text;
    ASSERT_EQ(kServiceRunning, WaitState(sm.get(), kServiceRunning));
    std::unique_ptr<IServiceManager> other = MakeConsoleServiceManager(folder_, run_.string());
    ASSERT_EQ(0, other->Query(&st, &e));
    EXPECT_EQ(kServiceRunning, st.state);
    nv_console_run_t run;
    ASSERT_TRUE(ReadConsoleRunRecord(run_.string(), &run));
    EXPECT_EQ(static_cast<uint32_t>(run.pid), st.pid);
    ASSERT_EQ(0, other->Kill(&e)) << e.text;
    EXPECT_EQ(kServiceStopped, WaitState(sm.get(), kServiceStopped));
    ASSERT_EQ(0, sm->Query(&st, &e));
    EXPECT_EQ("SIGKILL", st.exitSignal);
    EXPECT_EQ(1, other->Kill(&e));  // nothing recorded lives any more
  });
  t.join();
  if (!ran) GTEST_SKIP() << "network namespaces are not permitted here";
}

// A record whose process id now belongs to a process started at another
// time names nobody: the kill ends nothing.
TEST_F(ConsoleServiceTest, ARecordWithAnotherStartTimeKillsNothing) {
  std::filesystem::create_directories(run_);
  char sleepWord[] = "sleep", seconds[] = "60";
  char* argv[] = {sleepWord, seconds, nullptr};
  pid_t pid;
  ASSERT_EQ(0, posix_spawnp(&pid, "sleep", nullptr, nullptr, argv, environ));
  const unsigned long long start = ProcessStartTime(pid);
  ASSERT_NE(0u, start);
  std::ofstream(run_ / "console-run") << "pid=" << pid << " start=" << start + 1 << " stop=0\n";
  std::unique_ptr<IServiceManager> sm = MakeConsoleServiceManager(folder_, run_.string());
  nv_service_error_t e;
  EXPECT_EQ(1, sm->Kill(&e));
  nv_service_state_t st;
  ASSERT_EQ(0, sm->Query(&st, &e));
  EXPECT_EQ(kServiceStopped, st.state);
  EXPECT_EQ(start, ProcessStartTime(pid));  // still running
  kill(pid, SIGKILL);
  waitpid(pid, nullptr, 0);
}

// Started as root, the program must be one nobody else can replace.
TEST_F(ConsoleServiceTest, AProgramOthersCanWriteIsNotStarted) {
  const std::filesystem::path folder = dir_ / "bin";
  std::filesystem::create_directories(folder);
  std::filesystem::copy_file("/bin/true", folder / "norvand");
  chmod((folder / "norvand").c_str(), 0775);
  std::unique_ptr<IServiceManager> sm = MakeConsoleServiceManager(folder.string(), run_.string());
  nv_service_error_t e;
  EXPECT_EQ(1, sm->Start(&e));
  EXPECT_EQ("norvand in " + folder.string() + " is writable by other accounts, so it was not started", e.text);
  EXPECT_FALSE(std::filesystem::exists(run_ / "console-run"));
}

// A start that ends before the run serves is never reported running, and
// its stop says why: here the database is not reachable.
TEST_F(ConsoleServiceTest, AStartThatFailsIsNeverRunningAndSaysWhy) {
  WriteConfig([](CNVConfig& c) {
    c.dbtype = 2;
    c.dbaddr.Assign("127.0.0.1", 9);
    c.dbport = 3306;  // nothing listens in the run's namespace
    c.dbuser.Assign("nv", 2);
    c.dbname.Assign("nv", 2);
  });
  bool ran = false;
  std::thread t([&] {
    if (!LoopbackNamespace()) return;
    ran = true;
    std::unique_ptr<IServiceManager> sm = MakeConsoleServiceManager(folder_, run_.string(), home_.string());
    nv_service_error_t e;
    ASSERT_EQ(0, sm->Start(&e)) << e.text;
    nv_service_state_t st;
    bool runningSeen = false;
    for (int i = 0; i < 12000; ++i) {
      ASSERT_EQ(0, sm->Query(&st, &e));
      runningSeen = runningSeen || st.state == kServiceRunning;
      if (st.state == kServiceStopped) break;
      SleepMs(5);
    }
    ASSERT_EQ(kServiceStopped, st.state) << Log();
    EXPECT_FALSE(runningSeen);
    EXPECT_EQ(4313u, st.win32ExitCode);
  });
  t.join();
  if (!ran) GTEST_SKIP() << "network namespaces are not permitted here";
}

}  // namespace
}  // namespace nvtest

namespace nvtest {
namespace {

// The record of an earlier run, even one written in the same second, never
// explains the run started after it.
TEST_F(ConsoleServiceTest, AnEarlierRunsRecordDoesNotExplainTheNextRun) {
  WriteConfig();
  bool ran = false;
  std::thread t([&] {
    if (!LoopbackNamespace()) return;
    ran = true;
    std::ofstream(home_ / "last-exit") << "win32=4313 service_specific=0x00000000 status=12\n";
    std::unique_ptr<IServiceManager> sm = MakeConsoleServiceManager(folder_, run_.string(), home_.string());
    nv_service_error_t e;
    ASSERT_EQ(0, sm->Start(&e)) << e.text;
    ASSERT_EQ(kServiceRunning, WaitState(sm.get(), kServiceRunning)) << Log();
    ASSERT_EQ(0, sm->Kill(&e)) << e.text;
    ASSERT_EQ(kServiceStopped, WaitState(sm.get(), kServiceStopped));
    nv_service_state_t st;
    ASSERT_EQ(0, sm->Query(&st, &e));
    EXPECT_EQ(0u, st.win32ExitCode);
    EXPECT_EQ("SIGKILL", st.exitSignal);
  });
  t.join();
  if (!ran) GTEST_SKIP() << "network namespaces are not permitted here";
}

}  // namespace
}  // namespace nvtest
