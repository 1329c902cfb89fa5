// End to end: the built norvand, in a network namespace with only loopback,
// with a temp data home and run folder. A console run logs its stop steps
// and stops on Ctrl-C or on the console stop object; a service run under a
// fake service manager reports its life as notify datagrams.
#include <gtest/gtest.h>
#include <sys/socket.h>
#include <sys/un.h>

#include "tests/norvand/norvand_fixture.h"
#include "platform/process/console_stop_object.h"

namespace fs = std::filesystem;

namespace {

std::string NorvandPath() { return NV_NORVAND_PATH; }

using NorvandRunTest = nvtest::NorvandFixture;

TEST_F(NorvandRunTest, ConsoleRunStopsInOrderOnCtrlC) {
  WriteConfig();
  Start({"-console"});
  ASSERT_TRUE(WaitForStdout("Successfully started Web interface")) << Stdout();
  // The crash registration for the crash helper lives as long as the run.
  const fs::path record = run_ / "crash-registration.norvand";
  EXPECT_TRUE(fs::exists(record));
  kill(pid_, SIGINT);
  int st = WaitExit();
  ASSERT_TRUE(WIFEXITED(st)) << st;
  EXPECT_EQ(WEXITSTATUS(st), 0);
  EXPECT_FALSE(fs::exists(record)) << "a normal run leaves no crash registration";
  const auto t = LogTexts();
  ASSERT_FALSE(t.empty());
  EXPECT_EQ(t[0], "[service] Norvane starting (console mode); log at " + (home_ / "logs" / "norvand.log").string() +
                      ", rollover 20 MB");
  ExpectOrderedStopLines();
}

TEST_F(NorvandRunTest, ConsoleStopObjectStopsTheRunThroughTheStopEvent) {
  WriteConfig();
  Start({"/DEBUG"});
  ASSERT_TRUE(WaitForStdout("Successfully started Web interface")) << Stdout();
  ASSERT_EQ(SignalConsoleStopObject(run_.string()), 0);
  int st = WaitExit();
  ASSERT_TRUE(WIFEXITED(st)) << st;
  EXPECT_EQ(WEXITSTATUS(st), 0);
  ExpectOrderedStopLines();
}

TEST_F(NorvandRunTest, ServiceRunReportsItsLifeToTheServiceManager) {
  const std::string sock = (dir_ / "notify").string();
  int fd = socket(AF_UNIX, SOCK_DGRAM | SOCK_CLOEXEC, 0);
  struct sockaddr_un sa {};
  sa.sun_family = AF_UNIX;
  snprintf(sa.sun_path, sizeof sa.sun_path, "%s", sock.c_str());
  ASSERT_EQ(bind(fd, reinterpret_cast<struct sockaddr*>(&sa), sizeof sa), 0);
  struct timeval tv = {60, 0};  // only so that a broken run cannot hang the suite
  setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
  auto next = [&]() {
    char buf[512];
    ssize_t n = recv(fd, buf, sizeof buf, 0);
    return n < 0 ? std::string("(nothing)") : std::string(buf, static_cast<size_t>(n));
  };
  WriteConfig();
  Start({}, sock);
  ASSERT_EQ(next(), "STATUS=starting (step 1)\nEXTEND_TIMEOUT_USEC=7000000\n");
  // One report per stage with its wait hint, from the data home to the
  // poller; READY=1 only once the console serves.
  const unsigned hints[] = {15000, 35000, 15000, 60000, 15000, 60000, 15000, 120000, 60000, 15000, 15000};
  for (size_t i = 0; i < sizeof hints / sizeof hints[0]; ++i)
    ASSERT_EQ(next(), "STATUS=starting (step " + std::to_string(i + 2) + ")\nEXTEND_TIMEOUT_USEC=" +
                          std::to_string(hints[i] * 1000ull) + "\n");
  ASSERT_EQ(next(), "READY=1\nSTATUS=running\n");
  EXPECT_EQ(Curl("http://127.0.0.1:8080/api/status"), "{\"ok\":false,\"error\":\"auth\"}\n401") << Log();
  ASSERT_TRUE(WaitForLog("Successfully started Web interface")) << Log();
  kill(pid_, SIGTERM);
  // The control handler sets the stop event before it reports STOP_PENDING,
  // so the runner's first stop step may report first; the handler's report
  // is then refused as already stopping, and the steps count from 1.
  std::string first = next();
  size_t checkpoint = 1;
  if (first == "STOPPING=1\nSTATUS=stopping (step 1)\nEXTEND_TIMEOUT_USEC=7000000\n") {
    first = next();
    checkpoint = 2;
  }
  for (size_t s = 0; s < kCentralStopStepCount; ++s, ++checkpoint) {
    EXPECT_EQ(s == 0 ? first : next(), "STOPPING=1\nSTATUS=stopping (step " + std::to_string(checkpoint) +
                                           ")\nEXTEND_TIMEOUT_USEC=" +
                                           std::to_string(kCentralStopSteps[s].waitHintMs * 1000ull) + "\n");
  }
  EXPECT_EQ(next(), "STATUS=stopped (exit code 0, service-specific exit code 0x00000000)\n");
  close(fd);
  int st = WaitExit();
  ASSERT_TRUE(WIFEXITED(st)) << st;
  EXPECT_EQ(WEXITSTATUS(st), 0);
  EXPECT_EQ(nvtest::Slurp(home_ / "last-exit"), "win32=0 service_specific=0x00000000 status=0\n");
  EXPECT_EQ(LogTexts()[0], "[service] Norvane starting (service mode); log at " +
                               (home_ / "logs" / "norvand.log").string() + ", rollover 20 MB");
  ExpectOrderedStopLines();
}

TEST_F(NorvandRunTest, CommandWordsWithoutARunGiveTheirExitCodes) {
  fs::create_directories(dir_ / "units");
  const fs::path unit = dir_ / "units" / "NorvaneMonitorService.service";
  struct Case {
    std::vector<std::string> words;
    int status;
    bool unitAfter;
  } cases[] = {
      {{"plainword"}, 0, false},    {{"-nosuchword"}, 1, false}, {{"-installauto"}, 0, true},
      {{"/INSTALLMAN"}, 1, true},   {{"-remove"}, 0, false},      {{"-remove"}, 1, false},
      {{"-installman"}, 0, true},   {{"/Remove"}, 0, false},
  };
  for (const Case& c : cases) {
    Start(c.words);
    int st = WaitExit();
    ASSERT_TRUE(WIFEXITED(st));
    EXPECT_EQ(WEXITSTATUS(st), c.status) << c.words[0];
    EXPECT_EQ(fs::exists(unit), c.unitAfter) << c.words[0];
    if (c.unitAfter) {
      EXPECT_NE(nvtest::Slurp(unit).find("ExecStart=\"" + fs::canonical(NorvandPath()).string() + "\"\n"),
                std::string::npos);
    }
  }
}

TEST_F(NorvandRunTest, CrashTestNamesTheReportsFolderAndFaults) {
  WriteKeyFile(home_.string() + "/");  // the trailing separator is not doubled
  int out[2];
  ASSERT_EQ(pipe(out), 0);
  pid_ = fork();
  ASSERT_GE(pid_, 0);
  if (pid_ == 0) {
    dup2(out[1], STDOUT_FILENO);
    close(out[0]);
    setenv("NORVANE_ETC", (dir_ / "etc").c_str(), 1);
    setenv("NORVANE_RUN", run_.c_str(), 1);  // its crash registration stays in the test's folder
    execl("/usr/bin/unshare", "unshare", "-n", NorvandPath().c_str(), "-crashtest", static_cast<char*>(nullptr));
    _exit(127);
  }
  close(out[1]);
  std::string text;
  char buf[256];
  ssize_t n;
  while ((n = read(out[0], buf, sizeof buf)) > 0) text.append(buf, static_cast<size_t>(n));
  close(out[0]);
  int st = WaitExit();
  // The crash-report set-up announces the reports folder first.
  const std::string expected = "crashtest: reports go to " + home_.string() + "/crashreports\n"
                               "crashtest: faulting now (deliberate access violation)\n";
  ASSERT_GE(text.size(), expected.size()) << text;
  EXPECT_EQ(text.substr(text.size() - expected.size()), expected);
  EXPECT_EQ(text.rfind("[crashrpt] store-only mode: reports are stored in " + home_.string() + "/crashreports", 0), 0u)
      << text;
  EXPECT_TRUE(std::filesystem::exists(home_ / "crashreports")) << text;
  ASSERT_TRUE(WIFSIGNALED(st)) << st;
  EXPECT_EQ(WTERMSIG(st), SIGSEGV);
}

}  // namespace
