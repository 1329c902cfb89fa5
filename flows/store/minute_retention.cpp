// Minute-row retention: the minute tables and the probe summaries older than
// the retention days go, in batches of rows by rowid with the writer lock
// released between batches (so listeners adding records wait for one batch
// at most), holding back the minutes the hourly history has not absorbed
// yet for at most two days; the minute floor follows the cut-off. While a
// pass runs, the WAL is copied into the file between its batches on a
// connection of the pass's own, not by the writer's commits, so no batch
// holds the writer lock across a checkpoint.
#include <sqlite3.h>

#include <cstdint>
#include <cstdio>
#include <thread>

#include "flows/flow_store.h"

namespace {

// The default of the writer connection, given back after a pass.
constexpr int kAutoCheckpointPages = 1000;

}  // namespace

FlowStore::RetentionPass::RetentionPass(FlowStore* store) : store_(store) {
  std::string path;
  {
    std::lock_guard<std::mutex> lock(store_->exporterLock_);
    path = store_->path_;
  }
  if (path.empty() ||
      sqlite3_open_v2(path.c_str(), &checkpointer_, SQLITE_OPEN_READWRITE | SQLITE_OPEN_NOMUTEX, nullptr) !=
          SQLITE_OK) {
    sqlite3_close(checkpointer_);
    checkpointer_ = nullptr;
    return;  // the writer's commits checkpoint as always
  }
  sqlite3_busy_timeout(checkpointer_, kBusyMillis);
  sqlite3_exec(checkpointer_, "PRAGMA synchronous=NORMAL", nullptr, nullptr, nullptr);
  std::lock_guard<std::mutex> lock(store_->writer_);
  if (store_->db_) sqlite3_wal_autocheckpoint(store_->db_, 0);
}

FlowStore::RetentionPass::~RetentionPass() {
  if (!checkpointer_) return;
  Checkpoint();
  {
    std::lock_guard<std::mutex> lock(store_->writer_);
    if (store_->db_) sqlite3_wal_autocheckpoint(store_->db_, kAutoCheckpointPages);
  }
  sqlite3_close(checkpointer_);
}

void FlowStore::RetentionPass::Checkpoint() {
  // passive: copies what it can without waiting for the writer
  if (checkpointer_) sqlite3_wal_checkpoint_v2(checkpointer_, nullptr, SQLITE_CHECKPOINT_PASSIVE, nullptr, nullptr);
}

void FlowStore::RetentionPass::Truncate() {
  if (checkpointer_) sqlite3_wal_checkpoint_v2(checkpointer_, nullptr, SQLITE_CHECKPOINT_TRUNCATE, nullptr, nullptr);
}

FlowStore::TimedWriterLock::TimedWriterLock(FlowStore* store)
    : store_(store), lock_(store->writer_), start_(std::chrono::steady_clock::now()) {}

FlowStore::TimedWriterLock::~TimedWriterLock() {
  const int64_t us =
      std::chrono::duration_cast<std::chrono::microseconds>(std::chrono::steady_clock::now() - start_).count();
  int64_t seen = store_->longestHoldUs_.load();
  while (us > seen && !store_->longestHoldUs_.compare_exchange_weak(seen, us)) {
  }
}

int FlowStore::DeleteInBatches(const char* table, const char* column, int64_t cutoff, RetentionPass* pass) {
  char sql[256];
  snprintf(sql, sizeof sql, "DELETE FROM %s WHERE rowid IN (SELECT rowid FROM %s WHERE %s < %lld LIMIT %d)", table,
           table, column, static_cast<long long>(cutoff), kRetentionBatch);
  int deleted = 0;
  for (;;) {
    int n = 0;
    {
      TimedWriterLock lock(this);
      if (!db_ || sqlite3_exec(db_, sql, nullptr, nullptr, nullptr) != SQLITE_OK) break;
      retentionBatches_ += 1;
      n = sqlite3_changes(db_);
    }
    deleted += n;
    if (n < kRetentionBatch) break;
    pass->Checkpoint();
    // the lock is not fair: let the adders that wait for it in first
    for (int spins = 0; spins < 10000 && addWaiters_.load() > 0; ++spins) std::this_thread::yield();
  }
  return deleted;
}

