// The collection deadline that the socket helpers and the bounded resolver
// honour while a budgeted collector runs: a scope that puts the thread's
// wait budget in force (cap per wait, inner deadline, stop check) and hands
// back its counters when it ends. Not the collection's own deadline.
#pragma once

#include <cstdint>

class CollectDeadlineScope {
 public:
  // capMs 0 = none; innerDeadline monotonic ms, 0 = none. The stop check is
  // CollectStopRequested.
  CollectDeadlineScope(int32_t capMs, int64_t innerDeadline);
  ~CollectDeadlineScope();
  CollectDeadlineScope(const CollectDeadlineScope&) = delete;
  CollectDeadlineScope& operator=(const CollectDeadlineScope&) = delete;

  // Ends the budget early and gives its counters: waits that timed out, and
  // waits cut short by the inner deadline. Later calls give 0 and 0.
  void End(int32_t* timedOut, int32_t* cut);

 private:
  bool open_ = true;
};
