// Ordering keys, collision search, busy skips and groups of a cycle's jobs.
#include "poll/pool/cycle_dispatch_plan.h"

#include <string>
#include <vector>

#include "collect/results/schedule_key.h"

namespace {

// The keys a cycle's jobs took, each with the sensor that took it last and
// its group: open addressing over a table of at least twice the rows, so a
// pass of thousands of jobs allocates one table instead of a node per key.
class CKeyTable {
 public:
  struct Slot {
    int64_t key = 0;
    int64_t owner = 0;
    size_t group = 0;
    bool used = false;
  };
  explicit CKeyTable(size_t rows) {
    size_t n = 16;
    int bits = 4;
    while (n < 2 * rows + 1) {
      n <<= 1;
      ++bits;
    }
    slots_.assign(n, Slot());
    mask_ = n - 1;
    shift_ = 64 - bits;
  }
  Slot* Find(int64_t key) {
    for (size_t i = Home(key);; i = (i + 1) & mask_) {
      Slot& s = slots_[i];
      if (!s.used) return nullptr;
      if (s.key == key) return &s;
    }
  }
  // The key's slot; *fresh when it had none (its owner and group are then
  // to be set).
  Slot& Take(int64_t key, bool* fresh) {
    for (size_t i = Home(key);; i = (i + 1) & mask_) {
      Slot& s = slots_[i];
      *fresh = !s.used;
      if (!s.used) {
        s.used = true;
        s.key = key;
        return s;
      }
      if (s.key == key) return s;
    }
  }

 private:
  size_t Home(int64_t key) const {
    return static_cast<size_t>((static_cast<uint64_t>(key) * 0x9E3779B97F4A7C15ull) >> shift_) & mask_;
  }
  std::vector<Slot> slots_;
  size_t mask_ = 0;
  int shift_ = 60;
};

}  // namespace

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
  CKeyTable taken(rows);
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
        const CKeyTable::Slot* owner = taken.Find(key);
        const bool free = (!owner || owner->owner == job.dpid) && !snapshot.busy_keys.count(key) &&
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
    if (marked && slow) job.lane = "slow";
    bool opened = false;
    CKeyTable::Slot& slot = taken.Take(key, &opened);
    slot.owner = job.dpid;
    if (opened) {
      slot.group = out->groups.size();
      out->groups.push_back({static_cast<int32_t>(r)});
      out->group_dids.push_back(job.did);
      out->group_keys.push_back(key);
    } else {
      out->groups[slot.group].push_back(static_cast<int32_t>(r));
    }
    out->dispatched[r] = 1;
  }
  for (std::vector<int32_t>& group : out->groups) OrderSessionGroup(stats, &group, *jobs);
}

int64_t WedgedDevice(const std::set<int64_t>& busyKeys) {
  if (busyKeys.empty() || *busyKeys.begin() <= 0) return 0;
  return *busyKeys.begin() / 65536;
}
