// Crash-report set-up and the crash itself: the private reports folder, the
// upkeep under the maintenance lock, the notice, the per-thread guard, and a
// helper program that crashes and must leave a report and die of the signal.
#include "service/crash/crash_setup.h"

#include <gtest/gtest.h>

#include <csignal>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

#include "platform/process/lock_file.h"
#include "service/crash/crash_descriptor.h"
#include "service/crash/crash_guard.h"

namespace fs = std::filesystem;

namespace {

std::string Slurp(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  std::stringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

fs::path FreshFolder(const char* what) {
  fs::path dir = fs::temp_directory_path() /
                 ("nvcrash." + std::to_string(getpid()) + "." + what + "." +
                  ::testing::UnitTest::GetInstance()->current_test_info()->name());
  fs::remove_all(dir);
  fs::create_directories(dir);
  return dir;
}

// Report groups with descriptor times one day apart, oldest first.
void MakeGroups(const fs::path& reports, int n) {
  fs::create_directories(reports);
  for (int i = 0; i < n; ++i) {
    char name[16], time[32];
    snprintf(name, sizeof name, "g%02d", i);
    snprintf(time, sizeof time, "2024-01-%02dT00:00:00Z", i + 1);
    fs::create_directories(reports / name);
    std::ofstream(reports / name / "crashrpt.xml") << "<SystemTimeUTC>" << time << "</SystemTimeUTC>";
  }
}

int CountReportFolders(const fs::path& reports) {
  int n = 0;
  for (const auto& e : fs::directory_iterator(reports)) n += e.is_directory() && e.path().filename() != "wer";
  return n;
}

TEST(CrashSetupTest, InstallMakesAPrivateFolderTidiesItAndSaysSo) {
  const fs::path base = FreshFolder("install");
  MakeGroups(base / "crashreports", 22);
  fs::permissions(base / "crashreports", fs::perms::all);
  ASSERT_EQ(InstallCrashReporting(kCrashModeService, base.string() + "//"), 0);
  EXPECT_TRUE(CrashGuardActive());
  EXPECT_EQ(CrashGuardThreadCount(), 1);
  EXPECT_EQ(std::string(CrashReportsFolder()), (base / "crashreports").string());
  struct stat st;
  ASSERT_EQ(stat((base / "crashreports").c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0700u);
  EXPECT_TRUE(fs::is_directory(base / "crashreports" / "wer"));
  EXPECT_EQ(CountReportFolders(base / "crashreports"), 20);

  char notice[1400];
  int len = GetCrashReportNotice(notice, sizeof notice);
  ASSERT_GT(len, 0);
  const std::string text(notice, static_cast<size_t>(len));
  EXPECT_EQ(text.rfind("[crashrpt] service mode: ", 0), 0u) << text;
  EXPECT_NE(text.find("never uploads"), std::string::npos);
  char small[8];
  EXPECT_EQ(GetCrashReportNotice(small, sizeof small), -1);
  RemoveCrashReporting();
  EXPECT_FALSE(CrashGuardActive());
  fs::remove_all(base);
}

TEST(CrashSetupTest, HeldMaintenanceLockSkipsTheUpkeep) {
  const fs::path base = FreshFolder("locked");
  MakeGroups(base / "crashreports", 22);
  CLockFile other;  // a second open file: conflicts like another process
  ASSERT_EQ(other.TryLock((base / "NorvaneCrashMaint-9c2f1e7a-4b60-4d9e-9a11-7d3c5b8e2f04.lock").c_str()), 1);
  ASSERT_EQ(InstallCrashReporting(kCrashModeStoreOnly, base.string()), 0);
  EXPECT_EQ(CountReportFolders(base / "crashreports"), 22);
  char notice[1400];
  ASSERT_GT(GetCrashReportNotice(notice, sizeof notice), 0);
  EXPECT_NE(std::string(notice).find("upkeep was skipped"), std::string::npos);
  EXPECT_NE(std::string(notice).find("store-only mode"), std::string::npos);
  RemoveCrashReporting();
  fs::remove_all(base);
}

TEST(CrashSetupTest, TooLongBaseSkipsTheInstall) {
  const std::string base = "/tmp/" + std::string(410, 'x');
  testing::internal::CaptureStdout();
  EXPECT_EQ(InstallCrashReporting(kCrashModeService, base), -1);
  const std::string out = testing::internal::GetCapturedStdout();
  EXPECT_NE(out.find("crashrpt install skipped: cannot build the reports path under"), std::string::npos);
  EXPECT_FALSE(CrashGuardActive());
}

TEST(CrashSetupTest, ModeTexts) {
  EXPECT_STREQ(CrashReportModeText(0), "service mode");
  EXPECT_STREQ(CrashReportModeText(1), "dialog mode");
  EXPECT_STREQ(CrashReportModeText(2), "store-only mode");
  EXPECT_STREQ(CrashReportModeText(7), "unknown mode");
}

TEST(CrashGuardTest, ThreadCountsInAndOutAndDropsItsStackOnce) {
  SetCrashGuardActive(true);
  std::thread worker([] {
    CrashGuardThreadEnter();
    stack_t st;
    sigaltstack(nullptr, &st);
    EXPECT_FALSE(st.ss_flags & SS_DISABLE);
    CrashGuardThreadEnter();
    EXPECT_EQ(CrashGuardThreadCount(), 2);
    CrashGuardThreadExit();
    EXPECT_EQ(CrashGuardThreadCount(), 1);
    CrashGuardThreadExit();
    EXPECT_EQ(CrashGuardThreadCount(), 0);
    sigaltstack(nullptr, &st);
    EXPECT_TRUE(st.ss_flags & SS_DISABLE);
    CrashGuardThreadExit();  // below zero: nothing
    EXPECT_EQ(CrashGuardThreadCount(), 0);
  });
  worker.join();
  SetCrashGuardActive(false);
  std::thread inactive([] {
    CrashGuardThreadEnter();
    EXPECT_EQ(CrashGuardThreadCount(), 0);
  });
  inactive.join();
}

// Runs the helper on base and returns its wait status; stdout goes to out.
int RunCrashHelper(const fs::path& base, const char* how, const fs::path& out) {
  const std::string helper = NV_CRASHTEST_HELPER;
  pid_t pid = fork();
  if (pid == 0) {
    unshare(CLONE_NEWNET);  // only loopback-less isolation; fine when refused
    rlimit none{0, 0};
    setrlimit(RLIMIT_CORE, &none);
    FILE* f = freopen(out.c_str(), "w", stdout);
    (void)f;
    execl(helper.c_str(), helper.c_str(), base.c_str(), how, static_cast<char*>(nullptr));
    _exit(127);
  }
  int status = 0;
  waitpid(pid, &status, 0);
  return status;
}

TEST(CrashReportTest, CrashLeavesAReportAndDiesOfTheSignal) {
  // A fault has its address (the null pointer's is 0, written as none); a
  // signal another process sent (kill) or abort() raised has none: si_addr
  // then holds the sender's process id.
  struct Case {
    const char* how;
    int signal;
    bool address;
  } cases[] = {{"", SIGSEGV, false}, {"abort", SIGABRT, false}, {"overflow", SIGSEGV, true}, {"kill", SIGSEGV, false}};
  for (const Case& c : cases) {
    const fs::path base = FreshFolder(*c.how ? c.how : "crashtest");
    const int status = RunCrashHelper(base, c.how, base / "stdout.txt");
    ASSERT_TRUE(WIFSIGNALED(status)) << c.how << " status " << status;
    EXPECT_EQ(WTERMSIG(status), c.signal) << c.how;
    const std::string out = Slurp(base / "stdout.txt");
    if (!*c.how) {
      EXPECT_NE(out.find("crashtest: reports go to " + (base / "crashreports").string() + "\n"), std::string::npos)
          << out;
      EXPECT_NE(out.find("crashtest: faulting now (deliberate access violation)\n"), std::string::npos);
    }
    std::vector<fs::path> reports;
    for (const auto& e : fs::directory_iterator(base / "crashreports")) {
      if (e.path().filename() != "wer") reports.push_back(e.path());
    }
    ASSERT_EQ(reports.size(), 1u) << c.how;
    struct stat st;
    ASSERT_EQ(stat(reports[0].c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0700u);
    const std::string descriptor = Slurp(reports[0] / "crashrpt.xml");
    EXPECT_NE(descriptor.find("<ExceptionCode>" + std::to_string(c.signal) + "</ExceptionCode>"), std::string::npos)
        << descriptor;
    EXPECT_NE(descriptor.find("<CrashGUID>" + reports[0].filename().string() + "</CrashGUID>"), std::string::npos);
    EXPECT_NE(descriptor.find("</CrashRpt>\n"), std::string::npos);
    EXPECT_EQ(descriptor.find("<ExceptionAddress>") != std::string::npos, c.address) << c.how << descriptor;
    const std::string trace = Slurp(reports[0] / "backtrace.txt");
    EXPECT_EQ(trace.substr(0, trace.find('\n')).find(") at 0x") != std::string::npos, c.address) << trace;
    EXPECT_FALSE(DescriptorNamesForeignFile(descriptor));
    std::string stamp;
    EXPECT_EQ(ReadDescriptorTime((base / "crashreports").string(), reports[0].filename().string(), &stamp), 0);
    EXPECT_FALSE(Slurp(reports[0] / "backtrace.txt").empty());
    fs::remove_all(base);
  }
}

}  // namespace
