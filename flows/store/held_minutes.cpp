// What of the write path's minutes is in the file: the first minute still
// held in memory, a probe's newest written minute and whether a journal
// item's records of a minute were written (a caller that keeps copies of
// records until they are in the file asks these).
#include <sqlite3.h>

#include <climits>

#include "flows/flow_store.h"
#include "service/log/log.h"

int64_t FlowStore::HeldFrom() {
  std::lock_guard<std::mutex> lock(writer_);
  return buckets_.empty() ? INT64_MAX : buckets_.begin()->first.first;
}

int64_t FlowStore::NewestWrittenMinute(int64_t probeId) {
  std::lock_guard<std::mutex> lock(writer_);
  return NewestWrittenLocked(probeId);
}

int64_t FlowStore::NewestWrittenLocked(int64_t probeId) {
  if (!db_) return -1;
  sqlite3_stmt* st = nullptr;
  if (sqlite3_prepare_v2(db_,
                         "SELECT MAX(m) FROM (SELECT MAX(bucket_ts) AS m FROM nv_flow_talker WHERE pbid=?1 UNION ALL "
                         "SELECT MAX(bucket_ts) FROM nv_flow_iface WHERE pbid=?1 UNION ALL SELECT MAX(bucket_ts) FROM "
                         "nv_flow_conv WHERE pbid=?1)",
                         -1, &st, nullptr) != SQLITE_OK) {
    sqlite3_finalize(st);
    return -1;
  }
  sqlite3_bind_int64(st, 1, probeId);
  int64_t newest = -1;
  if (sqlite3_step(st) == SQLITE_ROW) newest = sqlite3_column_int64(st, 0);  // NULL reads as 0
  sqlite3_finalize(st);
  return newest;
}

int FlowStore::FlowItemWritten(int64_t probeId, int64_t minute, int64_t item) {
  std::lock_guard<std::mutex> lock(writer_);
  if (!db_) return -1;
  sqlite3_stmt* st = nullptr;
  if (sqlite3_prepare_v2(db_, "SELECT item FROM nv_flow_items WHERE pbid=?1 AND bucket_ts=?2", -1, &st, nullptr) !=
      SQLITE_OK) {
    sqlite3_finalize(st);
    return -1;
  }
  sqlite3_bind_int64(st, 1, probeId);
  sqlite3_bind_int64(st, 2, minute);
  const int rc = sqlite3_step(st);
  const int64_t marked = rc == SQLITE_ROW ? sqlite3_column_int64(st, 0) : -1;
  sqlite3_finalize(st);
  if (rc != SQLITE_ROW && rc != SQLITE_DONE) return -1;
  if (rc == SQLITE_ROW) return item <= marked ? 1 : 0;
  // Unmarked: never written since the file keeps its items, perhaps before;
  // where they begin was not read at the open, so that is not known.
  if (itemsFrom_ < 0) return -1;
  if (minute >= itemsFrom_) return 0;
  const int64_t newest = NewestWrittenLocked(probeId);
  if (newest < 0) return -1;
  return minute <= newest ? 1 : 0;
}

void FlowStore::LoadItemsFromLocked(sqlite3* db) {
  // Every minute a file held before it kept its items is before its newest
  // minute row's next minute; a file without minute rows has none. A read
  // that fails leaves where they begin unknown (and the stored mark as it
  // is), never guessed.
  itemsFrom_ = -1;
  sqlite3_stmt* st = nullptr;
  int rc = sqlite3_prepare_v2(db, "SELECT v FROM nv_flow_meta WHERE k='items_from'", -1, &st, nullptr);
  if (rc == SQLITE_OK) rc = sqlite3_step(st);
  const int64_t stored = rc == SQLITE_ROW ? sqlite3_column_int64(st, 0) : -1;
  sqlite3_finalize(st);
  if (rc == SQLITE_ROW) {
    itemsFrom_ = stored;
    return;
  }
  if (rc != SQLITE_DONE) {
    LogPrintf("[flows] where the file's item marks begin was not read (%s); restored probe flows of minutes without "
              "a mark are counted as unknown\n", sqlite3_errstr(rc));
    return;
  }
  st = nullptr;
  rc = sqlite3_prepare_v2(db,
                          "SELECT MAX(m) FROM (SELECT MAX(bucket_ts) AS m FROM nv_flow_talker UNION ALL SELECT "
                          "MAX(bucket_ts) FROM nv_flow_iface UNION ALL SELECT MAX(bucket_ts) FROM nv_flow_conv)",
                          -1, &st, nullptr);
  if (rc == SQLITE_OK) rc = sqlite3_step(st);
  int64_t from = 0;
  if (rc == SQLITE_ROW && sqlite3_column_type(st, 0) != SQLITE_NULL) from = sqlite3_column_int64(st, 0) + 60;
  sqlite3_finalize(st);
  if (rc != SQLITE_ROW) {
    LogPrintf("[flows] the file's newest minute was not read (%s); restored probe flows of minutes without a mark "
              "are counted as unknown\n", sqlite3_errstr(rc));
    return;
  }
  st = nullptr;
  rc = sqlite3_prepare_v2(db, "INSERT OR REPLACE INTO nv_flow_meta (k, v) VALUES ('items_from', ?1)", -1, &st,
                          nullptr);
  if (rc == SQLITE_OK) {
    sqlite3_bind_int64(st, 1, from);
    rc = sqlite3_step(st);
  }
  sqlite3_finalize(st);
  // Unstored, the mark still holds for this run; the next open works it
  // out again from the newest minute row.
  itemsFrom_ = from;
  if (rc != SQLITE_DONE)
    LogPrintf("[flows] where the file's item marks begin was not stored (%s)\n", sqlite3_errstr(rc));
}
