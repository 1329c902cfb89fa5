// The event store's reads (list, count, newest time, availability timeline,
// first event per device) and its retention statements. Each first writes
// the waiting events and commits the open group, under the store's lock.
#include <sqlite3.h>

#include <algorithm>
#include <cstdio>
#include <string>
#include <tuple>

#include "telemetry/availability_event.h"
#include "telemetry/event_store.h"

namespace {

std::string TextColumn(sqlite3_stmt* st, int i) {
  const unsigned char* t = sqlite3_column_text(st, i);
  return t ? std::string(reinterpret_cast<const char*>(t), static_cast<size_t>(sqlite3_column_bytes(st, i)))
           : std::string();
}

// "%text%" with every %, _ and backslash of the text taken literally.
std::string LikePattern(const std::string& text) {
  std::string p = "%";
  for (char c : text) {
    if (c == '%' || c == '_' || c == '\\') p += '\\';
    p += c;
  }
  p += '%';
  return p;
}

// The WHERE clause of the count and newest-time reads: numbers formatted in,
// the address bound as ?1 and the pattern as ?2.
std::string EventFilter(int64_t after, int kind, int worstSeverity, int64_t did, const std::string& source,
                        const std::string& contains) {
  std::string sql = "WHERE 1=1";
  char part[96];
  if (after > 0) {
    snprintf(part, sizeof part, " AND ts_unix > %lld", static_cast<long long>(after));
    sql += part;
  }
  if (kind >= 0) {
    snprintf(part, sizeof part, " AND kind = %d", kind);
    sql += part;
  }
  if (worstSeverity < 7) {
    snprintf(part, sizeof part, " AND severity <= %d", worstSeverity);
    sql += part;
  }
  if (did > 0) {
    snprintf(part, sizeof part, source.empty() ? " AND did = %lld" : " AND (did = %lld OR source_ip = ?1)",
             static_cast<long long>(did));
    sql += part;
  } else if (!source.empty()) {
    sql += " AND source_ip = ?1";
  }
  if (!contains.empty())
    sql += " AND (message LIKE ?2 ESCAPE '\\' OR app LIKE ?2 ESCAPE '\\' OR msgid LIKE ?2 ESCAPE '\\')";
  return sql;
}

// The first column of the first row as int64 (0 without a row), or -1.
int64_t FilteredScalar(sqlite3* db, const std::string& sql, const std::string& source, const std::string& contains) {
  sqlite3_stmt* st = nullptr;
  if (sqlite3_prepare_v2(db, sql.c_str(), static_cast<int>(sql.size()), &st, nullptr) != SQLITE_OK) return -1;
  if (sql.find("?1") != std::string::npos) sqlite3_bind_text(st, 1, source.c_str(), -1, SQLITE_TRANSIENT);
  if (!contains.empty()) {
    const std::string pattern = LikePattern(contains);
    sqlite3_bind_text(st, 2, pattern.c_str(), -1, SQLITE_TRANSIENT);
  }
  int64_t value = -1;
  const int rc = sqlite3_step(st);
  if (rc == SQLITE_ROW)
    value = sqlite3_column_int64(st, 0);
  else if (rc == SQLITE_DONE)
    value = 0;
  sqlite3_finalize(st);
  return value;
}

struct AvailabilityRow {
  int64_t ts = 0;
  int64_t eid = 0;
  int32_t severity = 0;
  std::string msgid;
};

// Availability rows of the device (did) or the address (bound), at or before
// `at` newest first with limit 1, or after it oldest first. 0 / -1.
int SelectAvailability(sqlite3* db, int64_t did, const std::string* source, int64_t at, bool before,
                       std::vector<AvailabilityRow>* out) {
  std::string sql = "SELECT ts_unix, eid, severity, msgid FROM nv_event WHERE kind = 4 AND ";
  char part[64];
  if (source) {
    sql += "source_ip = ?1";
  } else {
    snprintf(part, sizeof part, "did = %lld", static_cast<long long>(did));
    sql += part;
  }
  snprintf(part, sizeof part, before ? " AND ts_unix <= %lld" : " AND ts_unix > %lld", static_cast<long long>(at));
  sql += part;
  sql += before ? " ORDER BY ts_unix DESC, eid DESC LIMIT 1" : " ORDER BY ts_unix ASC, eid ASC";
  sqlite3_stmt* st = nullptr;
  if (sqlite3_prepare_v2(db, sql.c_str(), -1, &st, nullptr) != SQLITE_OK) return -1;
  if (source) sqlite3_bind_text(st, 1, source->c_str(), -1, SQLITE_TRANSIENT);
  int rc;
  while ((rc = sqlite3_step(st)) == SQLITE_ROW)
    out->push_back({sqlite3_column_int64(st, 0), sqlite3_column_int64(st, 1), sqlite3_column_int(st, 2),
                    TextColumn(st, 3)});
  sqlite3_finalize(st);
  return rc == SQLITE_DONE ? 0 : -1;
}

bool Earlier(const AvailabilityRow& a, const AvailabilityRow& b) {
  return std::tie(a.ts, a.eid) < std::tie(b.ts, b.eid);
}

// did -> MIN(ts_unix) of the kind, rows with both values positive. 0 / -1.
int EarliestByDevice(sqlite3* db, int kind, std::map<int64_t, int64_t>* out) {
  // Kind 4 reads the index of that kind's rows alone, which holds each
  // device's times in order (the planner, left to itself, takes the kind
  // index and sorts); a file whose index build has not run yet has none,
  // and is read as any other kind.
  char sql[160];
  sqlite3_stmt* st = nullptr;
  if (kind == 4 &&
      sqlite3_prepare_v2(db,
                         "SELECT did, MIN(ts_unix) FROM nv_event INDEXED BY idx_nv_event_avail_did_ts "
                         "WHERE kind = 4 AND did > 0 GROUP BY did",
                         -1, &st, nullptr) != SQLITE_OK) {
    sqlite3_finalize(st);
    st = nullptr;
  }
  snprintf(sql, sizeof sql, "SELECT did, MIN(ts_unix) FROM nv_event WHERE kind = %d AND did > 0 GROUP BY did", kind);
  if (!st && sqlite3_prepare_v2(db, sql, -1, &st, nullptr) != SQLITE_OK) return -1;
  int rc;
  while ((rc = sqlite3_step(st)) == SQLITE_ROW) {
    const int64_t did = sqlite3_column_int64(st, 0);
    const int64_t ts = sqlite3_column_int64(st, 1);
    if (did > 0 && ts > 0) (*out)[did] = ts;
  }
  sqlite3_finalize(st);
  return rc == SQLITE_DONE ? 0 : -1;
}

int64_t PragmaInt(sqlite3* db, const char* sql) {
  sqlite3_stmt* st = nullptr;
  int64_t v = 0;
  if (sqlite3_prepare_v2(db, sql, -1, &st, nullptr) == SQLITE_OK && sqlite3_step(st) == SQLITE_ROW)
    v = sqlite3_column_int64(st, 0);
  sqlite3_finalize(st);
  return v;
}

}  // namespace

