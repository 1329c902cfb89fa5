// The due-sensor pass of a poll cycle: checks the host's network, reads the
// due sensors and their judging inputs, collects one job per sensor (in the
// worker pool or on the calling thread), judges the results, writes series,
// statuses, state texts, incidents and reach notes, and runs the periodic
// notification passes. Also the judge-only form for results that finished
// after their cycle. Not the cycle around it, the pool itself, or the
// notification texts.
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "alerts/notify/passes/notification_passes.h"
#include "collect/batch_collect_entry.h"
#include "collect/collector_registry.h"
#include "collect/results/late_row.h"
#include "collect/results/poll_result.h"
#include "collect/results/sustain_filter.h"
#include "poll/pool/session_stats.h"

class CDBU;
class CDBUConnectionPool;
class CTsdbStoreSet;
class CPollPool;
struct PassScratch;
class CRemoteSeriesBacklog;
class ITelemetrySink;
struct CanaryState;

// Non-zero keeps the job out of the pool: it is collected on the pass's own
// thread while judging.
using PassInlineTestFn = int (*)(void* context, const CollectJob& job);
// Called once in pool mode before the dispatch with the devices collected
// fresh in the pass and the pass time.
using PassDeviceHookFn = void (*)(void* context, const std::vector<int64_t>& dids, int64_t now);
// The polling place (pbid) a device is polled from; negative when unknown.
using PassPlaceResolverFn = int64_t (*)(void* context, int64_t did);

// The connections a poll cycle keeps beside its own for its pool-mode
// reads and write-back.
constexpr size_t kPassConnections = 16;

// What the cycle hands one pass; every member optional.
struct PollCycleContext {
  int32_t workers = 0;  // pollworkers; pool mode needs 2 or more and a pool
  CPollPool* pool = nullptr;
  PassInlineTestFn inline_test = nullptr;
  void* inline_context = nullptr;
  PassDeviceHookFn device_hook = nullptr;
  void* device_hook_context = nullptr;
  int32_t release_lock = 0;  // non-zero: leave the cycle lock while waiting for the pool
  int32_t wait_ms = 0;       // the most the pass waits for the pool (0 or less: no limit)
  DeliveryQueue* delivery = nullptr;  // null when notifications are off
  std::vector<WmiPollFailure>* wmi_diag = nullptr;
  std::vector<LateRow>* overruns = nullptr;
  int32_t tick_s = 0;
  const std::atomic<bool>* stop = nullptr;
  BatchCollectorFn batch = nullptr;
  void* batch_context = nullptr;
  SessionStats* sessions = nullptr;
  std::string held;  // when set every sensor of the pass is held with it
  int32_t reach = 0;  // 1: record device reachability
  PassPlaceResolverFn place = nullptr;
  void* place_context = nullptr;
  int64_t own_pbid = 1;
  // More connections to the database (not owned; a server, or an SQLite file
  // in WAL mode, DatabaseTakesPassConnections): in pool mode the due read and
  // the judging inputs run on them side by side, and the records are written
  // back on them in parts while the judging goes on.
  CDBUConnectionPool* connections = nullptr;
  // Lists kept from one pass to the next (not owned; one pass at a time).
  PassScratch* scratch = nullptr;
  // The remote probes' series rows passes could not write, kept for the
  // next pass (not owned). Null: a refused row is dropped, as a local one.
  CRemoteSeriesBacklog* remote_backlog = nullptr;
};

struct PollCycleSummary {
  int32_t rows = 0;
  int32_t judged_ok = 0;
  int32_t judged_failed = 0;
  int32_t readings_stored = 0;
  int32_t devices_written = 0;
  int32_t workers_used = 1;
  int32_t dispatch_ms = 0;
  int32_t slowest_group_ms = 0;
  int64_t slowest_group_did = 0;
  int32_t unfinished_devices = 0;
  int32_t busy_skips = 0;
  int32_t serial_ms = 0;
  int64_t wedged_did = 0;
  int32_t failed_code1 = 0;
  int32_t flagged_notes = 0;
  int32_t not_judged_remote = 0;
  int32_t not_finished = 0;
  int32_t overruns = 0;
  int32_t remote_overruns = 0;
  int32_t judged_late = 0;
  int32_t skip_marks = 0;
  int32_t instance_marks = 0;
  int32_t held = 0;
  int32_t due_query_failed = 0;
  // Beyond the cycle's figures: sensors frozen while the host had no
  // network, override values skipped, credentials refused, the time of each
  // step (due read, inputs, judging with collection, series, write-back) and
  // the statements the pass ran.
  int32_t frozen = 0;
  int32_t overrides_skipped = 0;
  int32_t credentials_refused = 0;
  int64_t step_ms[5] = {0, 0, 0, 0, 0};
  int32_t statements = 0;
  // Sums the counts, keeps the larger times and the flag set by either.
  void Add(const PollCycleSummary& o);
};

// The pass at now. networkDown: negative finds out, 0 up, positive down.
// With tasks (judge-only) the sensors of the tasks are read and judged with
// their results; writeBackTime is then their last_polled_at base. -1 without
// db, store set, or both collect and tasks; 0 when no row was read; else the
// number of results judged.
int RunDueSensors(CDBU* db, CTsdbStoreSet* stores, int64_t now, CollectDispatchFn collect, void* registry,
                  PollCycleSummary* summary, SustainMap* debounce, ChannelSendFn send, int32_t eventCap,
                  ITelemetrySink* sink, CanaryState* canary, int32_t networkDown, const PollCycleContext* context,
                  int64_t slot, const std::vector<PollTask>* tasks, int64_t writeBackTime);
// The cycle's entry: finds out the network itself; -1 without collect.
int RunDueSensorsWith(CDBU* db, CTsdbStoreSet* stores, int64_t now, CollectDispatchFn collect, void* registry,
                      PollCycleSummary* summary, SustainMap* debounce, ChannelSendFn send, int32_t eventCap,
                      ITelemetrySink* sink, CanaryState* canary, const PollCycleContext* context, int64_t slot);
// Judges finished late tasks grouped by (cycle time, slot time), older first.
int WriteBackResults(CDBU* db, CTsdbStoreSet* stores, int64_t now, const std::vector<PollTask>& tasks,
                     PollCycleSummary* summary, SustainMap* debounce, ChannelSendFn send,
                     const PollCycleContext* context);
