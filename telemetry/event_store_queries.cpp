// The event store's reads (list, count, newest time, availability timeline,
// first event per device) and its retention statements, file by file, the
// answers merged by (ts_unix, eid). Each first waits until what was consumed
// before it is committed, and leaves out the rows of later groups. The reads
// a page, a report or a collector makes over and over are statements kept
// by each file's connection, their values bound, so that a report's
// thousand timelines prepare each statement once a file.
#include <sqlite3.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <string>
#include <tuple>
#include <vector>

#include "telemetry/availability_event.h"
#include "telemetry/event_store.h"
#include "telemetry/event_store_part.h"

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

// The parameters of the count and newest-time reads.
enum EventFilterParameter : int {
  kParamSource = 1,
  kParamPattern = 2,
  kParamAfter = 3,
  kParamKind = 4,
  kParamSeverity = 5,
  kParamDevice = 6,
  kParamBound = 7,
};

// The terms of the count and newest-time reads other than the device and
// the address, each " AND ...", every value a parameter
// (EventFilterParameter). The literal terms beside some of them are those of
// the partial indexes (a kind other than syslog, a device), so that the
// planner may use them.
std::string FilterTerms(int64_t after, int kind, int worstSeverity, const std::string& contains) {
  std::string sql;
  if (after > 0) sql += " AND ts_unix > ?3";
  if (kind >= 0) sql += kind == 1 ? " AND kind = ?4" : " AND kind <> 1 AND kind = ?4";
  if (worstSeverity < 7) sql += " AND severity <= ?5";
  if (!contains.empty())
    sql += " AND (message LIKE ?2 ESCAPE '\\' OR app LIKE ?2 ESCAPE '\\' OR msgid LIKE ?2 ESCAPE '\\')";
  return sql;
}

// The count ("COUNT(*)") or newest time ("MAX(ts_unix)") of the filter on
// one file, ending in the bound of the event ids a read may answer. With an
// address, a file whose sources are complete is read in parts that each go
// by an index: the device's rows, the rows from the address that name no
// device, and those from it that name another device it came from
// (nv_event_source); any other is read as "did = D OR source_ip = A".
std::string FilteredRead(const char* what, int64_t after, int kind, int worstSeverity, int64_t did,
                         const std::string& source, const std::string& contains, bool bySources) {
  const std::string terms = FilterTerms(after, kind, worstSeverity, contains);
  const std::string count = std::string(what) == "COUNT(*)" ? "COUNT(*)" : "COALESCE(MAX(ts_unix), 0)";
  if (source.empty() || !bySources) {
    std::string sql = "SELECT " + count + " FROM nv_event WHERE 1=1" + terms;
    if (did > 0)
      sql += source.empty() ? " AND did > 0 AND did = ?6" : " AND (did = ?6 OR source_ip = ?1)";
    else if (!source.empty())
      sql += " AND source_ip = ?1";
    return sql + " AND +eid <= ?7";
  }
  std::vector<std::string> parts;
  if (did > 0) parts.push_back(" AND did > 0 AND did = ?6");
  parts.push_back(" AND COALESCE(did, 0) <= 0 AND source_ip = ?1");
  parts.push_back(std::string(" AND did > 0 AND did IN (SELECT did FROM nv_event_source WHERE source_ip = ?1") +
                  (did > 0 ? " AND did <> ?6" : "") + ") AND source_ip = ?1");
  std::string sql = count == "COUNT(*)" ? "SELECT " : "SELECT MAX(";
  for (size_t i = 0; i < parts.size(); ++i) {
    if (i) sql += count == "COUNT(*)" ? " + " : ", ";
    sql += "(SELECT " + count + " FROM nv_event WHERE 1=1" + terms + parts[i] + " AND +eid <= ?7)";
  }
  return count == "COUNT(*)" ? sql : sql + ")";
}