int FlowStore::PruneMinuteRows(int64_t now) {
  if (!IsOpen()) return 0;
  const int64_t cutoff = RetentionCutoff(now - static_cast<int64_t>(retentionDays_.load()) * 86400, now);
  int deleted = 0;
  RetentionPass pass(this);
  for (const char* table : {"nv_flow_talker", "nv_flow_conv", "nv_flow_iface", "nv_flow_dscp", "nv_flow_app"}) {
    deleted += DeleteInBatches(table, "bucket_ts", cutoff, &pass);
  }
  PruneHourSums(cutoff);
  RaiseMinuteFloor(cutoff);
  return deleted;
}

namespace {

// True when table holds no row before hour (false when it cannot be read).
bool NoneBefore(sqlite3* db, const char* table, const char* column, int64_t hour) {
  const std::string sql = std::string("SELECT 1 FROM ") + table + " WHERE " + column + " < " +
                          std::to_string(hour) + " LIMIT 1";
  sqlite3_stmt* st = nullptr;
  bool none = false;
  if (sqlite3_prepare_v2(db, sql.c_str(), -1, &st, nullptr) == SQLITE_OK) none = sqlite3_step(st) == SQLITE_DONE;
  sqlite3_finalize(st);
  return none;
}

int64_t FirstHour(sqlite3* db, const char* table) {
  const std::string sql = std::string("SELECT MIN(hour_ts) FROM ") + table;
  sqlite3_stmt* st = nullptr;
  int64_t first = INT64_MAX;
  if (sqlite3_prepare_v2(db, sql.c_str(), -1, &st, nullptr) == SQLITE_OK && sqlite3_step(st) == SQLITE_ROW &&
      sqlite3_column_type(st, 0) != SQLITE_NULL) {
    first = sqlite3_column_int64(st, 0);
  }
  sqlite3_finalize(st);
  return first;
}

}  // namespace

void FlowStore::PruneHourSums(int64_t cut) {
  static const char* const kSums[3][3] = {{"nv_flow_app", "nv_flow_app_hours", "1"},
                                          {"nv_flow_dscp", "nv_flow_dscp_hours", "2"},
                                          {"nv_flow_iface", "nv_flow_iface_hours", "3"}};
  const int64_t hour = FloorToHour(cut);
  for (const auto& sums : kSums) {
    // a minute row left before the hour (a stopped or failed pass) keeps
    // every hour before it as it is
    {
      TimedWriterLock lock(this);
      if (!db_ || !NoneBefore(db_, sums[0], "bucket_ts", hour)) continue;
    }
    // one hour at a time, the lock released between: each removed minute row
    // marked its hour cut, so the readers take these hours from the (empty)
    // minute rows meanwhile
    for (;;) {
      {
        TimedWriterLock lock(this);
        if (!db_) return;
        const int64_t first = FirstHour(db_, sums[1]);
        if (first >= hour) break;
        const std::string sql = std::string("DELETE FROM ") + sums[1] + " WHERE hour_ts < " +
                                std::to_string(first + 3600);
        if (sqlite3_exec(db_, sql.c_str(), nullptr, nullptr, nullptr) != SQLITE_OK) break;
      }
      for (int spins = 0; spins < 10000 && addWaiters_.load() > 0; ++spins) std::this_thread::yield();
    }
    // the marks go with the sums a late row may have added meanwhile, in one
    // transaction that finds the minute table still empty before the hour
    TimedWriterLock lock(this);
    if (!db_ || sqlite3_exec(db_, "BEGIN", nullptr, nullptr, nullptr) != SQLITE_OK) return;
    const std::string h = std::to_string(hour);
    const std::string sql = std::string("DELETE FROM ") + sums[1] + " WHERE hour_ts < " + h +
                            "; DELETE FROM nv_flow_hour_sums_cut WHERE tbl = " + sums[2] + " AND hour_ts < " + h;
    const bool done = NoneBefore(db_, sums[0], "bucket_ts", hour) &&
                      sqlite3_exec(db_, sql.c_str(), nullptr, nullptr, nullptr) == SQLITE_OK &&
                      sqlite3_exec(db_, "COMMIT", nullptr, nullptr, nullptr) == SQLITE_OK;
    if (!done && !sqlite3_get_autocommit(db_)) sqlite3_exec(db_, "ROLLBACK", nullptr, nullptr, nullptr);
  }
}

int FlowStore::PruneSummaries(int64_t now) {
  if (!IsOpen()) return 0;
  const int64_t cutoff = RetentionCutoff(now - static_cast<int64_t>(retentionDays_.load()) * 86400, now);
  RetentionPass pass(this);
  const int deleted = DeleteInBatches("nv_flow_summary", "period_start", cutoff, &pass);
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
