// The plain records that pass between the poll cycle, the late-result pass
// and the capacity check: the figures of one cycle (PollCycleStats), what
// the cycle hands the due-sensor pass (DuePassOptions), and the device id
// inside a pool key. Not the pass's own context and summary (poll/pass/).
#pragma once

#include <atomic>
#include <cstdint>
#include <map>
#include <string>
#include <vector>

#include "collect/batch_collect_entry.h"
#include "collect/collector_registry.h"
#include "collect/results/late_row.h"
#include "collect/results/poll_result.h"
#include "poll/pool/session_stats.h"

class CPollPool;
class DeliveryQueue;

// The figures of one poll cycle; every word 0 at construction except the
// worker threads, which start at 1. Copied as a plain record.
struct PollCycleStats {
  int32_t due = 0;             // sensors due this cycle
  int32_t ok = 0;              // collections that succeeded
  int32_t err = 0;             // collections that failed
  int32_t samples = 0;         // values written to the time-series store
  int32_t device_records = 0;  // device records written
  int64_t slot = 0;            // the cycle's slot (Unix s)
  uint32_t duration_ms = 0;    // the cycle's run time (at most 2147483647)
  uint32_t gap_s = 0;          // since the previous cycle's slot
  int32_t worker_threads = 1;  // threads the pass used
  uint32_t wait_ms = 0;        // the pass's wait for collections
  int32_t slowest_ms = 0;      // longest collection of one device
  int64_t slowest_did = 0;
  uint32_t lateness_s = 0;  // between the slot that was due and the start
  uint32_t late_count = 0;  // the poll loop's count of overrunning cycles
  int32_t still_collecting = 0;  // devices still collecting when the wait ended
  int32_t waiting = 0;           // sensors not started behind an earlier collection
  int32_t serial_ms = 0;         // collections made on the pass's own thread
  int64_t busy_did = 0;          // a device still collecting
  int32_t wmi_timeouts = 0;
  int32_t flagged_notes = 0;  // the second WMI counter: results whose note is flagged
  int32_t not_judged_remote = 0;
  int32_t pending = 0;        // collections still running when the cycle ended
  int32_t took_longer = 0;    // sensors whose answer came after their interval
  int32_t late_results = 0;   // results recorded after their cycle
  int32_t held_warnings = 0;  // sensors whose own interval warnings are held
  int32_t remote = 0;         // late rows collected on remote probes
  int32_t behind_slower = 0;  // waited behind a slower sensor of the same method
  int32_t instance_marks = 0;  // failed and missing instances marked by the pass
  int32_t wmi_handshakes = 0;
  int32_t held = 0;              // due sensors held this cycle
  int32_t due_query_failed = 0;  // the due sensors could not be read
};

// What the cycle hands the due-sensor pass; every word 0 except pollworkers
// and the routing value, which start at 1. The pool keeps the busy keys
// itself, so the session statistics its lanes read ride here instead.
struct DuePassOptions {
  int32_t pollworkers = 1;
  CPollPool* pool = nullptr;
  bool (*flag_lookup)(const std::vector<CollectorEntry>& entries, const CollectJob& job) = nullptr;
  const std::vector<CollectorEntry>* flag_context = nullptr;
  void (*routing_lookup)(void* context, const std::vector<int64_t>& dids, int64_t now) = nullptr;
  void* routing_context = nullptr;
  int32_t release_lock = 0;
  int32_t cycle_wait_ms = 0;  // 0 = wait for every collection
  DeliveryQueue* delivery = nullptr;
  std::vector<WmiPollFailure>* wmi_items = nullptr;
  int32_t tick_s = 0;
  std::vector<LateRow>* late_rows = nullptr;
  const std::atomic<bool>* stop = nullptr;
  BatchCollectorFn batch = nullptr;
  void* batch_context = nullptr;
  SessionStats* sessions = nullptr;
  const char* debounce_note = nullptr;
  int32_t remote_hook_set = 0;
  int64_t (*remote_hook)(void* context, int64_t did) = nullptr;
  void* remote_context = nullptr;
  int64_t routing_value = 1;
};

// Pool keys carry the device id in their upper 48 bits: key / 65536 for a
// positive key, else 0.
inline int64_t PoolKeyDevice(int64_t key) { return key > 0 ? key / 65536 : 0; }
