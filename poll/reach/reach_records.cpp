// Reach row writes and reads. The writers' memory of the last write per
// (did, pbid) is what throttles the poll cycle's reports to one write per
// pair and five minutes while the outcome stays the same; a per-device offset
// spreads the first of those writes over the five minutes.
//
// Lock order: the database's sequence lock, its connection lock, then this
// file's mutex, for every caller. The poll cycle already holds the first two
// over its pass (both are recursive), so a check on a web thread waits at the
// sequence lock instead of holding the mutex while the cycle holds the
// connection.
#include "poll/reach/reach_records.h"

#include <map>
#include <mutex>
#include <utility>

#include "alerts/incidents/text_units.h"
#include "inventory/devices/db_retry.h"
#include "storage/dbu/dbu.h"
#include "storage/dbu/dbu_bind.h"
#include "storage/dbu/dbu_connection_hold.h"
#include "storage/dbu/dbu_sequence_hold.h"
#include "storage/dbu/dbu_transaction.h"

namespace {

constexpr int64_t kThrottleS = 300;
constexpr size_t kHowUnits = 48;
constexpr size_t kDetailUnits = 160;

struct ReachWriteEntry {
  int64_t at = 0;
  int64_t stamp = 0;
  bool reached = false;
  DeviceReachRow row;
};

struct ReachWriteCache {
  std::mutex lock;
  std::map<std::pair<int64_t, int64_t>, ReachWriteEntry> entries;
};

ReachWriteCache& Cache() {
  static ReachWriteCache* cache = new ReachWriteCache();  // outlives every caller
  return *cache;
}

int CollectRow(void* user, void* row, const unsigned long* lengths, int columns) {
  if (columns < 6) return 0;
  DeviceReachRow r;
  r.rid = CDBU::ColumnInt64(row, 0);
  r.pbid = CDBU::ColumnInt64(row, 1);
  r.last_try_at = CDBU::ColumnInt64(row, 2);
  r.last_ok_at = CDBU::ColumnInt64(row, 3);
  r.how = CDBU::ColumnText(row, lengths, 4);
  r.detail = CDBU::ColumnText(row, lengths, 5);
  static_cast<std::vector<DeviceReachRow>*>(user)->push_back(std::move(r));
  return 0;
}

void ClearRows(void* user) { static_cast<std::vector<DeviceReachRow>*>(user)->clear(); }

int SelectRows(CDBU* db, const std::string& sql, std::vector<DeviceReachRow>* rows) {
  return CDBU::SelectWithRetry(db, sql.c_str(), static_cast<int32_t>(sql.size()), CollectRow, rows, ClearRows);
}

std::string RowsSql(int64_t did) {
  return "SELECT rid, pbid, COALESCE(last_try_at,0), COALESCE(last_ok_at,0), COALESCE(how,''), "
         "COALESCE(detail,'') FROM nrvn_s_device_reach WHERE did=" +
         std::to_string(did);
}

// Rows changed, or -1.
int UpdateRow(CDBU* db, int64_t did, const DeviceReachRow& row) {
  static const char kSql[] =
      "UPDATE nrvn_s_device_reach SET did = ?, pbid = ?, last_try_at = ?, last_ok_at = ?, how = ?, detail = ? "
      "WHERE rid = ?";
  CDBUBindList binds;
  binds.AddInt64(did);
  binds.AddInt64(row.pbid);
  binds.AddInt64(row.last_try_at);
  binds.AddInt64(row.last_ok_at);
  binds.AddText(row.how.data(), static_cast<int32_t>(row.how.size()));
  binds.AddText(row.detail.data(), static_cast<int32_t>(row.detail.size()));
  binds.AddInt64(row.rid);
  return UpdatePreparedRetry(db, kSql, static_cast<int32_t>(sizeof kSql - 1), &binds);
}

}  // namespace

DeviceReachRow ReachRowMerge(const DeviceReachRow& old, int64_t at, bool reached, const std::string& how,
                             const std::string& detail) {
  DeviceReachRow r = old;
  const bool newer = at >= old.last_try_at;
  if (newer) r.last_try_at = at;
  if (reached && at > old.last_ok_at) r.last_ok_at = at;
  if (newer) {
    if (reached) {
      r.how = how;
      r.detail.clear();
    } else {
      r.detail = detail;
    }
  }
  return r;
}

