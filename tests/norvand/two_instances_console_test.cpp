// Two console runs of norvand on one machine, each with a data home of its
// own and no run-folder override: each keeps its console stop object,
// serving mark, crash registration and status mapping under names of its
// data home, and each is stopped by its own stop object while the other
// serves on. The "machine" is a private mount namespace whose /run and
// /dev/shm are empty tmpfs mounts, so nothing outside the test is touched;
// each run has its own network namespace inside it.
#include <gtest/gtest.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <csignal>
#include <cstdint>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "platform/files/data_home_folder.h"
#include "platform/process/console_stop_object.h"
#include "service/config/config.h"
#include "service/crash/crash_registration.h"
#include "tests/norvand/norvand_fixture.h"
#include "tests/service/test_dirs.h"

namespace {

namespace fs = std::filesystem;

struct Instance {
  fs::path root, home;
  uint32_t httpsPort = 0;
  pid_t pid = -1;
  std::string Stdout() const { return nvtest::Slurp(root / "stdout"); }
};

class TwoInstancesTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // The run folders are the data homes' own, not a test override.
    unsetenv("NORVANE_RUN");
    unsetenv("NORVANE_STATUS_MAPPING");
    dir_ = nvtest::TempDir("two");
    const fs::path ready = dir_ / "machine-ready";
    machine_ = fork();
    ASSERT_GE(machine_, 0);
    if (machine_ == 0) {
      prctl(PR_SET_PDEATHSIG, SIGKILL);
      execlp("unshare", "unshare", "-m", "--propagation", "private", "sh", "-c",
             "mount -t tmpfs -o size=8m,mode=0755 tmpfs /run && mount -t tmpfs -o size=8m tmpfs /dev/shm && "
             ": > \"$0\" && exec sleep 3600",
             ready.c_str(), static_cast<char*>(nullptr));
      _exit(127);
    }
    for (int i = 0; i < 3000 && !fs::exists(ready); ++i) nvtest::SleepMs(20);
    ASSERT_TRUE(fs::exists(ready)) << "the test's mount namespace did not come up";
    inside_ = "/proc/" + std::to_string(machine_) + "/root";
  }
  void TearDown() override {
    for (Instance* i : {&a_, &b_})
      if (i->pid > 0) {
        kill(i->pid, SIGKILL);
        waitpid(i->pid, nullptr, 0);
      }
    if (machine_ > 0) {
      kill(machine_, SIGKILL);
      waitpid(machine_, nullptr, 0);
    }
    fs::remove_all(dir_);
  }

  // A data home under root named by a key file of its own, with a SQLite
  // configuration serving HTTPS on the given port.
  void Prepare(Instance* i, const std::string& name, uint32_t httpsPort) {
    i->root = dir_ / name;
    i->home = i->root / "home";
    i->httpsPort = httpsPort;
    fs::create_directories(i->root / "etc" / "norvane" / "monitor");
    fs::create_directories(i->home);
    std::ofstream(i->root / "etc" / "norvane" / "monitor" / "AppDataPath") << i->home.string();
    CNVConfig c;
    const std::string path = (i->home / "norvand.cnf").string(), db = (i->home / "mynv.db").string();
    c.path.Assign(path.data(), static_cast<int32_t>(path.size()));
    c.dbtype = 1;
    c.dbpath.Assign(db.data(), static_cast<int32_t>(db.size()));
    c.dbconfirmed = 1;
    c.httpsport = httpsPort;
    c.httpport = 0;
    ASSERT_EQ(0, c.Save()) << c.saveError;
  }

  // "norvand -console" in the test's mount namespace, in a network
  // namespace of its own with loopback up.
  void Start(Instance* i) {
    const std::string out = (i->root / "stdout").string();
    const std::string mountNs = "--mount=/proc/" + std::to_string(machine_) + "/ns/mnt";
    i->pid = fork();
    ASSERT_GE(i->pid, 0);
    if (i->pid == 0) {
      prctl(PR_SET_PDEATHSIG, SIGKILL);
      setenv("NORVANE_ETC", (i->root / "etc").c_str(), 1);
      setenv("NORVANE_VARLIB", (i->root / "varlib").c_str(), 1);
      unsetenv("NOTIFY_SOCKET");
      if (!freopen(out.c_str(), "w", stdout)) _exit(126);
      dup2(fileno(stdout), STDERR_FILENO);
      execlp("nsenter", "nsenter", mountNs.c_str(), "unshare", "-n", "sh", "-c",
             "ip link set lo up && exec \"$0\" \"$@\"", NV_NORVAND_PATH, "-console", static_cast<char*>(nullptr));
      _exit(127);
    }
  }

  // The instance's run folder as the machine namespace holds it.
  std::string RunFolderInside(const Instance& i) const { return inside_ + RunFolderOf(i.home.string()); }

  // Waits (three minutes at most) until the run says its start-up is done
  // through the serving mark the control panel reads.
  bool WaitServing(const Instance& i) {
    for (int n = 0; n < 9000; ++n) {
      if (ConsoleRunServingPid(RunFolderInside(i)) == i.pid) return true;
      if (waitpid(i.pid, nullptr, WNOHANG) == i.pid) return false;
      nvtest::SleepMs(20);
    }
    return false;
  }

  // Waits (a minute at most) for the run to end; its exit status, or -1.
  int WaitEnd(Instance* i) {
    int st = 0;
    for (int n = 0; n < 3000; ++n) {
      if (waitpid(i->pid, &st, WNOHANG) == i->pid) {
        i->pid = -1;
        return WIFEXITED(st) ? WEXITSTATUS(st) : -1;
      }
      nvtest::SleepMs(20);
    }
    return -1;
  }

  // The three words of the instance's status mapping, read as the cluster
  // resource library reads them; empty when there is none.
  std::vector<uint32_t> StatusWords(const Instance& i) const {
    const std::string name = "/NorvandMon_Status" + DataHomeInstanceKey(i.home.string());
    const std::string bytes = nvtest::Slurp(inside_ + "/dev/shm" + name);
    if (bytes.size() != 12) return {};
    std::vector<uint32_t> w(3);
    memcpy(w.data(), bytes.data(), 12);
    return w;
  }

  fs::path dir_;
  pid_t machine_ = -1;
  std::string inside_;
  Instance a_, b_;
};

