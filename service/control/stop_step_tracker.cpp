// Stop steps: durations, totals and the sinks that report them.
#include "service/control/stop_step_tracker.h"

#include <cinttypes>
#include <cstdio>

#include "platform/host/monotonic_clock.h"
#include "service/log/log.h"
#include "service/control/service_status.h"

std::string SecondsAndTenths(int64_t elapsedMs) {
  if (elapsedMs < 0) elapsedMs = 0;
  long long s = elapsedMs / 1000;
  long long t = (elapsedMs - s * 1000) / 100;
  char b[48];
  snprintf(b, sizeof b, "%lld.%lld", s, t);
  return b;
}

StopStepTracker::StopStepTracker(StopStatusSinkFn statusSink, StopLogSinkFn logSink, void* user, StopTickFn tick)
    : statusSink_(statusSink), logSink_(logSink), user_(user), tick_(tick ? tick : MonotonicMs) {}

std::string StopStepTracker::CloseStep(uint64_t now) {
  if (current_.empty()) return "";
  int64_t elapsed = static_cast<int64_t>(now - stepStart_);
  std::string text = "[service] stopping: " + current_ + " " + SecondsAndTenths(elapsed) + " s";
  current_.clear();
  return text;
}

void StopStepTracker::Step(const char* name, uint32_t waitHintMs) {
  std::lock_guard<std::mutex> step(stepLock_);
  std::string text;
  {
    std::lock_guard<std::mutex> g(stateLock_);
    const uint64_t now = tick_();
    text = CloseStep(now);
    current_ = (name && *name) ? name : "?";
    stepStart_ = now;
    if (steps_ == 0) firstStart_ = now;
    ++steps_;
  }
  if (logSink_ && !text.empty()) logSink_(user_, text.c_str());
  if (statusSink_) {
    statusSink_(user_, waitHintMs);
    std::lock_guard<std::mutex> g(stateLock_);
    ++hints_;
  }
}

void StopStepTracker::Done() {
  std::lock_guard<std::mutex> step(stepLock_);
  std::string last, total;
  {
    std::lock_guard<std::mutex> g(stateLock_);
    const uint64_t now = tick_();
    last = CloseStep(now);
    if (steps_ > 0)
      total = "[service] stopping: done in " + SecondsAndTenths(static_cast<int64_t>(now - firstStart_)) + " s";
  }
  if (logSink_) {
    if (!last.empty()) logSink_(user_, last.c_str());
    if (!total.empty()) logSink_(user_, total.c_str());
  }
}

std::string StopStepTracker::CurrentStepName() const {
  std::lock_guard<std::mutex> g(stateLock_);
  return current_;
}

int StopStepTracker::StepsBegun() const {
  std::lock_guard<std::mutex> g(stateLock_);
  return steps_;
}

int StopStepTracker::HintsReported() const {
  std::lock_guard<std::mutex> g(stateLock_);
  return hints_;
}

void StopPendingHint(void* user, uint32_t waitHintMs) {
  if (!user) return;  // console mode: the status is not touched
  nv_pending_edit_t e{kServiceStopPending, waitHintMs};
  UpdateServiceStatus(StatusPendingProgress, &e);
}

void LineLogSink(void*, const char* text) { LogPrintf("%s\n", text ? text : ""); }
