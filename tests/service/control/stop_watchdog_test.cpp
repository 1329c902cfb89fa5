// The stop watchdog: fires only after a stop request and a passed bound,
// names the running step, and in a real process ends it with the status
// mapped for the forced stop after logging the ERROR line.
#include "service/control/stop_watchdog.h"

#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <mutex>
#include <string>

#include "platform/process/event_fd.h"
#include "platform/process/exit_codes.h"
#include "service/log/log.h"
#include "service/control/stop_step_tracker.h"
#include "tests/service/test_dirs.h"

namespace {

struct Overrun {
  CEventFd fired;
  std::mutex lock;
  std::string step;
  int calls = 0;
};
void RecordOverrun(void* user, const char* step, int64_t) {
  auto* o = static_cast<Overrun*>(user);
  {
    std::lock_guard<std::mutex> g(o->lock);
    o->step = step;
    ++o->calls;
  }
  o->fired.Set();
}

TEST(CNVStopWatchdog, FiresAfterTheBoundWithTheOpenStep) {
  CEventFd stop;
  ASSERT_EQ(stop.Create(), 0);
  Overrun o;
  ASSERT_EQ(o.fired.Create(), 0);
  StopStepTracker tracker(nullptr, nullptr, nullptr);
  CNVStopWatchdog w;
  ASSERT_EQ(w.Start(&stop, 20, &tracker, RecordOverrun, &o), 0);
  EXPECT_EQ(w.Start(&stop, 20, &tracker, RecordOverrun, &o), 1) << "a second start is refused";
  tracker.Step("web interface", 10000);
  stop.Set();
  ASSERT_TRUE(o.fired.Wait(-1));
  w.Disarm();
  EXPECT_TRUE(w.Fired());
  EXPECT_EQ(o.step, "web interface");
  EXPECT_EQ(o.calls, 1);
}

TEST(CNVStopWatchdog, DisarmedRunNeverFires) {
  CEventFd stop;
  ASSERT_EQ(stop.Create(), 0);
  Overrun o;
  ASSERT_EQ(o.fired.Create(), 0);
  {
    CNVStopWatchdog w;
    // Disarmed before any stop request.
    ASSERT_EQ(w.Start(&stop, 0, nullptr, RecordOverrun, &o), 0);
    w.Disarm();
    EXPECT_FALSE(w.Fired());
  }
  {
    // Stopped, and disarmed within a bound that cannot pass during the test.
    CNVStopWatchdog w;
    ASSERT_EQ(w.Start(&stop, 3600 * 1000, nullptr, RecordOverrun, &o), 0);
    stop.Set();
    w.Disarm();
    EXPECT_FALSE(w.Fired());
  }
  EXPECT_EQ(o.calls, 0);
}

TEST(CNVStopWatchdog, RefusesAMissingStopEvent) {
  CNVStopWatchdog w;
  CEventFd none;
  EXPECT_EQ(w.Start(nullptr, 10, nullptr, RecordOverrun, nullptr), 1);
  EXPECT_EQ(w.Start(&none, 10, nullptr, RecordOverrun, nullptr), 1);
}

TEST(CNVStopWatchdog, WithoutAnOpenStepTheOverrunNamesStartUp) {
  CEventFd stop;
  ASSERT_EQ(stop.Create(), 0);
  Overrun o;
  ASSERT_EQ(o.fired.Create(), 0);
  StopStepTracker tracker(nullptr, nullptr, nullptr);
  CNVStopWatchdog w;
  ASSERT_EQ(w.Start(&stop, 1, &tracker, RecordOverrun, &o), 0);
  stop.Set();
  ASSERT_TRUE(o.fired.Wait(-1));
  w.Disarm();
  EXPECT_EQ(o.step, "") << "the tracker had no step; OnStopOverrun turns this into start-up";
}

void Hang(const char*) { pause(); }
std::atomic<int> g_ran{0};
void Quick(const char*) { g_ran = 1; }

TEST(RunBounded, ReportsWhetherTheWriterFinished) {
  EXPECT_TRUE(RunBounded(Quick, "x"));
  EXPECT_EQ(g_ran.load(), 1);
  EXPECT_FALSE(RunBounded(Hang, "x", 1)) << "a hanging writer is abandoned";
}

// In a child process: a stop whose step hangs is ended by the watchdog with
// the real overrun callback, as in the service's console mode.
TEST(OnStopOverrun, AHangingStepEndsTheProcessWithTheMappedStatus) {
  const auto dir = nvtest::TempDir("overrun");
  const std::string log = (dir / "norvand.log").string();
  pid_t pid = fork();
  ASSERT_GE(pid, 0);
  if (pid == 0) {
    ExitRecordSetFolder(dir.c_str());
    LogOpen(log.c_str(), 0, 0);
    CEventFd stop;
    stop.Create();
    StopStepTracker tracker(StopPendingHint, LineLogSink, nullptr);
    CNVStopWatchdog w;
    if (w.Start(&stop, 50, &tracker, OnStopOverrun, nullptr) != 0) _exit(99);
    // The steps open before the stop is asked for: the 50 ms bound runs from
    // the request, and a process held off the processor for longer between
    // the request and its second step would be ended in the first.
    tracker.Step("receivers", 3000);
    tracker.Step("local probe (sweeps, poll, deliveries)", 20000);
    stop.Set();
    for (;;) pause();  // the step hangs
  }
  int st = 0;
  ASSERT_EQ(waitpid(pid, &st, 0), pid);
  ASSERT_TRUE(WIFEXITED(st));
  EXPECT_EQ(WEXITSTATUS(st), ExitStatusFor(kExitServiceSpecific, kExitStopOverrun));
  const std::string text = nvtest::Slurp(log);
  EXPECT_NE(text.find("[service] stopping: receivers "), std::string::npos) << text;
  EXPECT_NE(text.find("[service] ERROR: the stop did not finish within 25 s: step 'local probe (sweeps, poll, "
                      "deliveries)' was still running after "),
            std::string::npos)
      << text;
  EXPECT_NE(text.find("-- the process ends now (forced stop, service-specific exit code 536872004)\n"),
            std::string::npos)
      << text;
  EXPECT_EQ(nvtest::Slurp(dir / "last-exit"), "win32=1066 service_specific=0x20000444 status=14\n");
  std::filesystem::remove_all(dir);
}

}  // namespace
