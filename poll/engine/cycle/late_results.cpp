// CLocalProbe::RecordLateResults: results that finished on the pool's
// workers after their cycle stopped waiting are judged and written between
// slots, and their figures kept for the next cycle's summary.
#include <ctime>

#include "alerts/delivery/channel_dispatch.h"
#include "poll/engine/cycle/cycle_rules.h"
#include "poll/engine/cycle/pass_figures.h"
#include "poll/engine/local_probe.h"
#include "poll/pass/cycle_lock.h"
#include "poll/pass/due_pass.h"
#include "service/log/log.h"

int32_t CLocalProbe::RecordLateResults(int64_t now) {
  if (pool_.TaskCount() <= 0) return 0;
  std::lock_guard<std::mutex> probeLock(probeMutex_);
  OpenTsdbLazily();
  CDBU* db = Db();
  CTsdbStoreSet* stores = stores_.get();
  if (!db || !stores) return 0;
  if (now <= 0) now = static_cast<int64_t>(time(nullptr));
  std::vector<PollTask> finished;
  pool_.TakeFinished(&finished);
  if (finished.empty()) return 0;

  std::vector<LateRow> lateRows;
  std::vector<WmiPollFailure> wmiItems;
  const DuePassOptions options = PassOptions(false, &lateRows, &wmiItems);
  PollCycleContext context;
  PassContextFromOptions(options, probeId_, &context);
  PollCycleSummary summary;
  int written = 0;
  PollCycleStats pass;
  {
    CCycleLock cycleLock(db);
    written = WriteBackResults(db, stores, now, finished, &summary, &debounce_,
                               notificationsOn_ ? DispatchToChannel : nullptr, &context);
    pass = StatsFromSummary(summary);
    const int32_t threshold = LateRowThreshold(lastDue_);
    const int32_t late = (betweenStats_.took_longer + pass.took_longer) - (betweenStats_.remote + pass.remote);
    if (late > threshold) capacityHoldUntil_ = now + 600;
    CheckCapacity(db, lateRows, now, now < capacityHoldUntil_, late);
  }
  AddLateFigures(pass, &betweenStats_, true);
  std::vector<std::string> lines;
  WmiDiagLines(&wmiDiag_, wmiItems, now, &lines);
  for (const std::string& l : lines) LogPrintf("%s\n", l.c_str());
  if (!lines.empty()) fflush(stdout);
  return written > 0 ? written : 0;
}
