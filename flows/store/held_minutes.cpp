// What of the write path's minutes is in the file: the first minute still
// held in memory, and a probe's newest written minute (a caller that keeps
// copies of records until they are in the file asks these).
#include <sqlite3.h>

#include <climits>

#include "flows/flow_store.h"

int64_t FlowStore::HeldFrom() {
  std::lock_guard<std::mutex> lock(writer_);
  return buckets_.empty() ? INT64_MAX : buckets_.begin()->first.first;
}

int64_t FlowStore::NewestWrittenMinute(int64_t probeId) {
  std::lock_guard<std::mutex> lock(writer_);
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
