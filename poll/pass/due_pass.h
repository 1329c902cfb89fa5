// The due-sensor pass of a poll cycle, serial form: reads the due sensors and
// their judging inputs, builds and collects one job per sensor on the calling
// thread, judges the results, writes series, statuses and state texts. Also
// the judge-only form for results that finished after their cycle. Not the
// worker pool, incidents or notifications.
#pragma once

#include <atomic>
#include <cstdint>
#include <string>
#include <vector>

#include "poll/collect/collector_registry.h"
#include "poll/collect/results/poll_result.h"
#include "poll/collect/results/sustain_filter.h"

class CDBU;
class CTsdbStoreSet;

struct PollCycleContext {
  int32_t tick_s = 0;
  const std::atomic<bool>* stop = nullptr;
  std::string held;  // when set every sensor of the pass is held with it
};

struct PollCycleSummary {
  int32_t rows = 0;
  int32_t judged_ok = 0;
  int32_t judged_failed = 0;
  int32_t readings_stored = 0;
  int32_t devices_written = 0;
  int32_t workers_used = 1;
  int32_t serial_ms = 0;
  int32_t judged_late = 0;
  int32_t held = 0;
  int32_t due_query_failed = 0;
  int32_t overrides_skipped = 0;
  int32_t credentials_refused = 0;
  // Time of each step (due read, inputs, judging with collection, series,
  // write-back) and the statements the pass ran.
  int64_t step_ms[5] = {0, 0, 0, 0, 0};
  int32_t statements = 0;
  void Add(const PollCycleSummary& o);
};

// The pass at now. With tasks (judge-only) the sensors of the tasks are read
// and judged with their results; writeBackTime is then their last_polled_at
// base. -1 without db, store set, or both collect and tasks; else the number
// of results judged.
int RunDueSensors(CDBU* db, CTsdbStoreSet* stores, int64_t now, CollectDispatchFn collect, void* registry,
                  PollCycleSummary* summary, SustainMap* debounce, const PollCycleContext* context, int64_t slot,
                  const std::vector<PollTask>* tasks, int64_t writeBackTime);
int RunDueSensorsWith(CDBU* db, CTsdbStoreSet* stores, int64_t now, CollectDispatchFn collect, void* registry,
                      PollCycleSummary* summary, SustainMap* debounce, const PollCycleContext* context,
                      int64_t slot);
// Judges finished tasks grouped by (cycle time, slot time), older first.
int WriteBackResults(CDBU* db, CTsdbStoreSet* stores, int64_t now, const std::vector<PollTask>& tasks,
                     PollCycleSummary* summary, SustainMap* debounce, const PollCycleContext* context);
