// The pause rows of nv_flow_pause, kept in step with the disk guard's
// history-writes-paused flag: opened when it is raised, its seen time
// refreshed at most once a minute, closed when it clears.
#include <sqlite3.h>

#include <cstdio>

#include "flows/flow_store.h"
#include "service/process/history_pause.h"

namespace {

bool Run(sqlite3* db, const char* format, int64_t a, int64_t b = 0) {
  char sql[128];
  snprintf(sql, sizeof sql, format, static_cast<long long>(a), static_cast<long long>(b));
  return sqlite3_exec(db, sql, nullptr, nullptr, nullptr) == SQLITE_OK;
}

}  // namespace

void FlowStore::NotePause(int64_t now) {
  if (!db_) return;
  if (HistoryWritesPaused()) {
    if (!pauseRowOpen_) {
      if (!Run(db_, "INSERT INTO nv_flow_pause (start_ts, end_ts, seen_ts) VALUES (%lld, 0, %lld)", now, now)) return;
      pauseRowOpen_ = true;
    } else {
      if (now < pauseSeenWritten_ + 60) return;
      if (!Run(db_, "UPDATE nv_flow_pause SET seen_ts = %lld WHERE end_ts = 0", now)) return;
    }
    pauseSeenWritten_ = now;
    return;
  }
  if (pauseRowOpen_ && Run(db_, "UPDATE nv_flow_pause SET end_ts = %lld WHERE end_ts = 0", now)) pauseRowOpen_ = false;
}
