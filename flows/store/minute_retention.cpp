// Minute-row retention: the minute tables and the probe summaries older than
// the retention days go, in batches of rows by rowid with the writer lock
// released between batches (so listeners adding records wait for one batch
// at most), holding back the minutes the hourly history has not absorbed
// yet for at most two days; the minute floor follows the cut-off.
#include <sqlite3.h>

#include <cstdio>
#include <thread>

#include "flows/flow_store.h"

int FlowStore::DeleteInBatches(const char* table, const char* column, int64_t cutoff) {
  char sql[256];
  snprintf(sql, sizeof sql, "DELETE FROM %s WHERE rowid IN (SELECT rowid FROM %s WHERE %s < %lld LIMIT %d)", table,
           table, column, static_cast<long long>(cutoff), kRetentionBatch);
  int deleted = 0;
  for (;;) {
    int n = 0;
    {
      std::lock_guard<std::mutex> lock(writer_);
      if (!db_ || sqlite3_exec(db_, sql, nullptr, nullptr, nullptr) != SQLITE_OK) break;
      retentionBatches_ += 1;
      n = sqlite3_changes(db_);
    }
    deleted += n;
    if (n < kRetentionBatch) break;
    // the lock is not fair: let the adders that wait for it in first
    for (int spins = 0; spins < 10000 && addWaiters_.load() > 0; ++spins) std::this_thread::yield();
  }
  return deleted;
}

int FlowStore::PruneMinuteRows(int64_t now) {
  if (!IsOpen()) return 0;
  const int64_t cutoff = RetentionCutoff(now - static_cast<int64_t>(retentionDays_.load()) * 86400, now);
  int deleted = 0;
  for (const char* table : {"nv_flow_talker", "nv_flow_conv", "nv_flow_iface", "nv_flow_dscp", "nv_flow_app"}) {
    deleted += DeleteInBatches(table, "bucket_ts", cutoff);
  }
  RaiseMinuteFloor(cutoff);
  return deleted;
}

int FlowStore::PruneSummaries(int64_t now) {
  if (!IsOpen()) return 0;
  const int64_t cutoff = RetentionCutoff(now - static_cast<int64_t>(retentionDays_.load()) * 86400, now);
  const int deleted = DeleteInBatches("nv_flow_summary", "period_start", cutoff);
  RaiseMinuteFloor(cutoff);
  return deleted;
}

void FlowStore::RunMinuteRetention(int64_t now) {
  bool expected = false;
  if (!retentionRunning_.compare_exchange_strong(expected, true)) return;
  PruneMinuteRows(now);
  retentionRunning_.store(false);
}

int64_t FlowStore::RetentionCutoff(int64_t cutoff, int64_t now) {
  if (hourlyDays_.load() <= 0) return cutoff;
  const int64_t u = rollupUntil_.load();
  if (u <= 0 || u >= cutoff) return cutoff;
  int64_t reference = rollupFailingSince_.load();
  if (reference <= 0) reference = rollupRanAt_.load();
  if (reference <= 0) {
    int64_t zero = 0;
    holdBackStarted_.compare_exchange_strong(zero, now);
    reference = holdBackStarted_.load();
  }
  return now - reference <= 172800 ? u : cutoff;
}

void FlowStore::RaiseMinuteFloor(int64_t cutoff) {
  if (hourlyDays_.load() <= 0) return;
  const int64_t target = CeilToHour(cutoff);
  int64_t current = minuteFloor_.load();
  while (current < target && !minuteFloor_.compare_exchange_weak(current, target)) {
  }
}
