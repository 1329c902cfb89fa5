// The README's run command on a fresh machine, in a network namespace of its
// own with a temp etc folder and a temp checkout: it points the key file at
// the checkout's var/, writes a minimal norvand.cnf through the writer and
// starts norvand -console on it. A machine that names its data home keeps it.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>

#include <csignal>
#include <cstdlib>
#include <string>

#include "tests/norvand/norvand_fixture.h"
#include "service/config/config.h"
#include "tests/service/source_tree.h"

namespace {

namespace fs = std::filesystem;

class RunnerStartConsoleTest : public ::testing::Test {
 protected:
  void SetUp() override {
    dir_ = nvtest::TempDir("startconsole");
    fs::create_directories(dir_ / "etc");
    fs::create_directories(dir_ / "checkout");
    mapping_ = "/NorvandMon_Status.startconsole." + std::to_string(getpid()) + "." +
               ::testing::UnitTest::GetInstance()->current_test_info()->name();
  }
  void TearDown() override {
    if (pid_ > 0) {
      kill(pid_, SIGKILL);
      waitpid(pid_, nullptr, 0);
    }
    SharedMemoryUnlink(mapping_.c_str());
    fs::remove_all(dir_);
  }

  void Start() {
    const std::string out = (dir_ / "stdout").string();
    const std::string script = nvtest::SourceFile("scripts/lib/start-console.sh");
    const std::string build = fs::path(NV_NORVAND_PATH).parent_path().parent_path().string();
    pid_ = fork();
    ASSERT_GE(pid_, 0);
    if (pid_ == 0) {
      setenv("NORVANE_ETC", (dir_ / "etc").c_str(), 1);
      setenv("NORVANE_VARLIB", (dir_ / "varlib").c_str(), 1);
      setenv("NORVANE_RUN", (dir_ / "run").c_str(), 1);
      setenv("NORVANE_STATUS_MAPPING", mapping_.c_str(), 1);
      setenv("NV_ROOT", (dir_ / "checkout").c_str(), 1);
      setenv("NV_BUILD", build.c_str(), 1);
      unsetenv("NOTIFY_SOCKET");
      if (!freopen(out.c_str(), "w", stdout)) _exit(126);
      dup2(fileno(stdout), STDERR_FILENO);
      execlp("unshare", "unshare", "-n", "sh", "-c", "ip link set lo up && exec bash \"$0\"", script.c_str(),
             static_cast<char*>(nullptr));
      _exit(127);
    }
  }

  // Waits for text on standard output (or the end of the run).
  bool WaitForStdout(const std::string& text) {
    for (int i = 0; i < 9000; ++i) {  // outer limit 3 minutes
      if (nvtest::Slurp(dir_ / "stdout").find(text) != std::string::npos) return true;
      int st;
      if (waitpid(pid_, &st, WNOHANG) == pid_) {
        pid_ = -1;
        return nvtest::Slurp(dir_ / "stdout").find(text) != std::string::npos;
      }
      nvtest::SleepMs(20);
    }
    return false;
  }

  void Stop() {
    if (pid_ > 0) {
      kill(pid_, SIGINT);
      waitpid(pid_, nullptr, 0);
      pid_ = -1;
    }
  }

  fs::path dir_;
  std::string mapping_;
  pid_t pid_ = -1;
};

TEST_F(RunnerStartConsoleTest, FreshMachineGetsADataHomeUnderTheCheckoutAndAMinimalConfiguration) {
  Start();
  ASSERT_TRUE(WaitForStdout("Successfully accessed support server database")) << nvtest::Slurp(dir_ / "stdout");
  Stop();
  const fs::path home = dir_ / "checkout" / "var";
  const fs::path key = dir_ / "etc" / "norvane" / "monitor" / "AppDataPath";
  EXPECT_EQ(home.string() + "\n", nvtest::Slurp(key));
  struct stat st;
  ASSERT_EQ(0, stat(key.c_str(), &st));
  EXPECT_EQ(0644u, st.st_mode & 07777);
  EXPECT_EQ(0u, st.st_uid);

  CNVConfig config;
  const std::string cnf = (home / "norvand.cnf").string();
  config.path.Assign(cnf.data(), static_cast<int32_t>(cnf.size()));
  ASSERT_EQ(0, config.Load());
  EXPECT_EQ(1u, config.dbtype);
  EXPECT_EQ((home / "mynv.db").string(), config.dbpath.CStr());
  EXPECT_EQ(8443u, config.httpsport);
  EXPECT_EQ(1u, config.dbconfirmed);
  EXPECT_EQ(0, config.dbpassStored.Length());
  EXPECT_EQ(0, config.mailsendpassStored.Length());
  EXPECT_EQ(0, config.sslpasswordStored.Length());
  EXPECT_TRUE(fs::exists(home / "mynv.db"));
  EXPECT_TRUE(fs::exists(home / "logs" / "norvand.log"));
}

TEST_F(RunnerStartConsoleTest, ConfiguredDataHomeAndConfigurationAreKept) {
  const fs::path home = dir_ / "operator-home";
  fs::create_directories(home);
  fs::create_directories(dir_ / "etc" / "norvane" / "monitor");
  const fs::path key = dir_ / "etc" / "norvane" / "monitor" / "AppDataPath";
  std::ofstream(key) << home.string();
  chmod(key.c_str(), 0644);
  CNVConfig mine;
  const std::string cnf = (home / "norvand.cnf").string();
  mine.path.Assign(cnf.data(), static_cast<int32_t>(cnf.size()));
  const std::string db = (home / "operator.db").string();
  mine.dbpath.Assign(db.data(), static_cast<int32_t>(db.size()));
  mine.dbconfirmed = 1;
  mine.httpsport = 0;
  mine.httpport = 8080;
  ASSERT_EQ(0, mine.Save());
  const std::string before = nvtest::Slurp(cnf);

  Start();
  ASSERT_TRUE(WaitForStdout("Successfully started Web interface")) << nvtest::Slurp(dir_ / "stdout");
  Stop();
  EXPECT_EQ(home.string(), nvtest::Slurp(key));
  EXPECT_EQ(before, nvtest::Slurp(cnf));
  EXPECT_FALSE(fs::exists(dir_ / "checkout" / "var"));
  EXPECT_TRUE(fs::exists(home / "operator.db"));
}

}  // namespace
