// The control thread: stop signals and the named console stop object turn
// into the stop event, and a second Ctrl-C ends the process at once. Each
// case runs in a child process, since the stop signals are blocked for the
// whole process there.
#include "service/control/control_handlers.h"

#include <gtest/gtest.h>
#include <csignal>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include "platform/process/console_stop_object.h"
#include "service/control/service_status.h"
#include "tests/service/test_dirs.h"

namespace {

// Runs body in a child; returns its wait status.
template <class Body>
int InChild(Body body) {
  pid_t pid = fork();
  if (pid == 0) _exit(body());
  int st = 0;
  waitpid(pid, &st, 0);
  return st;
}

class ControlThreadTest : public ::testing::TestWithParam<int> {};

TEST_P(ControlThreadTest, StopSignalSetsTheStopEventAndReportsStopPending) {
  const int sig = GetParam();
  int st = InChild([sig] {
    CSignalWatch signals;
    if (signals.Open() != 0) return 10;
    CServiceControl control;
    control.Update(StatusStartPending, nullptr, nullptr);
    CControlThread thread;
    if (thread.Start(control, signals, nullptr) != 0) return 11;
    kill(getpid(), sig);
    if (!control.StopEvent().Wait(-1)) return 12;
    thread.Stop();
    return control.Status().currentState == kServiceStopPending ? 0 : 13;
  });
  ASSERT_TRUE(WIFEXITED(st)) << st;
  EXPECT_EQ(WEXITSTATUS(st), 0);
}

INSTANTIATE_TEST_SUITE_P(Signals, ControlThreadTest, ::testing::Values(SIGINT, SIGTERM, SIGHUP));

TEST(ControlThread, SecondCtrlCEndsTheProcessBySigint) {
  int st = InChild([] {
    CSignalWatch signals;
    if (signals.Open() != 0) return 10;
    CServiceControl control;
    CControlThread thread;
    if (thread.Start(control, signals, nullptr) != 0) return 11;
    kill(getpid(), SIGINT);
    control.StopEvent().Wait(-1);
    kill(getpid(), SIGINT);  // the stop never finishes here
    for (;;) pause();
  });
  ASSERT_TRUE(WIFSIGNALED(st)) << st;
  EXPECT_EQ(WTERMSIG(st), SIGINT);
}

TEST(ControlThread, ConsoleStopObjectSetsTheStopEvent) {
  const auto run = nvtest::TempDir("run");
  const std::string folder = (run / "monitor").string();
  int st = InChild([&folder] {
    CSignalWatch signals;
    if (signals.Open() != 0) return 10;
    CConsoleStopObject object;
    std::string reason;
    if (object.Create(folder, &reason) != 0) return 11;
    CServiceControl control;
    CControlThread thread;
    if (thread.Start(control, signals, &object) != 0) return 12;
    pid_t sender = fork();
    if (sender == 0) _exit(SignalConsoleStopObject(folder) == 0 ? 0 : 1);
    if (!control.StopEvent().Wait(-1)) return 13;
    int sst;
    waitpid(sender, &sst, 0);
    thread.Stop();
    return WIFEXITED(sst) && WEXITSTATUS(sst) == 0 ? 0 : 14;
  });
  ASSERT_TRUE(WIFEXITED(st));
  EXPECT_EQ(WEXITSTATUS(st), 0);
  EXPECT_FALSE(ConsoleStopObjectExists(folder)) << "the object goes with the run";
  std::filesystem::remove_all(run);
}

TEST(ConsoleStopObject, ReplacesAStaleObjectAndIsPrivate) {
  const auto run = nvtest::TempDir("stale");
  const std::string folder = (run / "monitor").string();
  {
    // A socket file whose owner is gone: nothing answers on it.
    std::filesystem::create_directories(folder);
    int fd = socket(AF_UNIX, SOCK_DGRAM, 0);
    struct sockaddr_un sa {};
    sa.sun_family = AF_UNIX;
    snprintf(sa.sun_path, sizeof sa.sun_path, "%s/%s", folder.c_str(), CConsoleStopObject::kName);
    ASSERT_EQ(bind(fd, reinterpret_cast<struct sockaddr*>(&sa), sizeof sa), 0);
    close(fd);
  }
  EXPECT_FALSE(ConsoleStopObjectExists(folder));
  CConsoleStopObject object;
  std::string reason;
  ASSERT_EQ(object.Create(folder, &reason), 0) << reason;
  EXPECT_TRUE(ConsoleStopObjectExists(folder));
  auto perms = std::filesystem::status(object.Path()).permissions();
  EXPECT_EQ(perms & std::filesystem::perms::all, std::filesystem::perms::owner_read | std::filesystem::perms::owner_write);
  ASSERT_EQ(SignalConsoleStopObject(folder), 0);
  EXPECT_TRUE(object.Drain());
  EXPECT_FALSE(object.Drain()) << "drained";
  std::filesystem::remove_all(run);
}

TEST(ConsoleStopObject, DatagramsFromOtherUsersAreDroppedAndCounted) {
  const auto run = nvtest::TempDir("peer");
  const std::string folder = (run / "monitor").string();
  CConsoleStopObject object;
  std::string reason;
  ASSERT_EQ(object.Create(folder, &reason), 0) << reason;
  if (geteuid() != 0) GTEST_SKIP() << "needs root to send as another user";
  // Let the other user reach the socket at all; the credential check must
  // still refuse it.
  chmod(folder.c_str(), 0777);
  chmod(object.Path().c_str(), 0666);
  int st = InChild([&folder] {
    if (setuid(65534) != 0) return 20;
    return SignalConsoleStopObject(folder) == 0 ? 0 : 21;
  });
  ASSERT_TRUE(WIFEXITED(st));
  ASSERT_EQ(WEXITSTATUS(st), 0);
  EXPECT_FALSE(object.Drain());
  EXPECT_EQ(object.Dropped(), 1);
  std::filesystem::remove_all(run);
}

}  // namespace