int RecordDeviceReach(CDBU* db, bool reached, int64_t did, int64_t pbid, int64_t at, const std::string& how,
                      const std::string& detail, int32_t flags) {
  if (!db || did <= 0) return -1;
  if (pbid < 2) pbid = 1;
  CDBUSequenceHold sequence(db);
  CDBUConnectionHold connection(db);
  ReachWriteCache& cache = Cache();
  std::lock_guard<std::mutex> guard(cache.lock);
  const std::pair<int64_t, int64_t> key{did, pbid};
  auto it = cache.entries.find(key);
  if (it != cache.entries.end() && !(flags & kReachWriteForce)) {
    const ReachWriteEntry& e = it->second;
    if (reached == e.reached && at - e.stamp < kThrottleS) return 0;
    if (!reached && e.reached && at <= e.at) return 0;
  }
  std::string cutHow = how;
  std::string cutDetail = reached ? std::string() : detail;
  TruncateUtf8ToUnits(&cutHow, kHowUnits);
  TruncateUtf8ToUnits(&cutDetail, kDetailUnits);

  bool existed = it != cache.entries.end();
  DeviceReachRow written;
  bool done = false;
  if (existed && it->second.row.rid > 0) {
    written = ReachRowMerge(it->second.row, at, reached, cutHow, cutDetail);
    const int changed = UpdateRow(db, did, written);
    if (changed < 0) {
      cache.entries.erase(it);
      return -1;
    }
    if (changed == 0) {
      cache.entries.erase(it);
      existed = false;
    } else {
      done = true;
    }
  }
  if (!done) {
    std::vector<DeviceReachRow> rows;
    if (SelectRows(db, RowsSql(did) + " AND pbid=" + std::to_string(pbid) + " ORDER BY rid", &rows) < 0) return -1;
    if (rows.empty()) {
      static const char kInsert[] =
          "INSERT INTO nrvn_s_device_reach (did, pbid, last_try_at, last_ok_at, how, detail) VALUES (?, ?, ?, ?, ?, ?)";
      written = DeviceReachRow();
      written.pbid = pbid;
      written.last_try_at = at;
      written.last_ok_at = reached ? at : 0;
      written.how = reached ? cutHow : std::string();
      written.detail = cutDetail;
      CDBUBindList binds;
      binds.AddInt64(did);
      binds.AddInt64(pbid);
      binds.AddInt64(written.last_try_at);
      binds.AddInt64(written.last_ok_at);
      binds.AddText(written.how.data(), static_cast<int32_t>(written.how.size()));
      binds.AddText(written.detail.data(), static_cast<int32_t>(written.detail.size()));
      int64_t rid = 0;
      if (db->InsertPrepared(kInsert, static_cast<int32_t>(sizeof kInsert - 1), &binds, &rid) < 0) return -1;
      written.rid = rid;
    } else {
      written = ReachRowMerge(rows.front(), at, reached, cutHow, cutDetail);
      if (UpdateRow(db, did, written) < 0) return -1;
    }
  }
  ReachWriteEntry& entry = cache.entries[key];
  entry.at = at;
  entry.reached = reached;
  entry.row = written;
  entry.stamp = existed ? at : at + did % kThrottleS;
  return 1;
}

int RecordDeviceReachBatch(CDBU* db, const std::vector<DeviceReachReport>& reports, int64_t pbid, int64_t at,
                           int32_t flags) {
  if (!db) return -1;
  if (reports.empty()) return 0;
  CDBUSequenceHold sequence(db);
  CDBUConnectionHold connection(db);
  CDBUTransaction tx(db);
  const bool grouped = tx.Begin() == 0;
  int written = 0;
  for (const DeviceReachReport& r : reports)
    if (RecordDeviceReach(db, r.reached, r.did, pbid, at, r.how, r.detail, flags) == 1) ++written;
  if (grouped && tx.Commit() != 0) {
    tx.Rollback();
    ReachWriteCacheClear();
    return -1;
  }
  return written;
}

int ReadReachRows(CDBU* db, std::vector<DeviceReachRow>* out, int64_t did) {
  if (out) out->clear();
  if (!db || !out) return -1;
  if (did <= 0) return 0;
  std::vector<DeviceReachRow> rows;
  if (SelectRows(db, RowsSql(did) + " ORDER BY pbid, rid", &rows) < 0) return -1;
  for (DeviceReachRow& r : rows) {
    if (r.pbid < 2) r.pbid = 1;
    if (!out->empty() && out->back().pbid == r.pbid) {
      if (r.last_try_at > out->back().last_try_at) out->back() = std::move(r);
      continue;
    }
    out->push_back(std::move(r));
  }
  return out->empty() ? 0 : 1;
}

void ReachWriteCacheClear() {
  ReachWriteCache& cache = Cache();
  std::lock_guard<std::mutex> guard(cache.lock);
  cache.entries.clear();
}