int CEventStore::ListEvents(int maxSeverity, const std::string& source, int64_t since, int limit,
                            std::vector<TelemetryEvent>* out, int kind, int64_t did) {
  if (!out) return -1;
  out->clear();
  std::lock_guard<std::mutex> lock(lock_);
  if (!db_) return -1;
  SettleLocked();
  std::string sql =
      "SELECT kind, ts_unix, source_ip, did, severity, facility, host, app, msgid, message, structured FROM nv_event "
      "WHERE 1=1";
  if (maxSeverity >= 0) sql += " AND severity <= ?";
  if (!source.empty()) sql += " AND source_ip = ?";
  if (since > 0) sql += " AND ts_unix >= ?";
  if (kind >= 0) sql += " AND kind = ?";
  if (did > 0) sql += " AND did = ?";
  sql += " ORDER BY ts_unix DESC, eid DESC LIMIT ?";
  sqlite3_stmt* st = nullptr;
  if (sqlite3_prepare_v2(db_, sql.c_str(), -1, &st, nullptr) != SQLITE_OK) return -1;
  int i = 1;
  if (maxSeverity >= 0) sqlite3_bind_int(st, i++, maxSeverity);
  if (!source.empty()) sqlite3_bind_text(st, i++, source.c_str(), -1, SQLITE_TRANSIENT);
  if (since > 0) sqlite3_bind_int64(st, i++, since);
  if (kind >= 0) sqlite3_bind_int(st, i++, kind);
  if (did > 0) sqlite3_bind_int64(st, i++, did);
  sqlite3_bind_int(st, i, limit < 1 ? 100 : limit);
  int rc;
  while ((rc = sqlite3_step(st)) == SQLITE_ROW) {
    TelemetryEvent e;
    e.kind = sqlite3_column_int(st, 0);
    e.ts_unix = sqlite3_column_int64(st, 1);
    e.source_ip = TextColumn(st, 2);
    e.did = sqlite3_column_int64(st, 3);
    e.severity = sqlite3_column_int(st, 4);
    e.facility = sqlite3_column_int(st, 5);
    e.host = TextColumn(st, 6);
    e.app = TextColumn(st, 7);
    e.msgid = TextColumn(st, 8);
    e.message = TextColumn(st, 9);
    e.structured = TextColumn(st, 10);
    out->push_back(std::move(e));
  }
  sqlite3_finalize(st);
  if (rc != SQLITE_DONE) {
    out->clear();
    return -1;
  }
  return static_cast<int>(out->size());
}

