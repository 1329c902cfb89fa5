// The thread-local collection context and its deadline operations.
#include "collect/collect_context.h"

#include <atomic>

#include "collect/collect_stop.h"
#include "platform/host/monotonic_clock.h"

namespace {

struct CollectContext {
  uint64_t counter = 0;
  uint64_t serial = 0;
  uint64_t deadline = 0;
  int64_t remainingAtStart = -1;
  const volatile uint8_t* stopFlag = nullptr;
  uint64_t timedOutSerial = 0;
};

thread_local CollectContext t_context;
std::atomic<int32_t> g_collectTimeoutMs{0};

int64_t RemainingFrom(int64_t deadline, int64_t remaining) {
  if (deadline <= 0) return -1;
  if (remaining >= 0) return remaining;
  int64_t left = deadline - CollectNowMs();
  return left > 0 ? left : 0;
}

}  // namespace

int64_t CollectNowMs() { return static_cast<int64_t>(MonotonicMs()); }

void BeginCollectContext(const volatile uint8_t* stopFlag, int64_t deadline, int64_t remaining) {
  t_context.serial = ++t_context.counter;
  if (deadline < 0) deadline = 0;
  t_context.deadline = static_cast<uint64_t>(deadline);
  t_context.stopFlag = stopFlag;
  t_context.remainingAtStart = RemainingFrom(deadline, remaining);
}

void EndCollectContext() {
  t_context.serial = 0;
  t_context.deadline = 0;
  t_context.remainingAtStart = -1;
  t_context.stopFlag = nullptr;
}

uint64_t CollectSerial() { return t_context.serial; }

bool CollectBatchStopSet() { return t_context.serial != 0 && t_context.stopFlag && *t_context.stopFlag != 0; }

int64_t CollectRemainingMs() {
  if (t_context.serial == 0 || t_context.deadline == 0) return -1;
  int64_t left = static_cast<int64_t>(t_context.deadline) - CollectNowMs();
  return left > 0 ? left : 0;
}

int64_t CollectDeadlineMs() { return t_context.serial ? static_cast<int64_t>(t_context.deadline) : 0; }

int64_t CollectRemainingAtStart() { return t_context.serial ? t_context.remainingAtStart : -1; }

void SetCollectDeadline(int64_t deadline, int64_t remaining) {
  if (t_context.serial == 0) return;
  if (deadline <= 0) {
    t_context.deadline = 0;
    t_context.remainingAtStart = -1;
    return;
  }
  t_context.deadline = static_cast<uint64_t>(deadline);
  t_context.remainingAtStart = RemainingFrom(deadline, remaining);
}

uint64_t CollectTimedOutSerial() { return t_context.timedOutSerial; }
void SetCollectTimedOutSerial(uint64_t serial) { t_context.timedOutSerial = serial; }

void PublishCollectTimeout(int32_t ms) { g_collectTimeoutMs.exchange(ms); }
int32_t ConfiguredCollectTimeout() { return g_collectTimeoutMs.load(std::memory_order_relaxed); }

int32_t ClampToCollectDeadline(int32_t timeoutMs) {
  if (ConfiguredCollectTimeout() > 0 || CollectStopRequested()) return timeoutMs;
  int64_t left = CollectRemainingMs();
  if (left == -1) return timeoutMs;
  if (left == 0) return 1;
  return static_cast<int32_t>(left > 3600000 ? 3600000 : left);
}

int64_t ClampDeadlineToCollect(int64_t deadline) {
  if (t_context.serial == 0 || t_context.deadline == 0) return deadline;
  int64_t own = static_cast<int64_t>(t_context.deadline);
  return deadline <= own ? deadline : own;
}

int32_t TimeoutAllowanceMs(int32_t timeoutMs) {
  int64_t v = 4LL * timeoutMs;
  if (v < 15000) v = 15000;
  if (v > 120000) v = 120000;
  return static_cast<int32_t>(v);
}

bool DeadlinePassed(int64_t now, int64_t deadline) { return deadline > 0 && now > deadline; }
