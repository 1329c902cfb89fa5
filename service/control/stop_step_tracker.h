// StopStepTracker: the named steps of a stop. Each Step closes the open step
// (logging "[service] stopping: <name> <s>.<tenths> s") and opens the next,
// reporting its wait hint; Done closes the last and logs the total. The stop
// watchdog reads the open step's name. Not the steps' work itself.
#pragma once

#include <cstdint>
#include <mutex>
#include <string>

using StopStatusSinkFn = void (*)(void* user, uint32_t waitHintMs);
using StopLogSinkFn = void (*)(void* user, const char* text);
using StopTickFn = uint64_t (*)();

class StopStepTracker {
 public:
  // Sinks may be null; tick defaults to the monotonic millisecond clock.
  StopStepTracker(StopStatusSinkFn statusSink, StopLogSinkFn logSink, void* user, StopTickFn tick = nullptr);
  StopStepTracker(const StopStepTracker&) = delete;
  StopStepTracker& operator=(const StopStepTracker&) = delete;

  void Step(const char* name, uint32_t waitHintMs);
  void Done();
  std::string CurrentStepName() const;
  int StepsBegun() const;
  int HintsReported() const;

 private:
  std::string CloseStep(uint64_t now);  // state lock held

  std::mutex stepLock_;           // one whole Step or Done
  mutable std::mutex stateLock_;  // the fields below
  StopStatusSinkFn statusSink_;
  StopLogSinkFn logSink_;
  void* user_;
  StopTickFn tick_;
  std::string current_;
  uint64_t stepStart_ = 0;
  uint64_t firstStart_ = 0;
  int steps_ = 0;
  int hints_ = 0;
};

// "<seconds>.<tenths>" of a duration in ms, tenths truncated, 0 when negative.
std::string SecondsAndTenths(int64_t elapsedMs);

// The sinks the runner gives the tracker: in service mode (user present) the
// hint goes to the service manager as STOP_PENDING progress; every text goes
// to the process log as one line.
void StopPendingHint(void* user, uint32_t waitHintMs);
void LineLogSink(void* user, const char* text);
