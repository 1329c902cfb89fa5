// The flow store's age and size limits: the hourly prune of minute rows,
// summaries, silent exporters and closed pause rows, the size ceiling that
// removes whole UTC days oldest first (rolling a day into the hourly history
// before its minute rows go), and the compaction that gives free pages back
// to the file system. Every step takes the writer lock per statement or
// batch, never across a long run, so the listeners' adds and flushes go on
// in between.
#include <sqlite3.h>

#include <chrono>
#include <cstdio>
#include <thread>

#include "flows/flow_store.h"
#include "service/log/log.h"

namespace {

constexpr int64_t kExporterSilence = 2592000;  // 30 days
constexpr int kVacuumStepPages = 1024;

bool Stopped(const std::atomic<bool>* stop) { return stop && stop->load(); }

int64_t ReadInt(sqlite3* db, const char* sql) {
  sqlite3_stmt* st = nullptr;
  if (sqlite3_prepare_v2(db, sql, -1, &st, nullptr) != SQLITE_OK) return 0;
  const int64_t v = sqlite3_step(st) == SQLITE_ROW ? sqlite3_column_int64(st, 0) : 0;
  sqlite3_finalize(st);
  return v;
}

// Folds MIN(column) and MAX(column) of a table into the range; true when a
// value was seen.
bool FoldRange(sqlite3* db, const char* table, const char* column, int64_t* min, int64_t* max, bool found) {
  for (const char* fn : {"MIN", "MAX"}) {
    char sql[128];
    snprintf(sql, sizeof sql, "SELECT %s(%s) FROM %s", fn, column, table);
    sqlite3_stmt* st = nullptr;
    if (sqlite3_prepare_v2(db, sql, -1, &st, nullptr) != SQLITE_OK) continue;
    if (sqlite3_step(st) == SQLITE_ROW && sqlite3_column_type(st, 0) != SQLITE_NULL) {
      const int64_t v = sqlite3_column_int64(st, 0);
      if (!found || v < *min) *min = v;
      if (!found || v > *max) *max = v;
      found = true;
    }
    sqlite3_finalize(st);
  }
  return found;
}

int64_t DayEnd(int64_t t) { return (t / 86400 + 1) * 86400; }

}  // namespace

int FlowStore::Prune(int64_t now, bool thenCeiling) {
  {
    TimedWriterLock lock(this);
    if (!db_) return 0;
    NotePause(now);
    lastMinuteRetention_ = now;
  }
  // each takes the writer lock per batch of rows
  int rows = PruneMinuteRows(now) + PruneSummaries(now);
  char sql[128];
  {
    TimedWriterLock lock(this);
    if (!db_) return rows;
    snprintf(sql, sizeof sql, "DELETE FROM nv_flow_exporter_seen WHERE last_seen < %lld",
             static_cast<long long>(now - kExporterSilence));
    if (sqlite3_exec(db_, sql, nullptr, nullptr, nullptr) == SQLITE_OK) rows += sqlite3_changes(db_);
  }
  {
    TimedWriterLock lock(this);
    if (!db_) return rows;
    std::lock_guard<std::mutex> exporters(exporterLock_);
    for (auto it = exporters_.begin(); it != exporters_.end();) {
      const int64_t seen = it->second.row.last_seen;
      if (seen > 0 && seen < now - kExporterSilence) {
        it = exporters_.erase(it);
      } else {
        ++it;
      }
    }
    if (exporters_.size() < static_cast<size_t>(kExporterLimit)) overflow_.clear();
  }
  {
    TimedWriterLock lock(this);
    if (!db_) return rows;
    const int hourly = hourlyDays_.load();
    const int retention = retentionDays_.load();
    const int keep = hourly > 0 && hourly > retention ? hourly : retention;
    snprintf(sql, sizeof sql, "DELETE FROM nv_flow_pause WHERE end_ts > 0 AND end_ts < %lld",
             static_cast<long long>(now - static_cast<int64_t>(keep) * 86400));
    if (sqlite3_exec(db_, sql, nullptr, nullptr, nullptr) == SQLITE_OK) rows += sqlite3_changes(db_);
  }
  if (thenCeiling) {
    EnforceSizeCeiling(now, nullptr);
    Compact();
  }
  return rows;
}