TEST_F(TwoInstancesTest, EachKeepsItsOwnRunFilesAndIsStoppedByItsOwnStopObject) {
  Prepare(&a_, "a", 8443);
  Prepare(&b_, "b", 9443);
  ASSERT_NE(RunFolderOf(a_.home.string()), RunFolderOf(b_.home.string()));
  Start(&a_);
  ASSERT_TRUE(WaitServing(a_)) << a_.Stdout();
  Start(&b_);
  ASSERT_TRUE(WaitServing(b_)) << b_.Stdout();

  // Neither run found the other's stop object in its way.
  for (const Instance* i : {&a_, &b_}) {
    EXPECT_EQ(std::string::npos, i->Stdout().find("could not be created")) << i->Stdout();
    EXPECT_EQ(std::string::npos, i->Stdout().find("can only be stopped with Ctrl-C")) << i->Stdout();
  }
  // The machine's run folders are the two instances' own and nothing else.
  std::vector<std::string> folders;
  for (const auto& e : fs::directory_iterator(inside_ + "/run/norvane")) folders.push_back(e.path().filename().string());
  std::sort(folders.begin(), folders.end());
  std::vector<std::string> expected = {fs::path(RunFolderOf(a_.home.string())).filename().string(),
                                       fs::path(RunFolderOf(b_.home.string())).filename().string()};
  std::sort(expected.begin(), expected.end());
  EXPECT_EQ(expected, folders);

  // Each is crash-registered as itself: its own process, its own reports
  // folder; and each publishes its own console port.
  for (const Instance* i : {&a_, &b_}) {
    CrashWerRegistration record;
    std::string why;
    ASSERT_EQ(0, ReadCrashRegistration(CrashRegistrationPath(RunFolderInside(*i), "norvand"), &record, &why)) << why;
    EXPECT_EQ(static_cast<uint32_t>(i->pid), record.pid);
    EXPECT_EQ((i->home / "crashreports").string(), record.reportsFolder);
    EXPECT_EQ((std::vector<uint32_t>{12, i->httpsPort, 0}), StatusWords(*i)) << i->home;
  }

  // A's stop object stops A; B serves on with its files in place.
  ASSERT_EQ(0, SignalConsoleStopObject(RunFolderInside(a_)));
  EXPECT_EQ(0, WaitEnd(&a_)) << a_.Stdout();
  EXPECT_EQ(b_.pid, ConsoleRunServingPid(RunFolderInside(b_)));
  EXPECT_TRUE(ConsoleStopObjectExists(RunFolderInside(b_)));
  EXPECT_TRUE(fs::exists(CrashRegistrationPath(RunFolderInside(b_), "norvand")));
  EXPECT_EQ((std::vector<uint32_t>{12, b_.httpsPort, 0}), StatusWords(b_));
  // A's run took its own files with it, and only those.
  EXPECT_FALSE(ConsoleStopObjectExists(RunFolderInside(a_)));
  EXPECT_FALSE(fs::exists(CrashRegistrationPath(RunFolderInside(a_), "norvand")));
  EXPECT_TRUE(StatusWords(a_).empty());

  ASSERT_EQ(0, SignalConsoleStopObject(RunFolderInside(b_)));
  EXPECT_EQ(0, WaitEnd(&b_)) << b_.Stdout();
  EXPECT_FALSE(fs::exists(CrashRegistrationPath(RunFolderInside(b_), "norvand")));
}

}  // namespace
