// How a cycle's fresh jobs are laid out for the worker pool: each gets an
// ordering key (a shared lane per device for session methods, a key of its
// own otherwise), jobs whose sensor or lane is still busy from an earlier
// cycle are skipped with the sensor that blocks them, and the rest form one
// group per key in running order. Not the dispatch itself and not judging.
#pragma once

#include <cstdint>
#include <map>
#include <set>
#include <vector>

#include "collect/collect_job.h"
#include "poll/pool/poll_pool.h"
#include "poll/pool/session_lanes.h"

// What the pool still holds from earlier cycles, read before the jobs are laid out.
struct PoolBusySnapshot {
  std::set<int64_t> busy_keys;
  std::map<int64_t, int64_t> busy_by;  // key -> dpid it is busy with
  std::set<int64_t> pending;           // dpids still in flight
};

struct CycleDispatchPlan {
  std::vector<std::vector<int32_t>> groups;  // row indexes per group
  std::vector<int64_t> group_dids;
  std::vector<int64_t> group_keys;
  std::vector<uint8_t> busy;       // per row
  std::vector<int64_t> blocker;    // per row: -1 itself in flight, else the dpid holding its key, 0 unknown
  std::vector<uint8_t> dispatched; // per row
  int32_t busy_skips = 0;
};

void TakePoolBusySnapshot(const CPollPool& pool, PoolBusySnapshot* out);

// The ordering key a job asks for before the search for a free one: its
// method's lane (the slow lane when marked) or a key of its own; a key of its
// own for a sensor polled from another place. ownPbid <= 0 counts as 1.
int64_t RequestedScheduleKey(const CollectJob& job, bool marked, int64_t ownPbid);

// Lays out the rows (jobs are given their keys and lanes). inlineRows marks
// rows collected on the pass's own thread (no key); ownPbid <= 0 counts as 1.
// requested, when given, holds RequestedScheduleKey of every planned row
// (worked out beforehand, side by side).
void PlanCycleDispatch(std::vector<CollectJob>* jobs, const std::vector<uint8_t>& inlineRows,
                       const PoolBusySnapshot& snapshot, const SlowMarks& marks, int64_t ownPbid,
                       SessionStats* stats, CycleDispatchPlan* out,
                       const std::vector<int64_t>* requested = nullptr);

// The device of the smallest key still busy after the wait; 0 when none.
int64_t WedgedDevice(const std::set<int64_t>& busyKeys);