int FlowStore::PruneAndCompact(int64_t now) { return Prune(now, true); }

int FlowStore::Compact(const std::atomic<bool>* stop) {
  int64_t pages = 0;
  int64_t freePages = 0;
  bool incremental = false;
  {
    TimedWriterLock lock(this);
    if (!db_) return 0;
    pages = ReadInt(db_, "PRAGMA page_count");
    freePages = ReadInt(db_, "PRAGMA freelist_count");
    if (pages <= 0 || freePages * 100 < pages * 25) return 0;
    incremental = ReadInt(db_, "PRAGMA auto_vacuum") != 0;
    if (!incremental) {
      // a file made without incremental vacuum is rewritten whole
      sqlite3_exec(db_, "VACUUM", nullptr, nullptr, nullptr);
      sqlite3_exec(db_, "PRAGMA wal_checkpoint(TRUNCATE)", nullptr, nullptr, nullptr);
    }
  }
  if (incremental) {
    RetentionPass pass(this);
    char sql[64];
    snprintf(sql, sizeof sql, "PRAGMA incremental_vacuum(%d)", kVacuumStepPages);
    for (;;) {
      int64_t left = 0;
      {
        TimedWriterLock lock(this);
        if (!db_) return 0;
        if (sqlite3_exec(db_, sql, nullptr, nullptr, nullptr) != SQLITE_OK) break;
        left = ReadInt(db_, "PRAGMA freelist_count");
      }
      if (left <= 0 || Stopped(stop)) break;
      pass.Checkpoint();
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    pass.Truncate();
  }
  LogPrintf("[flows] compacted: %lld of %lld pages were free\n", static_cast<long long>(freePages),
            static_cast<long long>(pages));
  return 1;
}

int64_t FlowStore::StoreBytes(bool withWal) {
  if (!db_) return 0;
  if (withWal) sqlite3_exec(db_, "PRAGMA wal_checkpoint(TRUNCATE)", nullptr, nullptr, nullptr);
  const int64_t pages = ReadInt(db_, "PRAGMA page_count");
  const int64_t freePages = ReadInt(db_, "PRAGMA freelist_count");
  const int64_t pageSize = ReadInt(db_, "PRAGMA page_size");
  int64_t used = pages - freePages > 0 ? (pages - freePages) * pageSize : 0;
  if (withWal) {
    std::string path;
    {
      std::lock_guard<std::mutex> lock(exporterLock_);
      path = path_;
    }
    if (!path.empty()) used += FileSizeOf(path + "-wal");
  }
  return used;
}

int FlowStore::MinuteRowRange(int64_t* min, int64_t* max) {
  if (!db_) return 0;
  bool found = false;
  for (const char* table : {"nv_flow_talker", "nv_flow_conv", "nv_flow_iface", "nv_flow_dscp"}) {
    found = FoldRange(db_, table, "bucket_ts", min, max, found);
  }
  found = FoldRange(db_, "nv_flow_summary", "period_start", min, max, found);
  return found ? 1 : 0;
}

int FlowStore::HourRowRange(int64_t* min, int64_t* max) {
  if (!db_) return 0;
  bool found = false;
  for (const char* table : kHourTables) found = FoldRange(db_, table, "bucket_ts", min, max, found);
  return found ? 1 : 0;
}

int64_t FlowStore::DeleteTablesBefore(const char* const* tables, const char* const* columns, size_t count,
                                      int64_t cut, const std::atomic<bool>* stop, std::string* error, bool* done) {
  if (error) error->clear();
  if (done) *done = false;
  RetentionPass pass(this);
  int64_t deleted = 0;
  for (size_t i = 0; i < count;) {
    if (Stopped(stop)) return deleted;
    const std::string sql = std::string("DELETE FROM ") + tables[i] + " WHERE rowid IN (SELECT rowid FROM " +
                            tables[i] + " WHERE " + columns[i] + " < ?1 LIMIT ?2)";
    int n = 0;
    {
      TimedWriterLock lock(this);
      if (!db_) return deleted;
      sqlite3_stmt* st = nullptr;
      int rc = sqlite3_prepare_v2(db_, sql.c_str(), -1, &st, nullptr);
      if (rc == SQLITE_OK) {
        sqlite3_bind_int64(st, 1, cut);
        sqlite3_bind_int(st, 2, kRetentionBatch);
        rc = sqlite3_step(st);
      }
      if (rc == SQLITE_DONE) {
        n = sqlite3_changes(db_);
        retentionBatches_ += 1;
      } else if (error) {
        const char* m = sqlite3_errmsg(db_);
        *error = m && *m && std::string(m) != "not an error" ? m : "the DELETE did not finish";
      }
      sqlite3_finalize(st);
      if (rc != SQLITE_DONE) return deleted;
    }
    deleted += n;
    if (n < kRetentionBatch) {
      ++i;
      continue;
    }
    pass.Checkpoint();
    for (int spins = 0; spins < 10000 && addWaiters_.load() > 0; ++spins) std::this_thread::yield();
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  if (done) *done = true;
  return deleted;
}

int64_t FlowStore::DeleteMinuteRowsBefore(int64_t cut, const std::atomic<bool>* stop, std::string* error, bool* done) {
  static const char* const kTables[] = {"nv_flow_talker", "nv_flow_conv",  "nv_flow_iface",
                                        "nv_flow_dscp",   "nv_flow_app",   "nv_flow_summary"};
  static const char* const kColumns[] = {"bucket_ts", "bucket_ts", "bucket_ts", "bucket_ts", "bucket_ts", "period_start"};
  const int64_t deleted = DeleteTablesBefore(kTables, kColumns, 6, cut, stop, error, done);
  PruneHourSums(cut);
  {
    // one row a probe's minute: the item marks of the minutes gone
    TimedWriterLock lock(this);
    sqlite3_stmt* st = nullptr;
    if (db_ && sqlite3_prepare_v2(db_, "DELETE FROM nv_flow_items WHERE bucket_ts < ?1", -1, &st, nullptr) == SQLITE_OK) {
      sqlite3_bind_int64(st, 1, cut);
      sqlite3_step(st);
    }
    sqlite3_finalize(st);
  }
  return deleted;
}

int64_t FlowStore::DeleteHourRowsBefore(int64_t cut, const std::atomic<bool>* stop, std::string* error, bool* done) {
  static const char* const kColumns[] = {"bucket_ts", "bucket_ts", "bucket_ts", "bucket_ts", "bucket_ts"};
  return DeleteTablesBefore(kHourTables, kColumns, 5, cut, stop, error, done);
}

int FlowStore::EnforceSizeCeiling(int64_t now, const std::atomic<bool>* stop) {
  const int64_t ceiling = sizeCeiling_.load();
  if (ceiling <= 0) return 0;
  int64_t size = 0;
  {
    TimedWriterLock lock(this);
    if (!db_) return 0;
    size = StoreBytes(false);
  }
  if (size <= ceiling) {
    ceilingMessageShown_ = false;
    return 0;
  }
  {
    TimedWriterLock lock(this);
    if (!db_) return 0;
    size = StoreBytes(true);
  }
  if (size <= ceiling) {
    ceilingMessageShown_ = false;
    return 0;
  }
  const long long storeMb = static_cast<long long>((size + 1048575) / 1048576);
  const long long ceilingMb = static_cast<long long>(ceiling / 1048576);
  const int64_t target = (ceiling / 100) * 90;
  int removed = 0;
  std::string message;
  bool failed = false;
  int64_t lastCut = 0;
  int64_t w = size;
  const char* const kOneDay = "only one day of flow history is left, so nothing was removed";
  const char* const kStillThere = "the oldest day could not be deleted from flows.db: its rows are still there";
  const char* const kNotRecorded = "the cut could not be recorded in flows.db, so nothing was removed";

  // Deletes what the cut leaves behind it; false ends the pass.
  auto removeBefore = [&](int64_t cut, bool hourRows) {
    std::string error;
    bool done = false;
    const int64_t deleted = hourRows ? DeleteHourRowsBefore(cut, stop, &error, &done)
                                     : DeleteMinuteRowsBefore(cut, stop, &error, &done);
    if (!error.empty()) {
      message = "the oldest day could not be deleted from flows.db: " + error;
      failed = true;
      return false;
    }
    if (!done) return false;
    if (deleted <= 0) {
      message = "the oldest day could not be deleted from flows.db: no row was removed";
      failed = true;
      return false;
    }
    removed += 1;
    TimedWriterLock lock(this);
    if (!db_) return false;
    w = StoreBytes(false);
    return true;
  };

  while (w > target) {
    if (Stopped(stop)) break;
    int64_t min = 0;
    int64_t max = 0;
    bool found = false;
    {
      TimedWriterLock lock(this);
      if (!db_) break;
      found = MinuteRowRange(&min, &max) == 1;
    }
    if (found && lastCut > 0 && min < lastCut) {
      removed -= 1;
      message = kStillThere;
      failed = true;
      break;
    }
    const bool hourly = hourlyDays_.load() > 0;
    if (found && min / 86400 < max / 86400) {
      const int64_t cut = DayEnd(min);
      lastCut = cut;
      if (hourly && rollupUntil_.load() < cut) {
        int64_t from = FloorToHour(min);
        if (rollupUntil_.load() > from) from = rollupUntil_.load();
        std::string error;
        if (RollupRange(from, cut, now, stop, 48, &error) < 0) {
          message = "the oldest day could not be rolled into the hourly history, so nothing was removed: " + error;
          break;
        }
        if (rollupUntil_.load() < cut) break;
      }
      {
        TimedWriterLock lock(this);
        if (!db_) break;
        bool ok = true;
        if (!hourly) {
          if (ceilingFloor_.load() < cut) {
            char sql[96];
            snprintf(sql, sizeof sql, "INSERT OR REPLACE INTO nv_flow_meta (k, v) VALUES ('ceiling_floor', %lld)",
                     static_cast<long long>(cut));
            ok = sqlite3_exec(db_, sql, nullptr, nullptr, nullptr) == SQLITE_OK;
            if (ok) ceilingFloor_.store(cut);
          }
        } else {
          if (minuteFloor_.load() < cut) ok = SetMeta("minute_floor", cut) == 1;
          if (ok) {
            RaiseMinuteFloor(cut);
            if (minuteFloor_.load() > minuteFloorWritten_) minuteFloorWritten_ = minuteFloor_.load();
          }
        }
        if (!ok) {
          message = kNotRecorded;
          break;
        }
      }
      if (!removeBefore(cut, false)) break;
      continue;
    }
    if (!hourly) {
      message = found ? kOneDay : "no flow history could be removed";
      break;
    }
    int64_t hmin = 0;
    int64_t hmax = 0;
    bool foundH = false;
    {
      TimedWriterLock lock(this);
      if (!db_) break;
      foundH = HourRowRange(&hmin, &hmax) == 1;
    }
    if (!foundH) {
      message = found ? kOneDay : "no flow history could be removed";
      break;
    }
    const int64_t limit = found ? min / 86400 : hmax / 86400;
    if (hmin / 86400 >= limit) {
      message = kOneDay;
      break;
    }
    if (lastCut > 0 && hmin < lastCut) {
      removed -= 1;
      message = kStillThere;
      failed = true;
      break;
    }
    const int64_t cut = DayEnd(hmin);
    lastCut = cut;
    {
      TimedWriterLock lock(this);
      if (!db_) break;
      if (ceilingFloor_.load() < cut) {
        if (SetMeta("ceiling_floor", cut) != 1) {
          message = kNotRecorded;
          break;
        }
        ceilingFloor_.store(cut);
      }
      if (rollupSince_.load() < cut && SetMeta("rollup_since", cut) == 1) rollupSince_.store(cut);
    }
    if (!removeBefore(cut, true)) break;
  }

  if (removed > 0) {
    LogPrintf("[flows] store is %lld MB, over the ceiling of %lld MB: removed the oldest %d day(s)\n", storeMb,
              ceilingMb, removed);
  }
  if (!message.empty() && (removed <= 0 || failed)) {
    if (!ceilingMessageShown_ || message != lastCeilingMessage_) {
      LogPrintf("[flows] store is %lld MB, over the ceiling of %lld MB: %s\n", storeMb, ceilingMb, message.c_str());
      ceilingMessageShown_ = true;
      lastCeilingMessage_ = message;
    }
  } else if (removed > 0) {
    ceilingMessageShown_ = false;
    lastCeilingMessage_.clear();
  }
  return removed;
}
