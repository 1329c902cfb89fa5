// The flow store's settings, the opening and closing of flows.db, its size
// on disk, its marks and the store-wide time helpers.
#include <sqlite3.h>
#include <sys/stat.h>

#include <cstdio>
#include <ctime>

#include "flows/apps/flow_apps.h"
#include "flows/flow_store.h"
#include "flows/store/minute_bucket.h"
#include "flows/store/store_schema.h"
#include "service/log/log.h"

namespace {

int64_t ReadMark(sqlite3* db, const char* key) {
  sqlite3_stmt* st = nullptr;
  if (sqlite3_prepare_v2(db, "SELECT v FROM nv_flow_meta WHERE k = ?", -1, &st, nullptr) != SQLITE_OK) return 0;
  sqlite3_bind_text(st, 1, key, -1, SQLITE_STATIC);
  const int64_t v = sqlite3_step(st) == SQLITE_ROW ? sqlite3_column_int64(st, 0) : 0;
  sqlite3_finalize(st);
  return v;
}

}  // namespace

FlowStore::FlowStore() = default;
FlowStore::~FlowStore() { Close(); }

void FlowStore::SetTopTalkersPerMinute(int n) {
  if (n > 0) topN_.store(n);
}
void FlowStore::SetRetentionDays(int days) { retentionDays_.store(days > 0 ? days : 7); }
void FlowStore::SetHourlyDays(int days) { hourlyDays_.store(days > 0 ? days : 90); }
void FlowStore::SetSizeCeilingMb(int mb) { sizeCeiling_.store(static_cast<int64_t>(mb > 0 ? mb : 2048) * 1048576); }
void FlowStore::EnableApplications(int) { appsEnabled_.store(1); }

void FlowStore::SetApplicationTable(std::shared_ptr<const nv_flowapp_table_t> table) {
  std::lock_guard<std::mutex> lock(appLock_);
  appTable_.swap(table);
  appVersion_ += 1;
}

bool FlowStore::IsOpen() {
  std::lock_guard<std::mutex> lock(writer_);
  return db_ != nullptr;
}

int FlowStore::Open(const std::string& path) {
  {
    std::lock_guard<std::mutex> lock(writer_);
    if (db_) return 0;
    sqlite3* db = nullptr;
    if (sqlite3_open_v2(path.c_str(), &db, SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE | SQLITE_OPEN_NOMUTEX,
                        nullptr) != SQLITE_OK) {
      sqlite3_close(db);
      return -1;
    }
    // a checkpoint or an operator's reader must not fail a minute's write
    sqlite3_busy_timeout(db, kBusyMillis);
    // a new file gives its free pages back in steps (a file made before
    // keeps its setting: the pragma changes nothing once a table exists)
    sqlite3_exec(db, "PRAGMA auto_vacuum = INCREMENTAL", nullptr, nullptr, nullptr);
    char* error = nullptr;
    if (sqlite3_exec(db, kFlowStoreSchema, nullptr, nullptr, &error) != SQLITE_OK) {
      sqlite3_free(error);
      sqlite3_close(db);
      return -1;
    }
    // with the schema: a new file's first write, before its log is the WAL
    LoadItemsFromLocked(db);
    sqlite3_exec(db, "PRAGMA journal_mode=WAL", nullptr, nullptr, nullptr);
    sqlite3_exec(db, "PRAGMA journal_size_limit=4194304", nullptr, nullptr, nullptr);
    // as events.db: a commit reaches the WAL without waiting for the disk
    sqlite3_exec(db, "PRAGMA synchronous=NORMAL", nullptr, nullptr, nullptr);
    AddMissingFlowColumns(db);
    if (AddFlowHourSums(db) < 0) LogPrintf("[flows] the hour sums could not be added; figures read the minute rows\n");
    db_ = db;
    LoadExporters();
    sqlite3_exec(db, "ALTER TABLE nv_flow_pause ADD COLUMN seen_ts INTEGER NOT NULL DEFAULT 0", nullptr, nullptr,
                 nullptr);
    sqlite3_exec(db, "UPDATE nv_flow_pause SET end_ts = MAX(start_ts, seen_ts) WHERE end_ts = 0", nullptr, nullptr,
                 nullptr);
    pauseRowOpen_ = false;
    ceilingFloor_.store(ReadMark(db, "ceiling_floor"));
    {
      std::lock_guard<std::mutex> exporters(exporterLock_);
      path_ = path;
    }
    pauseSeenWritten_ = 0;
    rollupUntil_.store(ReadMark(db, "rollup_until"));
    rollupSince_.store(ReadMark(db, "rollup_since"));
    minuteFloor_.store(ReadMark(db, "minute_floor"));
    minuteFloorWritten_ = minuteFloor_.load();
    rollupRanAt_.store(0);
    rollupFailingSince_.store(0);
    holdBackStarted_.store(0);
    Publish(time(nullptr));
  }
  // the figure connection opens with the first figure query
  std::lock_guard<std::mutex> reader(reader_);
  figurePath_ = figurePathOverride_.empty() ? path : figurePathOverride_;
  figureAllowed_ = true;
  figureOpenTried_ = false;
  return 0;
}

