// CLocalProbe::PollLoop: the thread that wakes once a second, runs a cycle
// on each tick slot and records late results between slots.
#include <chrono>
#include <ctime>

#include "poll/engine/cycle/poll_loop_pacer.h"
#include "poll/engine/local_probe.h"
#include "service/crash/crash_guard.h"

namespace {

int64_t WallNow() { return static_cast<int64_t>(time(nullptr)); }

int64_t SteadyNs() {
  return std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::steady_clock::now().time_since_epoch())
      .count();
}

}  // namespace

bool CLocalProbe::SleepOneSecond() {
  std::unique_lock<std::mutex> lock(loopMutex_);
  loopWake_.wait_for(lock, std::chrono::seconds(1), [this] { return !running_.load(); });
  return running_.load();
}

void CLocalProbe::PollLoop(int32_t) {
  CrashGuardThreadEnter();
  PollLoopPacer pacer;
  PollLoopStep step = pacer.Begin(WallNow(), SteadyNs(), tick_.load());
  if (step.run_cycle) {
    RunCycle(step.slot, step.previous_slot, step.late_count, step.clock_step);
    pacer.CycleEnded(step.slot, WallNow(), tick_.load());
  }
  while (running_.load()) {
    if (!SleepOneSecond()) break;
    const int64_t now = WallNow();
    step = pacer.Pass(now, SteadyNs(), tick_.load());
    if (step.run_cycle) {
      RunCycle(step.slot, step.previous_slot, step.late_count, step.clock_step);
      pacer.CycleEnded(step.slot, WallNow(), tick_.load());
    } else if (step.late_pass && pool_.TaskCount() > 0) {
      RecordLateResults(now);
    }
  }
  CrashGuardThreadExit();
}
