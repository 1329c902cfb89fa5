// The thread-local wait budget and the stopped marker.
#include "service/net/wait_budget.h"

#include "platform/host/monotonic_clock.h"

namespace {
thread_local WaitBudget t_budget{};
thread_local bool t_stopped = false;
}  // namespace

WaitBudget& ThreadWaitBudget() { return t_budget; }

void BeginWaitBudget(int32_t capMs, int64_t deadline, WaitStopCheck stopCheck) {
  t_budget.active = 1;
  t_budget.capMs = capMs < 1 ? 0 : capMs;
  t_budget.deadline = deadline <= 0 ? 0 : deadline;
  t_budget.timeouts = 0;
  t_budget.deadlineTimeouts = 0;
  t_budget.stopCheck = stopCheck;
}

void EndWaitBudget(int32_t* timeouts, int32_t* deadlineTimeouts) {
  if (timeouts) *timeouts = t_budget.active ? t_budget.timeouts : 0;
  if (deadlineTimeouts) *deadlineTimeouts = t_budget.active ? t_budget.deadlineTimeouts : 0;
  t_budget = WaitBudget{};
}

bool WaitStopRequested(void* value) {
  return t_budget.active && t_budget.stopCheck && t_budget.stopCheck(value);
}

int32_t ClampWait(int32_t ms, int32_t floorMs, bool* cutByDeadline) {
  if (cutByDeadline) *cutByDeadline = false;
  if (!t_budget.active) return ms;
  int32_t wait = ms;
  if (t_budget.capMs > 0) {
    if (floorMs < t_budget.capMs) floorMs = t_budget.capMs;
    if (floorMs < wait) wait = floorMs;
  }
  if (t_budget.deadline > 0) {
    int64_t left = t_budget.deadline - static_cast<int64_t>(MonotonicMs());
    if (left < 1) left = 1;
    if (wait > left) {
      wait = static_cast<int32_t>(left);
      if (cutByDeadline) *cutByDeadline = true;
    }
  }
  return wait;
}

void CountWaitTimeout(bool cutByDeadline) {
  if (!t_budget.active) return;
  ++t_budget.timeouts;
  if (cutByDeadline) ++t_budget.deadlineTimeouts;
}

bool WaitWasStopped() { return t_stopped; }
void SetWaitStopped(bool stopped) { t_stopped = stopped; }