// The first column of the first row as int64 (0 without a row), or -1.
int64_t FilteredScalar(CEventStorePart& part, const std::string& sql, int64_t after, int kind, int worstSeverity,
                       int64_t did, const std::string& source, const std::string& contains, int64_t bound) {
  const CKeptStatementUse use = part.Kept(sql);
  sqlite3_stmt* st = use.Get();
  if (!st) return -1;
  if (!source.empty()) sqlite3_bind_text(st, kParamSource, source.c_str(), -1, SQLITE_TRANSIENT);
  if (!contains.empty()) {
    const std::string pattern = LikePattern(contains);
    sqlite3_bind_text(st, kParamPattern, pattern.c_str(), -1, SQLITE_TRANSIENT);
  }
  if (after > 0) sqlite3_bind_int64(st, kParamAfter, after);
  if (kind >= 0) sqlite3_bind_int(st, kParamKind, kind);
  if (worstSeverity < 7) sqlite3_bind_int(st, kParamSeverity, worstSeverity);
  if (did > 0) sqlite3_bind_int64(st, kParamDevice, did);
  sqlite3_bind_int64(st, kParamBound, bound);
  int64_t value = -1;
  const int rc = sqlite3_step(st);
  if (rc == SQLITE_ROW)
    value = sqlite3_column_int64(st, 0);
  else if (rc == SQLITE_DONE)
    value = 0;
  return value;
}

struct AvailabilityRow {
  int64_t ts = 0;
  int64_t eid = 0;
  int32_t severity = 0;
  std::string msgid;
};

// Availability rows of the device (did) or the address, at or before `at`
// newest first with limit 1, or after it oldest first, of event ids up to
// bound. 0 / -1.
int SelectAvailability(CEventStorePart& part, int64_t did, const std::string* source, int64_t at, bool before,
                       int64_t bound, std::vector<AvailabilityRow>* out) {
  // Four texts in all; kind 4 is written out, so that the index of that
  // kind's rows alone serves them.
  std::string sql = "SELECT ts_unix, eid, severity, msgid FROM nv_event WHERE kind = 4 AND ";
  sql += source ? "source_ip = ?1" : "did = ?1";
  sql += before ? " AND ts_unix <= ?2" : " AND ts_unix > ?2";
  sql += " AND +eid <= ?3";
  sql += before ? " ORDER BY ts_unix DESC, eid DESC LIMIT 1" : " ORDER BY ts_unix ASC, eid ASC";
  const CKeptStatementUse use = part.Kept(sql);
  sqlite3_stmt* st = use.Get();
  if (!st) return -1;
  if (source)
    sqlite3_bind_text(st, 1, source->c_str(), -1, SQLITE_TRANSIENT);
  else
    sqlite3_bind_int64(st, 1, did);
  sqlite3_bind_int64(st, 2, at);
  sqlite3_bind_int64(st, 3, bound);
  int rc;
  while ((rc = sqlite3_step(st)) == SQLITE_ROW)
    out->push_back({sqlite3_column_int64(st, 0), sqlite3_column_int64(st, 1), sqlite3_column_int(st, 2),
                    TextColumn(st, 3)});
  return rc == SQLITE_DONE ? 0 : -1;
}

bool Earlier(const AvailabilityRow& a, const AvailabilityRow& b) {
  return std::tie(a.ts, a.eid) < std::tie(b.ts, b.eid);
}

