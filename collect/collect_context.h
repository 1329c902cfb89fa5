// The thread-local context of the collection the current thread runs: its
// serial, deadline, remaining time and batch stop flag, and the deadline
// operations every blocking step of a collector consults. Times are
// monotonic milliseconds. Not the per-wait budget of the socket helpers
// (see CollectDeadlineScope), and not shared between threads.
#pragma once

#include <cstdint>

// Starts a collection on this thread: a new serial, the deadline (negative
// counts as none), the batch stop flag, and remaining: -1 without deadline,
// the given value when 0 or more, else deadline - now (at least 0).
void BeginCollectContext(const volatile uint8_t* stopFlag, int64_t deadline, int64_t remaining);
// Ends it: serial, deadline and stop flag cleared; counter and note stay.
void EndCollectContext();

// The active collection's serial; 0 when none is active.
uint64_t CollectSerial();
// The active collection's batch stop flag is set.
bool CollectBatchStopSet();
// Milliseconds left: -1 without an active collection or deadline, 0 when
// the deadline passed.
int64_t CollectRemainingMs();
// Milliseconds left when the active deadline was set; -1 when none.
int64_t CollectRemainingAtStart();
// The active collection's deadline (a CollectNowMs() instant); 0 when none.
int64_t CollectDeadlineMs();
// Changes the active collection's deadline; <= 0 removes it; no effect
// outside a collection.
void SetCollectDeadline(int64_t deadline, int64_t remaining);

// The serial of the collection in which a network wait timed out.
uint64_t CollectTimedOutSerial();
void SetCollectTimedOutSerial(uint64_t serial);

// The process-wide configured collecttimeout in ms (0 = automatic).
void PublishCollectTimeout(int32_t ms);
int32_t ConfiguredCollectTimeout();

// The wait allowed for one network operation under the active collection.
int32_t ClampToCollectDeadline(int32_t timeoutMs);
// The earlier of deadline and the active collection's deadline.
int64_t ClampDeadlineToCollect(int64_t deadline);
// 4 x timeout, between 15000 and 120000.
int32_t TimeoutAllowanceMs(int32_t timeoutMs);
// A deadline is set (> 0) and now is strictly after it.
bool DeadlinePassed(int64_t now, int64_t deadline);

// Monotonic milliseconds of the collection clock.
int64_t CollectNowMs();
