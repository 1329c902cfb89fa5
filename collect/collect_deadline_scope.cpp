// The collection deadline over the thread's wait budget.
#include "collect/collect_deadline_scope.h"

#include "collect/collect_stop.h"
#include "service/net/wait_budget.h"

namespace {
bool StopCheck(void*) { return CollectStopRequested(); }
}  // namespace

CollectDeadlineScope::CollectDeadlineScope(int32_t capMs, int64_t innerDeadline) {
  BeginWaitBudget(capMs, innerDeadline, StopCheck);
}

CollectDeadlineScope::~CollectDeadlineScope() { End(nullptr, nullptr); }

void CollectDeadlineScope::End(int32_t* timedOut, int32_t* cut) {
  if (!open_) {
    if (timedOut) *timedOut = 0;
    if (cut) *cut = 0;
    return;
  }
  open_ = false;
  EndWaitBudget(timedOut, cut);
}