// did -> MIN(ts_unix) of the kind, rows with both values positive, the
// earlier time kept where out already has the device. 0 / -1.
int EarliestByDevice(sqlite3* db, int kind, int64_t bound, std::map<int64_t, int64_t>* out) {
  // Kind 4 reads the index of that kind's rows alone, which holds each
  // device's times in order (the planner, left to itself, takes the kind
  // index and sorts); a file whose index build has not run yet has none,
  // and is read as any other kind.
  const std::string group =
      (bound < INT64_MAX ? " AND +eid <= " + std::to_string(static_cast<long long>(bound)) : std::string()) +
      " GROUP BY did";
  sqlite3_stmt* st = nullptr;
  if (kind == 4 &&
      sqlite3_prepare_v2(db,
                         ("SELECT did, MIN(ts_unix) FROM nv_event INDEXED BY idx_nv_event_avail_did_ts "
                          "WHERE kind = 4 AND did > 0" + group).c_str(),
                         -1, &st, nullptr) != SQLITE_OK) {
    sqlite3_finalize(st);
    st = nullptr;
  }
  const std::string sql =
      "SELECT did, MIN(ts_unix) FROM nv_event WHERE kind = " + std::to_string(kind) + " AND did > 0" + group;
  if (!st && sqlite3_prepare_v2(db, sql.c_str(), -1, &st, nullptr) != SQLITE_OK) return -1;
  int rc;
  while ((rc = sqlite3_step(st)) == SQLITE_ROW) {
    const int64_t did = sqlite3_column_int64(st, 0);
    const int64_t ts = sqlite3_column_int64(st, 1);
    if (did <= 0 || ts <= 0) continue;
    auto it = out->find(did);
    if (it == out->end())
      (*out)[did] = ts;
    else if (ts < it->second)
      it->second = ts;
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

// One file's rows of a list, newest first, and its next row's order.
struct ListCursor {
  explicit ListCursor(CKeptStatementUse use) : statement(std::move(use)), st(statement.Get()) {}
  CKeptStatementUse statement;
  sqlite3_stmt* st;
  bool row = false;
  int64_t ts = 0;
  int64_t eid = 0;
  // Steps to the next row: false on a failure.
  bool Next() {
    const int rc = sqlite3_step(st);
    row = rc == SQLITE_ROW;
    if (row) {
      ts = sqlite3_column_int64(st, 1);
      eid = sqlite3_column_int64(st, 11);
    }
    return row || rc == SQLITE_DONE;
  }
};

}  // namespace

template <typename Read>
bool CEventStore::ForEachPart(Read read) {
  const int64_t bound = Settle();
  if (bound < 0) return false;
  for (const std::unique_ptr<CEventStorePart>& part : parts_) {
    std::lock_guard<std::mutex> lock(part->Lock());
    if (!part->IsOpen()) continue;
    if (!read(*part, part->HighestWritten() > bound ? bound : INT64_MAX)) return false;
  }
  return true;
}

template <typename Read>
bool CEventStore::ForAllParts(Read read) {
  const int64_t bound = Settle();
  if (bound < 0) return false;
  std::vector<std::unique_lock<std::mutex>> locks;
  std::vector<std::pair<CEventStorePart*, int64_t>> files;
  // In the files' order, as every reader takes them; a writer holds its own
  // file's lock alone.
  for (const std::unique_ptr<CEventStorePart>& part : parts_) {
    std::unique_lock<std::mutex> lock(part->Lock());
    if (!part->IsOpen()) continue;
    files.push_back({part.get(), part->HighestWritten() > bound ? bound : INT64_MAX});
    locks.push_back(std::move(lock));
  }
  return read(files);
}

int CEventStore::ListEvents(int maxSeverity, const std::string& source, int64_t since, int limit,
                            std::vector<TelemetryEvent>* out, int kind, int64_t did) {
  if (!out) return -1;
  out->clear();
  const int rows = limit < 1 ? 100 : limit;
  // The literal terms are those of the partial indexes (FilterTerms).
  std::string where = " WHERE 1=1";
  if (maxSeverity >= 0) where += " AND severity <= ?";
  if (!source.empty()) where += " AND source_ip = ?";
  if (since > 0) where += " AND ts_unix >= ?";
  if (kind >= 0) where += kind == 1 ? " AND kind = ?" : " AND kind <> 1 AND kind = ?";
  if (did > 0) where += " AND did > 0 AND did = ?";
  const std::string sql =
      "SELECT kind, ts_unix, source_ip, did, severity, facility, host, app, msgid, message, structured, eid "
      "FROM nv_event" +
      where + " AND +eid <= ? ORDER BY ts_unix DESC, eid DESC LIMIT ?";
  // The files' rows merged newest first, each row read once it is the next
  // of them all.
  const bool read = ForAllParts([&](const std::vector<std::pair<CEventStorePart*, int64_t>>& files) {
    std::vector<ListCursor> cursors;
    cursors.reserve(files.size());
    for (const auto& [part, bound] : files) {
      cursors.emplace_back(part->Kept(sql));
      sqlite3_stmt* st = cursors.back().st;
      if (!st) return false;
      int i = 1;
      if (maxSeverity >= 0) sqlite3_bind_int(st, i++, maxSeverity);
      if (!source.empty()) sqlite3_bind_text(st, i++, source.c_str(), -1, SQLITE_TRANSIENT);
      if (since > 0) sqlite3_bind_int64(st, i++, since);
      if (kind >= 0) sqlite3_bind_int(st, i++, kind);
      if (did > 0) sqlite3_bind_int64(st, i++, did);
      sqlite3_bind_int64(st, i++, bound);
      sqlite3_bind_int(st, i, rows);
      if (!cursors.back().Next()) return false;
    }
    while (out->size() < static_cast<size_t>(rows)) {
      ListCursor* next = nullptr;
      for (ListCursor& c : cursors)
        if (c.row && (!next || std::tie(c.ts, c.eid) > std::tie(next->ts, next->eid))) next = &c;
      if (!next) break;
      sqlite3_stmt* st = next->st;
      TelemetryEvent& e = out->emplace_back();
      e.kind = sqlite3_column_int(st, 0);
      e.ts_unix = next->ts;
      e.source_ip = TextColumn(st, 2);
      e.did = sqlite3_column_int64(st, 3);
      e.severity = sqlite3_column_int(st, 4);
      e.facility = sqlite3_column_int(st, 5);
      e.host = TextColumn(st, 6);
      e.app = TextColumn(st, 7);
      e.msgid = TextColumn(st, 8);
      e.message = TextColumn(st, 9);
      e.structured = TextColumn(st, 10);
      if (!next->Next()) return false;
    }
    return true;
  });
  if (!read) {
    out->clear();
    return -1;
  }
  return static_cast<int>(out->size());
}

int64_t CEventStore::CountEvents(int64_t after, int kind, int worstSeverity, int64_t did, const std::string& source,
                                 const std::string& contains) {
  int64_t count = 0;
  const bool read = ForEachPart([&](CEventStorePart& part, int64_t bound) {
    const std::string sql = FilteredRead("COUNT(*)", after, kind, worstSeverity, did, source, contains,
                                         !source.empty() && part.SourcesComplete(bound));
    const int64_t n = FilteredScalar(part, sql, after, kind, worstSeverity, did, source, contains, bound);
    count += n;
    return n >= 0;
  });
  return read ? count : -1;
}

int64_t CEventStore::MaxEventTime(int kind, int worstSeverity, int64_t did, const std::string& source,
                                  const std::string& contains) {
  int64_t newest = 0;
  const bool read = ForEachPart([&](CEventStorePart& part, int64_t bound) {
    const std::string sql = FilteredRead("MAX(ts_unix)", 0, kind, worstSeverity, did, source, contains,
                                         !source.empty() && part.SourcesComplete(bound));
    const int64_t t = FilteredScalar(part, sql, 0, kind, worstSeverity, did, source, contains, bound);
    newest = std::max(newest, t);
    return t >= 0;
  });
  return read ? newest : -1;
}

int CEventStore::EventTimeline(int64_t did, const std::string& source, int64_t at, int* priorState,
                               std::vector<EventTimelineRow>* rows) {
  if (!rows) return -1;
  rows->clear();
  if (priorState) *priorState = -1;
  std::vector<EventTimelineAnswer> answers;
  if (EventTimelines({EventTimelineAsk{did, source, at}}, &answers) != 0 || !answers[0].read) return -1;
  if (priorState) *priorState = answers[0].priorState;
  *rows = std::move(answers[0].rows);
  return 0;
}

namespace {

// A device's availability rows found so far, over the files.
struct TimelineRows {
  std::vector<AvailabilityRow> prior, changes;
};

// One device's selections on one file (by did and/or address). false on a
// failed read.
bool SelectTimeline(CEventStorePart& part, const EventTimelineAsk& ask, int64_t bound, TimelineRows* found) {
  if (ask.did > 0 && (SelectAvailability(part, ask.did, nullptr, ask.at, true, bound, &found->prior) < 0 ||
                      SelectAvailability(part, ask.did, nullptr, ask.at, false, bound, &found->changes) < 0))
    return false;
  return ask.sourceAddress.empty() ||
         (SelectAvailability(part, 0, &ask.sourceAddress, ask.at, true, bound, &found->prior) == 0 &&
          SelectAvailability(part, 0, &ask.sourceAddress, ask.at, false, bound, &found->changes) == 0);
}

// The answer from the rows of every file: the prior state from the latest
// row at or before the time, the changes after it in order, each event once.
void FinishTimeline(TimelineRows* found, EventTimelineAnswer* answer) {
  answer->read = true;
  answer->priorState = -1;
  answer->rows.clear();
  if (!found->prior.empty()) {
    const AvailabilityRow& latest = *std::max_element(found->prior.begin(), found->prior.end(), Earlier);
    answer->priorState = IsAvailabilityDownEvent(latest.msgid, latest.severity) ? 1 : 0;
  }
  std::sort(found->changes.begin(), found->changes.end(), Earlier);
  int64_t previous = -1;
  for (const AvailabilityRow& r : found->changes) {
    if (r.eid == previous) continue;
    previous = r.eid;
    answer->rows.push_back({r.ts, IsAvailabilityDownEvent(r.msgid, r.severity)});
  }
}

// A read transaction on a file's connection for the life of the object,
// unless one is open already (the writer's group, whose rows the bound
// leaves out).
class CReadTransaction {
 public:
  explicit CReadTransaction(sqlite3* db) : db_(db) {
    if (sqlite3_get_autocommit(db_)) began_ = sqlite3_exec(db_, "BEGIN;", nullptr, nullptr, nullptr) == SQLITE_OK;
  }
  ~CReadTransaction() {
    if (began_ && !sqlite3_get_autocommit(db_)) sqlite3_exec(db_, "COMMIT;", nullptr, nullptr, nullptr);
  }
  CReadTransaction(const CReadTransaction&) = delete;
  CReadTransaction& operator=(const CReadTransaction&) = delete;

 private:
  sqlite3* db_;
  bool began_ = false;
};

}  // namespace

int CEventStore::EventTimelines(const std::vector<EventTimelineAsk>& asks, std::vector<EventTimelineAnswer>* out) {
  if (!out) return -1;
  out->assign(asks.size(), EventTimelineAnswer());
  const int64_t bound = Settle();
  if (bound < 0) return -1;
  std::vector<TimelineRows> found(asks.size());
  for (const std::unique_ptr<CEventStorePart>& part : parts_) {
    for (size_t first = 0; first < asks.size(); first += kTimelinesPerRead) {
      // The lock (and the transaction) is let go between runs of devices,
      // so that the file's writer waits for one run at most.
      std::lock_guard<std::mutex> lock(part->Lock());
      if (!part->IsOpen()) break;
      const int64_t fileBound = part->HighestWritten() > bound ? bound : INT64_MAX;
      const CReadTransaction read(part->Db());
      for (size_t i = first; i < std::min(asks.size(), first + kTimelinesPerRead); ++i) {
        if (asks[i].did <= 0 && asks[i].sourceAddress.empty()) continue;
        if (!SelectTimeline(*part, asks[i], fileBound, &found[i])) {
          out->assign(asks.size(), EventTimelineAnswer());
          return -1;
        }
      }
    }
  }
  for (size_t i = 0; i < asks.size(); ++i)
    if (asks[i].did > 0 || !asks[i].sourceAddress.empty()) FinishTimeline(&found[i], &(*out)[i]);
  return 0;
}

int CEventStore::FirstEventPerDevice(std::map<int64_t, int64_t>* out) {
  if (!out) return -1;
  out->clear();
  if (ForEachPart([&](CEventStorePart& part, int64_t bound) { return EarliestByDevice(part.Db(), 4, bound, out) == 0; }))
    return 0;
  out->clear();
  return -1;
}

bool CEventStore::EarliestEventTimeByDevice(int kind, std::map<int64_t, int64_t>* out) {
  if (!out) return false;
  out->clear();
  if (ForEachPart([&](CEventStorePart& part, int64_t bound) {
        return EarliestByDevice(part.Db(), kind, bound, out) == 0;
      }))
    return true;
  out->clear();
  return false;
}

int64_t CEventStore::DeleteEventsBefore(int64_t cutoff) {
  if (Settle() < 0) return -1;
  int64_t deleted = 0;
  bool failed = false;
  for (size_t k = 0; k < parts_.size(); ++k) {
    Hold(k);
    {
      CEventStorePart& part = *parts_[k];
      std::lock_guard<std::mutex> lock(part.Lock());
      sqlite3_stmt* st = nullptr;
      // A file out of the rotation keeps its rows as they are.
      if (part.TakesWrites() &&
          sqlite3_prepare_v2(part.Db(), "DELETE FROM nv_event WHERE ts_unix < ?", -1, &st, nullptr) == SQLITE_OK) {
        sqlite3_bind_int64(st, 1, cutoff);
        if (sqlite3_step(st) == SQLITE_DONE)
          deleted += sqlite3_changes64(part.Db());
        else
          failed = true;
      } else if (part.TakesWrites()) {
        failed = true;
      }
      sqlite3_finalize(st);
    }
    Release(k);
  }
  return failed ? -1 : deleted;
}

int CEventStore::CompactIfMostlyFree(int64_t* freePages, int64_t* pageCount) {
  if (Settle() < 0) return -1;
  int64_t freeSum = 0;
  int64_t pageSum = 0;
  int result = 0;
  for (size_t k = 0; k < parts_.size(); ++k) {
    Hold(k);
    {
      CEventStorePart& part = *parts_[k];
      std::lock_guard<std::mutex> lock(part.Lock());
      if (part.TakesWrites()) {
        sqlite3* db = part.Db();
        sqlite3_exec(db, "PRAGMA wal_checkpoint(TRUNCATE);", nullptr, nullptr, nullptr);
        const int64_t pages = PragmaInt(db, "PRAGMA page_count");
        const int64_t free = PragmaInt(db, "PRAGMA freelist_count");
        freeSum += free;
        pageSum += pages;
        if (pages > 0 && free * 100 >= pages * 25) {
          // VACUUM needs a statement-free connection: the kept inserts are
          // reset.
          part.ResetStatements();
          if (sqlite3_exec(db, "VACUUM;", nullptr, nullptr, nullptr) == SQLITE_OK) {
            sqlite3_exec(db, "PRAGMA wal_checkpoint(TRUNCATE);", nullptr, nullptr, nullptr);
            if (result == 0) result = 1;
          } else {
            result = -1;
          }
        }
      }
    }
    Release(k);
  }
  if (freePages) *freePages = freeSum;
  if (pageCount) *pageCount = pageSum;
  return result;
}
