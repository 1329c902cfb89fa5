// The per-thread wait budget: a cap per wait, an absolute deadline and a stop
// check that the socket waits, sleeps and the bounded resolver of this thread
// honour while a collector runs. Outside a budget those waits are plain
// time-outs. Not a timer and not shared between threads.
#pragma once

#include <cstdint>

// Asked between slices of a wait with the value given to WaitStopRequested;
// true means the wait must end at once.
using WaitStopCheck = bool (*)(void* value);

// One per thread (thread-local, zero at thread start).
struct WaitBudget {
  uint8_t active;
  WaitStopCheck stopCheck;
  int32_t capMs;             // longest single wait; 0 = no cap
  int64_t deadline;          // absolute MonotonicMs() time; 0 or less = none
  int32_t timeouts;          // waits that ran out of time under this budget
  int32_t deadlineTimeouts;  // of those, the waits cut to the deadline
};

// The calling thread's budget.
WaitBudget& ThreadWaitBudget();

// Puts a budget in force on this thread: counts zeroed, a cap below 1 means
// none, a deadline of 0 or less means none.
void BeginWaitBudget(int32_t capMs, int64_t deadline, WaitStopCheck stopCheck);

// Hands back the two counts (0 and 0 without a budget) and clears the budget.
void EndWaitBudget(int32_t* timeouts, int32_t* deadlineTimeouts);

// True only when a budget is active, has a stop check and the check says stop.
bool WaitStopRequested(void* value);

// The wait to use for one blocking call that cannot be sliced: a cap shortens
// the wait but never below floorMs; a nearer deadline shortens it to the time
// left (at least 1 ms) and sets *cutByDeadline.
int32_t ClampWait(int32_t ms, int32_t floorMs, bool* cutByDeadline);

// Counts a time-out in the active budget (and a deadline time-out when cut).
void CountWaitTimeout(bool cutByDeadline);

// The stopped marker: set by SocketWait and SleepInterruptible when they
// returned because the stop check fired, cleared when they start.
bool WaitWasStopped();
void SetWaitStopped(bool stopped);