int64_t CEventStore::CountEvents(int64_t after, int kind, int worstSeverity, int64_t did, const std::string& source,
                                 const std::string& contains) {
  std::lock_guard<std::mutex> lock(lock_);
  if (!db_) return -1;
  SettleLocked();
  return FilteredScalar(db_,
                        "SELECT COUNT(*) FROM nv_event " + EventFilter(after, kind, worstSeverity, did, source, contains),
                        source, contains);
}

int64_t CEventStore::MaxEventTime(int kind, int worstSeverity, int64_t did, const std::string& source,
                                  const std::string& contains) {
  std::lock_guard<std::mutex> lock(lock_);
  if (!db_) return -1;
  SettleLocked();
  return FilteredScalar(
      db_, "SELECT COALESCE(MAX(ts_unix),0) FROM nv_event " + EventFilter(0, kind, worstSeverity, did, source, contains),
      source, contains);
}

int CEventStore::EventTimeline(int64_t did, const std::string& source, int64_t at, int* priorState,
                               std::vector<EventTimelineRow>* rows) {
  if (!rows) return -1;
  rows->clear();
  if (priorState) *priorState = -1;
  if (did <= 0 && source.empty()) return -1;
  std::lock_guard<std::mutex> lock(lock_);
  if (!db_) return -1;
  SettleLocked();
  std::vector<AvailabilityRow> prior, changes;
  if (did > 0 && (SelectAvailability(db_, did, nullptr, at, true, &prior) < 0 ||
                  SelectAvailability(db_, did, nullptr, at, false, &changes) < 0))
    return -1;
  if (!source.empty() && (SelectAvailability(db_, 0, &source, at, true, &prior) < 0 ||
                          SelectAvailability(db_, 0, &source, at, false, &changes) < 0))
    return -1;
  if (!prior.empty() && priorState) {
    const AvailabilityRow& latest = *std::max_element(prior.begin(), prior.end(), Earlier);
    *priorState = IsAvailabilityDownEvent(latest.msgid, latest.severity) ? 1 : 0;
  }
  std::sort(changes.begin(), changes.end(), Earlier);
  int64_t previous = -1;
  for (const AvailabilityRow& r : changes) {
    if (r.eid == previous) continue;
    previous = r.eid;
    rows->push_back({r.ts, IsAvailabilityDownEvent(r.msgid, r.severity)});
  }
  return 0;
}

int CEventStore::FirstEventPerDevice(std::map<int64_t, int64_t>* out) {
  if (!out) return -1;
  out->clear();
  std::lock_guard<std::mutex> lock(lock_);
  if (!db_) return -1;
  SettleLocked();
  return EarliestByDevice(db_, 4, out);
}

bool CEventStore::EarliestEventTimeByDevice(int kind, std::map<int64_t, int64_t>* out) {
  if (!out) return false;
  out->clear();
  std::lock_guard<std::mutex> lock(lock_);
  if (!db_) return false;
  SettleLocked();
  if (EarliestByDevice(db_, kind, out) == 0) return true;
  out->clear();
  return false;
}

int64_t CEventStore::DeleteEventsBefore(int64_t cutoff) {
  std::lock_guard<std::mutex> lock(lock_);
  if (!db_) return -1;
  SettleLocked();
  sqlite3_stmt* st = nullptr;
  if (sqlite3_prepare_v2(db_, "DELETE FROM nv_event WHERE ts_unix < ?", -1, &st, nullptr) != SQLITE_OK) return -1;
  sqlite3_bind_int64(st, 1, cutoff);
  const int rc = sqlite3_step(st);
  sqlite3_finalize(st);
  return rc == SQLITE_DONE ? sqlite3_changes64(db_) : -1;
}

int CEventStore::CompactIfMostlyFree(int64_t* freePages, int64_t* pageCount) {
  std::lock_guard<std::mutex> lock(lock_);
  if (!db_) return -1;
  SettleLocked();
  sqlite3_exec(db_, "PRAGMA wal_checkpoint(TRUNCATE);", nullptr, nullptr, nullptr);
  const int64_t pages = PragmaInt(db_, "PRAGMA page_count");
  const int64_t free = PragmaInt(db_, "PRAGMA freelist_count");
  if (freePages) *freePages = free;
  if (pageCount) *pageCount = pages;
  if (pages <= 0 || free * 100 < pages * 25) return 0;
  // VACUUM needs a statement-free connection: the kept insert is reset.
  sqlite3_reset(insert_);
  if (sqlite3_exec(db_, "VACUUM;", nullptr, nullptr, nullptr) != SQLITE_OK) return -1;
  sqlite3_exec(db_, "PRAGMA wal_checkpoint(TRUNCATE);", nullptr, nullptr, nullptr);
  return 1;
}
