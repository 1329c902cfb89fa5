// Start stages: the stop test, the abandon line and the wait hints.
#include "norvand/stages/start_stage.h"

#include <cstdio>

#include "service/control/service_status.h"

StartStageGuard::StartStageGuard(StageStopTestFn stopTest, StageStatusSinkFn statusSink, StageLogSinkFn logSink,
                                 void* user)
    : stopTest_(stopTest), statusSink_(statusSink), logSink_(logSink), user_(user) {}

bool StartStageGuard::StopRequested(const char* stage) {
  if (stopped_) return true;
  if (!stopTest_ || !stopTest_()) return false;
  stopped_ = true;
  stoppedAt_ = stage && *stage ? stage : "?";
  char line[256];
  snprintf(line, sizeof line,
           "[service] a stop was requested during start-up (%s): the start is abandoned and the service stops",
           stoppedAt_.c_str());
  if (logSink_) logSink_(user_, line);
  return true;
}

bool StartStage::Enter(const char* stage, uint32_t waitHintMs) {
  if (guard_.StopRequested(stage)) {
    abandoned_ = true;
    return true;
  }
  if (guard_.statusSink_) {
    guard_.statusSink_(guard_.user_, waitHintMs);
    ++guard_.hints_;
  }
  return false;
}

bool StartStage::Check(const char* stage) {
  if (!guard_.StopRequested(stage)) return false;
  abandoned_ = true;
  return true;
}

void StartPendingHint(void*, uint32_t waitHintMs) {
  const nv_pending_edit_t edit{kServiceStartPending, waitHintMs};
  UpdateServiceStatus(StatusPendingProgress, &edit);
}