void FlowStore::Close() {
  {
    std::lock_guard<std::mutex> reader(reader_);
    if (figureDb_) sqlite3_close_v2(figureDb_);
    figureDb_ = nullptr;
    figureAllowed_ = false;
    figureOpenTried_ = false;
  }
  std::lock_guard<std::mutex> lock(writer_);
  if (!db_) return;
  const int64_t now = time(nullptr);
  for (auto& [key, bucket] : buckets_) WriteBucket(key.first, key.second, *bucket, now);
  buckets_.clear();
  spareBucket_.reset();
  lastBucket_ = nullptr;
  lastFlushMinute_ = 0;
  lastLateWriteMinute_ = 0;
  WriteExporterRows(now);
  if (pauseRowOpen_) {
    char sql[96];
    snprintf(sql, sizeof sql, "UPDATE nv_flow_pause SET end_ts = %lld WHERE end_ts = 0", static_cast<long long>(now));
    sqlite3_exec(db_, sql, nullptr, nullptr, nullptr);
    pauseRowOpen_ = false;
  }
  FinalizeInserts();
  sqlite3_close_v2(db_);
  db_ = nullptr;
}

int64_t FlowStore::FileBytes() {
  std::string path;
  {
    std::lock_guard<std::mutex> lock(exporterLock_);
    path = path_;
  }
  if (path.empty()) return 0;
  return FileSizeOf(path + "-wal") + FileSizeOf(path);
}

int FlowStore::SetMeta(const char* key, int64_t value) {
  if (!db_) return 0;
  sqlite3_stmt* st = nullptr;
  if (sqlite3_prepare_v2(db_, "INSERT OR REPLACE INTO nv_flow_meta (k, v) VALUES (?, ?)", -1, &st, nullptr) !=
      SQLITE_OK) {
    return 0;
  }
  sqlite3_bind_text(st, 1, key, -1, SQLITE_STATIC);
  sqlite3_bind_int64(st, 2, value);
  const int ok = sqlite3_step(st) == SQLITE_DONE ? 1 : 0;
  sqlite3_finalize(st);
  return ok;
}

int64_t FloorToHour(int64_t t) {
  int64_t r = t % 3600;
  if (r < 0) r += 3600;
  return t - r;
}

int64_t CeilToHour(int64_t t) {
  const int64_t f = FloorToHour(t);
  return f == t ? t : f + 3600;
}

std::string UtcMinuteText(int64_t t) {
  const time_t tt = static_cast<time_t>(t);
  struct tm tmv;
  char buf[48];
  if (gmtime_r(&tt, &tmv) == nullptr) return std::to_string(t);
  snprintf(buf, sizeof buf, "%04d-%02d-%02d %02d:%02d UTC", tmv.tm_year + 1900, tmv.tm_mon + 1, tmv.tm_mday,
           tmv.tm_hour, tmv.tm_min);
  return buf;
}

int64_t FileSizeOf(const std::string& path) {
  struct stat st;
  if (stat(path.c_str(), &st) != 0) return 0;
  return static_cast<int64_t>(st.st_size);
}
