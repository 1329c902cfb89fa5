// Ordering keys, collision search, busy skips and groups of a cycle's jobs.
#include "poll/pool/cycle_dispatch_plan.h"

#include <string>
#include <unordered_map>

#include "poll/collect/results/schedule_key.h"

void TakePoolBusySnapshot(const CPollPool& pool, PoolBusySnapshot* out) {
  pool.SnapshotBusy(&out->busy_keys);
  pool.BusyKeySensors(&out->busy_by);
  pool.PendingSensors(&out->pending);
}

int64_t RequestedScheduleKey(const CollectJob& job, bool marked, int64_t ownPbid) {
  if (ownPbid <= 0) ownPbid = 1;
  const std::string idText = std::to_string(job.dpid);
  if (job.vantage_pbid > 0 && job.vantage_pbid != ownPbid) return UniqueScheduleKey(job.method, idText, job.did);
  return AssignScheduleKey(job.method, idText, job.did, marked);
}

void PlanCycleDispatch(std::vector<CollectJob>* jobs, const std::vector<uint8_t>& inlineRows,
                       const PoolBusySnapshot& snapshot, const SlowMarks& marks, int64_t ownPbid,
                       SessionStats* stats, CycleDispatchPlan* out, const std::vector<int64_t>* requested) {
  *out = CycleDispatchPlan();
  const size_t rows = jobs->size();
  out->busy.assign(rows, 0);
  out->blocker.assign(rows, 0);
  out->dispatched.assign(rows, 0);
  if (ownPbid <= 0) ownPbid = 1;
  std::unordered_map<int64_t, int64_t> owners;
  std::unordered_map<int64_t, size_t> groupOf;
  owners.reserve(rows);
  groupOf.reserve(rows);
  for (size_t r = 0; r < rows; ++r) {
    CollectJob& job = (*jobs)[r];
    if (r < inlineRows.size() && inlineRows[r]) continue;
    const bool marked = marks.count(job.dpid) != 0;
    const bool slow = IsSlowMethod(job.method);
    int64_t key = requested && r < requested->size() ? (*requested)[r] : RequestedScheduleKey(job, marked, ownPbid);
    const bool inFlight = snapshot.pending.count(job.dpid) != 0;
    if (key > 0 && !slow && !inFlight) {
      const int64_t base = (key / 65536) * 65536;
      for (int i = 0; i < 65536; ++i) {
        auto owner = owners.find(key);
        const bool free = (owner == owners.end() || owner->second == job.dpid) && !snapshot.busy_keys.count(key) &&
                          !ScheduleKeyTaken(key - base);
        if (free) break;
        key = base + ((key - base + 1) % 65536);
      }
    }
    if (snapshot.busy_keys.count(key) || inFlight) {
      out->busy[r] = 1;
      ++out->busy_skips;
      if (inFlight) {
        out->blocker[r] = -1;
      } else {
        auto by = snapshot.busy_by.find(key);
        out->blocker[r] = by != snapshot.busy_by.end() && by->second != job.dpid ? by->second : 0;
      }
      continue;
    }
    job.schedule_key = key;
    owners[key] = job.dpid;
    if (marked && slow) job.lane = "slow";
    auto group = groupOf.find(key);
    if (group == groupOf.end()) {
      groupOf[key] = out->groups.size();
      out->groups.push_back({static_cast<int32_t>(r)});
      out->group_dids.push_back(job.did);
      out->group_keys.push_back(key);
    } else {
      out->groups[group->second].push_back(static_cast<int32_t>(r));
    }
    out->dispatched[r] = 1;
  }
  for (std::vector<int32_t>& group : out->groups) OrderSessionGroup(stats, &group, *jobs);
}

int64_t WedgedDevice(const std::set<int64_t>& busyKeys) {
  if (busyKeys.empty() || *busyKeys.begin() <= 0) return 0;
  return *busyKeys.begin() / 65536;
}
