// The stop test of the start stages: StartStageGuard asks whether a stop was
// requested and, the first time it was, logs at which stage the start is
// abandoned; StartStage opens one named stage, reporting its wait hint to
// the service manager in service mode.
#pragma once

#include <cstdint>
#include <string>

using StageStopTestFn = bool (*)();
using StageStatusSinkFn = void (*)(void* user, uint32_t waitHintMs);
using StageLogSinkFn = void (*)(void* user, const char* text);

class StartStageGuard {
 public:
  // statusSink is null in console mode.
  StartStageGuard(StageStopTestFn stopTest, StageStatusSinkFn statusSink, StageLogSinkFn logSink, void* user);

  bool StopRequested(const char* stage);
  bool Stopped() const { return stopped_; }
  const std::string& StoppedAt() const { return stoppedAt_; }
  int HintsReported() const { return hints_; }

 private:
  friend class StartStage;
  StageStopTestFn stopTest_;
  StageStatusSinkFn statusSink_;
  StageLogSinkFn logSink_;
  void* user_;
  bool stopped_ = false;
  std::string stoppedAt_;
  int hints_ = 0;
};

class StartStage {
 public:
  StartStage(StartStageGuard& guard, bool& abandoned) : guard_(guard), abandoned_(abandoned) {}
  // A stage with a wait hint; true when the start is abandoned.
  bool Enter(const char* stage, uint32_t waitHintMs);
  // A stage without one; true when the start is abandoned.
  bool Check(const char* stage);

 private:
  StartStageGuard& guard_;
  bool& abandoned_;
};

// The status sink of the stages in service mode: START_PENDING progress.
void StartPendingHint(void* user, uint32_t waitHintMs);
