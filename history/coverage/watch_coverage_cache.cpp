// The process-wide coverage slot: its identity test, the 30-second rule and
// the fresh build outside the lock, one at a time: callers that come while a
// build runs wait for it and take its result.
#include "history/coverage/watch_coverage_cache.h"

#include <condition_variable>
#include <map>
#include <mutex>

#include "storage/tsdb/tsdb_store_set.h"
#include "telemetry/event_store.h"

namespace {

constexpr int64_t kCacheSeconds = 30;
constexpr int kAvailabilityEventKind = 4;

struct CoverageSlot {
  std::mutex lock;
  WatchCoverage coverage;
  const CDBU* db = nullptr;
  const CTsdbStoreSet* stores = nullptr;
  const CEventStore* events = nullptr;
  bool building = false;  // a caller walks the store folder and the history
  int waiting = 0;        // callers waiting for that build
  uint64_t builds = 0;
  std::condition_variable built;
  void (*hook)() = nullptr;
};

bool Serves(const CoverageSlot& slot, const CDBU* db, const CTsdbStoreSet* stores, const CEventStore* events,
            int64_t now) {
  const int64_t builtAt = slot.coverage.built_at;
  return builtAt > 0 && now >= builtAt && now - builtAt < kCacheSeconds && slot.db == db && slot.stores == stores &&
         slot.events == events;
}

CoverageSlot& Slot() {
  static CoverageSlot slot;
  return slot;
}

void FillFirstDataTimes(CTsdbStoreSet* stores, CEventStore* events, WatchCoverage* coverage) {
  if (stores) {
    std::map<uint32_t, TsdbTimeRange> ranges;
    stores->DeviceTimeRanges(&ranges);
    for (const auto& [did, range] : ranges) coverage->first_data[did] = range.first;
  }
  std::map<int64_t, int64_t> earliest;
  if (events && events->EarliestEventTimeByDevice(kAvailabilityEventKind, &earliest)) {
    for (const auto& [did, time] : earliest) {
      if (did <= 0 || time <= 0) continue;
      auto [it, inserted] = coverage->first_data.try_emplace(did, time);
      if (!inserted && (it->second <= 0 || time < it->second)) it->second = time;
    }
  }
}

}  // namespace

int GetWatchCoverage(CDBU* db, CTsdbStoreSet* stores, CEventStore* events, int64_t now, WatchCoverage* out) {
  if (!out) return 0;
  CoverageSlot& slot = Slot();
  void (*hook)() = nullptr;
  {
    std::unique_lock<std::mutex> hold(slot.lock);
    for (;;) {
      if (Serves(slot, db, stores, events, now)) {
        *out = slot.coverage;
        return 0;
      }
      if (!slot.building) break;
      ++slot.waiting;
      slot.built.wait(hold);
      --slot.waiting;
    }
    slot.building = true;
    ++slot.builds;
    hook = slot.hook;
  }
  // Whatever happens below, the next caller may build.
  struct Done {
    CoverageSlot& slot;
    ~Done() {
      std::lock_guard<std::mutex> hold(slot.lock);
      slot.building = false;
      slot.built.notify_all();
    }
  } done{slot};
  if (hook) hook();
  WatchCoverage fresh;
  fresh.built_at = now;
  FillFirstDataTimes(stores, events, &fresh);
  const int loaded = fresh.Load(db, 0);
  if (loaded >= 0) {
    std::lock_guard<std::mutex> hold(slot.lock);
    slot.coverage = fresh;
    slot.db = db;
    slot.stores = stores;
    slot.events = events;
  }
  *out = std::move(fresh);
  return loaded < 0 ? -1 : 0;
}

int WatchGapSummary(CDBU* db, CTsdbStoreSet* stores, CEventStore* events, int64_t from, int64_t to, int64_t now,
                    int64_t floor, WatchGap* out) {
  if (!out) return 0;
  WatchCoverage coverage;
  const int read = GetWatchCoverage(db, stores, events, now, &coverage);
  out->since = coverage.watch_since;
  out->blind_s = 0;
  out->gap_s = coverage.UnobservedSeconds(from, to, now, floor, &out->blind_s);
  return read;
}

uint64_t WatchCoverageBuilds() {
  CoverageSlot& slot = Slot();
  std::lock_guard<std::mutex> hold(slot.lock);
  return slot.builds;
}

int WatchCoverageWaiters() {
  CoverageSlot& slot = Slot();
  std::lock_guard<std::mutex> hold(slot.lock);
  return slot.waiting;
}

void SetWatchCoverageBuildHookForTest(void (*hook)()) {
  CoverageSlot& slot = Slot();
  std::lock_guard<std::mutex> hold(slot.lock);
  slot.hook = hook;
}

void ForgetCachedWatchCoverage() {
  CoverageSlot& slot = Slot();
  std::lock_guard<std::mutex> hold(slot.lock);
  slot.coverage = WatchCoverage{};
  slot.db = nullptr;
  slot.stores = nullptr;
  slot.events = nullptr;
}
