// Backfill of nrvn_s_watch_span from the self device's samples: one span per
// run of samples no more than three ticks apart, the tick being the median
// gap, recorded once and marked done in the app state.
#include "history/watch_backfill.h"

#include <algorithm>
#include <ctime>
#include <map>
#include <string>
#include <vector>

#include "history/app_state.h"
#include "inventory/devices/builtin_devices.h"
#include "service/log/log.h"
#include "storage/dbu/dbu.h"
#include "storage/dbu/dbu_bind.h"
#include "storage/dbu/dbu_transaction.h"
#include "storage/tsdb/tsdb_device_store.h"
#include "storage/tsdb/tsdb_store_set.h"

namespace {

constexpr const char* kDoneKey = "watch_backfill_v1";

void NotDone(const char* what) {
  LogPrintf("[db] run-history backfill NOT done: %s could not be read or written -- nothing recorded, retried at "
            "the next start",
            what);
}

// The sorted distinct sample times of the self device in (0, now], or a
// reason why there are none.
const char* SelfSampleTimes(CTsdbStoreSet* stores, int64_t did, int64_t now, std::vector<int64_t>* times) {
  if (did <= 0 || !stores) return "no self device";
  std::map<uint32_t, TsdbTimeRange> ranges;
  stores->DeviceTimeRanges(&ranges);
  if (!ranges.count(static_cast<uint32_t>(did))) return "no self samples on disk";
  CTsdbDeviceStore* store = stores->GetOrOpen(static_cast<uint32_t>(did));
  const std::vector<std::string> names = store ? store->MetricNames() : std::vector<std::string>();
  if (names.empty()) return "self store holds no metric";
  TsdbQueryResult result;
  store->Query(&result, 0, now, {names.front()});
  for (int64_t t : result.timestamps) {
    if (t > 0 && t <= now) times->push_back(t);
  }
  std::sort(times->begin(), times->end());
  times->erase(std::unique(times->begin(), times->end()), times->end());
  return times->empty() ? "no self samples in range" : "";
}

int64_t MedianTick(const std::vector<int64_t>& times) {
  if (times.size() < 2) return 60;
  std::vector<int64_t> gaps;
  for (size_t i = 1; i < times.size(); ++i) gaps.push_back(times[i] - times[i - 1]);
  std::sort(gaps.begin(), gaps.end());
  return std::max<int64_t>(60, gaps[gaps.size() / 2]);
}

}  // namespace

int WatchBackfill(CTsdbStoreSet* stores, CDBU* db, int64_t now) {
  if (!db) return -1;
  int64_t marker = 0;
  const int read = AppStateReadInt64(kDoneKey, db, &marker);
  if (read < 0) {
    LogPrintf("[db] run-history backfill skipped: its done-marker could not be read -- will retry at the next start");
    return 0;
  }
  if (read == 1) return 0;
  if (now <= 0) now = static_cast<int64_t>(time(nullptr));
  if (now < kWatchSanityFloor) {
    LogPrintf("[watch] run-history backfill skipped: clock %lld predates the sanity floor -- will retry at the next "
              "start",
              static_cast<long long>(now));
    return 0;
  }

  CDBUTransaction tx(db);
  int64_t did = 0;
  if (SelfDeviceId(db, &did) < 0) {
    NotDone("the self device");
    return 0;
  }
  std::vector<int64_t> times;
  std::string reason;
  int64_t tick = 60;
  const char* why = SelfSampleTimes(stores, did, now, &times);
  if (*why) {
    reason = why;
  } else {
    tick = MedianTick(times);
    if (tick > 900) reason = "self samples too sparse to infer run spans from";
  }

  int count = 0;
  if (reason.empty()) {
    int64_t liveStart = 0;
    if (CDBU::SelectFirstInt64(db, "SELECT MIN(started_at) FROM nrvn_s_watch_span WHERE kind IN (0,1)", &liveStart) <
        0) {
      NotDone("the live run history's start");
      return 0;
    }
    if (tx.Begin() != 0) {
      NotDone("the transaction");
      return 0;
    }
    int64_t earliest = 0;
    size_t first = 0;
    while (first < times.size()) {
      size_t last = first;
      while (last + 1 < times.size() && times[last + 1] - times[last] <= 3 * tick) ++last;
      const int64_t start = times[first];
      int64_t end = std::min(times[last] + tick, now);
      if (liveStart > 0) end = std::min(end, liveStart);
      if (end > start) {
        int64_t lastSeen = end - tick;
        int64_t tickS = tick;
        if (lastSeen < start) {
          lastSeen = start;
          tickS = std::min<int64_t>(end - start, 2147483647);
        }
        CDBUBindList values;
        values.AddInt64(start);
        values.AddInt64(lastSeen);
        values.AddInt64(tickS);
        values.AddInt64(2);
        values.AddInt64(static_cast<int64_t>(last - first + 1));
        int64_t id = 0;
        if (tx.InsertPrepared("INSERT INTO nrvn_s_watch_span (started_at, last_seen_at, tick_s, kind, cycles) "
                              "VALUES (?, ?, ?, ?, ?)",
                              &values, &id, "a backfilled span") < 0) {
          NotDone("a backfilled span (the write)");
          tx.Rollback();
          return 0;
        }
        ++count;
        if (earliest == 0 || start < earliest) earliest = start;
      }
      first = last + 1;
    }
    if (count == 0) reason = "every self span lies after the live run history";
    CDBUBindList update;
    update.AddText(std::to_string(now).c_str());
    update.AddText(kDoneKey);
    int changed = tx.UpdatePrepared("UPDATE nrvn_s_appstate SET v=? WHERE k=?", &update, "the backfill's done-marker");
    if (changed == 0) {
      CDBUBindList insert;
      insert.AddText(kDoneKey);
      insert.AddText(std::to_string(now).c_str());
      int64_t id = 0;
      changed = tx.InsertPrepared("INSERT INTO nrvn_s_appstate (k, v) VALUES (?, ?)", &insert, &id,
                                  "the backfill's done-marker") < 0
                    ? -1
                    : 1;
    }
    if (changed < 0 || tx.Commit() != 0) {
      LogPrintf("[db] run-history backfill NOT done: %s -- nothing recorded, retried at the next start",
                tx.FailureText().c_str());
      return 0;
    }
    if (earliest > 0) LowerDurableWatchSince(db, earliest);
  } else if (AppStateSetInt64(db, kDoneKey, now) < 0) {
    LogPrintf("[db] run-history backfill: its done-marker could not be written -- it runs again at the next start");
  }
  LogPrintf("[watch] run-history backfill from the self device: %d span(s) recorded%s%s", count,
            reason.empty() ? "" : " -- ", reason.c_str());
  return count;
}
