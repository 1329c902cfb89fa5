// Incident rows: raise, revise, clear, acknowledge, annotate.
#include "alerts/incidents/incident_store.h"

#include <cstdio>
#include <ctime>

#include "alerts/incidents/severity_words.h"
#include "alerts/incidents/text_units.h"
#include "storage/dbu/dbu.h"
#include "storage/dbu/dbu_batch.h"
#include "storage/dbu/dbu_bind.h"
#include "storage/dbu/dbu_transaction.h"

namespace {

const char kClearSensor[] =
    "UPDATE nrvn_s_alert SET state='cleared', cleared_at=? WHERE dpid=? AND state IN ('active','acknowledged')";
const char kClearService[] =
    "UPDATE nrvn_s_alert SET state='cleared', cleared_at=? WHERE dpid=? AND state IN ('active','acknowledged') AND "
    "(triggered_value IS NULL OR triggered_value NOT LIKE '%:%')";
// The open plain service incidents whose message begins with a pattern.
const char kClearServiceLike[] =
    "UPDATE nrvn_s_alert SET state='cleared', cleared_at=? WHERE dpid=0 AND state IN "
    "('active','acknowledged') AND (triggered_value IS NULL OR triggered_value NOT LIKE '%:%') AND message LIKE ?";
const char kInsert[] =
    "INSERT INTO nrvn_s_alert (did, dpid, severity, state, triggered_value, message, raised_at) VALUES (?, ?, ?, "
    "'active', ?, ?, ?)";

std::string CutValue(const std::string& value) {
  std::string v = value;
  TruncateUtf8ToUnits(&v, kIncidentValueUnits);
  return v;
}

int RowsChanging(CDBU* db, const char* sql, int64_t* changed, int64_t aid, int64_t uid, int64_t at) {
  if (!changed) return -1;
  *changed = 0;
  if (!db) return -1;
  CDBUBindList b;
  b.AddInt64(at);
  b.AddInt64(uid);
  b.AddInt64(aid);
  const int n = db->UpdatePrepared(sql, -1, &b);
  if (n < 0) return -1;
  *changed = n;
  return 0;
}

int CollectComment(void* user, void* row, const unsigned long* lengths, int columns) {
  if (columns < 5) return 0;
  IncidentComment c;
  c.acid = CDBU::ColumnInt64(row, 0);
  c.author = CDBU::ColumnText(row, lengths, 1);
  c.body = CDBU::ColumnText(row, lengths, 2);
  c.created_at = CDBU::ColumnInt64(row, 3);
  c.kind = CDBU::ColumnText(row, lengths, 4);
  static_cast<std::vector<IncidentComment>*>(user)->push_back(c);
  return 0;
}

int CollectAid(void* user, void* row, const unsigned long*, int columns) {
  if (columns < 1) return 0;
  static_cast<std::vector<int64_t>*>(user)->push_back(CDBU::ColumnInt64(row, 0));
  return 0;
}

void ForgetComments(void* user) { static_cast<std::vector<IncidentComment>*>(user)->clear(); }

struct HeldCandidate {
  int64_t aid = 0;
  std::string message;
};

int CollectCandidate(void* user, void* row, const unsigned long* lengths, int columns) {
  if (columns < 2) return 0;
  static_cast<std::vector<HeldCandidate>*>(user)->push_back(
      HeldCandidate{CDBU::ColumnInt64(row, 0), CDBU::ColumnText(row, lengths, 1)});
  return 0;
}

void ForgetCandidates(void* user) { static_cast<std::vector<HeldCandidate>*>(user)->clear(); }

std::string JoinIds(const std::vector<int64_t>& ids) {
  std::string out;
  for (int64_t id : ids) {
    if (!out.empty()) out += ",";
    out += std::to_string(id);
  }
  return out;
}

}  // namespace

namespace {

// In one transaction: the update closing the open incidents (its binds the
// time, then the rest), then the new active incident. Inside a transaction
// the calling thread holds on db already (the poll write-back's, which stores
// the sensor's row with it) both statements join that one, whose commit
// keeps both or neither.
int CloseAndInsert(CDBU* db, const char* closeSql, CDBUBindList* close, const std::string& severity, int64_t did,
                   int64_t dpid, const std::string& value, const std::string& message, int64_t raisedAt) {
  const std::string cut = CutValue(value);
  CDBUBindList ins;
  ins.AddInt64(did);
  ins.AddInt64(dpid);
  ins.AddText(severity.c_str(), static_cast<int32_t>(severity.size()));
  ins.AddText(cut.c_str(), static_cast<int32_t>(cut.size()));
  ins.AddText(message.c_str(), static_cast<int32_t>(message.size()));
  ins.AddInt64(raisedAt);
  int64_t aid = 0;
  if (CDBU::TransactionHeldOnThisThread(db)) {
    if (db->UpdatePrepared(closeSql, -1, close) < 0) return -1;
    return db->InsertPrepared(kInsert, -1, &ins, &aid) < 0 ? -1 : 0;
  }
  CDBUTransaction tx(db);
  if (tx.Begin() < 0) return -1;
  if (tx.UpdatePrepared(closeSql, close, "closing the open incident") < 0) return -1;
  if (tx.InsertPrepared(kInsert, &ins, &aid, "inserting the incident") < 0) return -1;
  return tx.Commit() < 0 ? -1 : 0;
}

// The LIKE pattern of texts beginning with prefix, or empty when the prefix
// is empty or holds a wildcard of its own.
std::string PrefixPattern(const std::string& prefix) {
  if (prefix.empty() || prefix.find_first_of("%_[\\") != std::string::npos) return std::string();
  return prefix + "%";
}

}  // namespace

int RaiseAlert(CDBU* db, const std::string& severity, int64_t did, int64_t dpid, const std::string& value,
               const std::string& message, int64_t raisedAt) {
  if (!db) return -1;
  CDBUBindList clear;
  clear.AddInt64(raisedAt);
  clear.AddInt64(dpid);
  return CloseAndInsert(db, dpid > 0 ? kClearSensor : kClearService, &clear, severity, did, dpid, value, message,
                        raisedAt);
}

int CloseSensorAlertsOf(CDBU* db, const std::vector<int64_t>& dpids, int64_t closedAt) {
  if (!db) return -1;
  std::vector<int64_t> ids;
  ids.reserve(dpids.size());
  for (int64_t dpid : dpids)
    if (dpid > 0) ids.push_back(dpid);
  if (!DbuWritesInBatches(db)) {
    for (int64_t dpid : ids) {
      CDBUBindList b;
      b.AddInt64(closedAt);
      b.AddInt64(dpid);
      if (db->UpdatePrepared(kClearSensor, -1, &b) < 0) return -1;
    }
    return 0;
  }
  // On a server the open incidents are found first (a read that locks
  // nothing), then closed by their ids: the update locks only those rows,
  // never another writer's sensors' entries in the alert table's indexes.
  // The read picks the index's entries by sensor and by the two open states.
  std::vector<int64_t> open;
  for (size_t at = 0, n = 0; at < ids.size(); at += n) {
    n = DbuBatchRows(ids.size() - at, DbuRangeListMost(2));
    CDBUBindList b;
    for (size_t i = at; i < at + n; ++i) b.AddInt64(ids[i]);
    const std::string sql = "SELECT aid FROM nrvn_s_alert WHERE dpid IN (" + DbuMarkers(n) +
                            ") AND state IN ('active','acknowledged')";
    if (db->SelectBound(sql.c_str(), static_cast<int32_t>(sql.size()), &b, CollectAid, &open) < 0) return -1;
  }
  for (size_t at = 0, n = 0; at < open.size(); at += n) {
    n = DbuBatchRows(open.size() - at);
    CDBUBindList b;
    b.AddInt64(closedAt);
    for (size_t i = at; i < at + n; ++i) b.AddInt64(open[i]);
    const std::string sql = "UPDATE nrvn_s_alert SET state='cleared', cleared_at=? WHERE aid IN (" + DbuMarkers(n) +
                            ") AND state IN ('active','acknowledged')";
    if (db->UpdatePrepared(sql.c_str(), static_cast<int32_t>(sql.size()), &b) < 0) return -1;
  }
  return 0;
}

int InsertSensorAlerts(CDBU* db, const std::vector<SensorAlertRaise>& raises) {
  if (!db) return -1;
  std::vector<const SensorAlertRaise*> list;
  list.reserve(raises.size());
  for (const SensorAlertRaise& r : raises)
    if (r.dpid > 0) list.push_back(&r);
  const bool batched = DbuWritesInBatches(db);
  for (size_t at = 0, n = 0; at < list.size(); at += n) {
    n = batched ? DbuBatchRows(list.size() - at) : 1;
    std::string sql = "INSERT INTO nrvn_s_alert (did, dpid, severity, state, triggered_value, message, raised_at) "
                      "VALUES ";
    CDBUBindList b;
    for (size_t i = at; i < at + n; ++i) {
      const SensorAlertRaise& r = *list[i];
      sql += i > at ? ", (?, ?, ?, 'active', ?, ?, ?)" : "(?, ?, ?, 'active', ?, ?, ?)";
      const std::string cut = CutValue(r.value);
      b.AddInt64(r.did);
      b.AddInt64(r.dpid);
      b.AddText(r.severity.c_str(), static_cast<int32_t>(r.severity.size()));
      b.AddText(cut.c_str(), static_cast<int32_t>(cut.size()));
      b.AddText(r.message.c_str(), static_cast<int32_t>(r.message.size()));
      b.AddInt64(r.raised_at);
    }
    if (db->UpdatePrepared(sql.c_str(), static_cast<int32_t>(sql.size()), &b) < 0) return -1;
  }
  return 0;
}

int ReplaceServiceAlert(CDBU* db, const std::string& severity, int64_t did, const std::string& value,
                        const std::string& message, const std::string& family, int64_t raisedAt) {
  const std::string pattern = PrefixPattern(family);
  if (!db || pattern.empty() || message.compare(0, family.size(), family) != 0) return -1;
  CDBUBindList clear;
  clear.AddInt64(raisedAt);
  clear.AddText(pattern.c_str(), static_cast<int32_t>(pattern.size()));
  return CloseAndInsert(db, kClearServiceLike, &clear, severity, did, 0, value, message, raisedAt);
}

int ClearServiceAlerts(CDBU* db, const std::string& family, int64_t clearedAt) {
  const std::string pattern = PrefixPattern(family);
  if (!db || pattern.empty()) return -1;
  CDBUBindList b;
  b.AddInt64(clearedAt);
  b.AddText(pattern.c_str(), static_cast<int32_t>(pattern.size()));
  return db->UpdatePrepared(kClearServiceLike, -1, &b) < 0 ? -1 : 0;
}

int ClearDpidAlerts(CDBU* db, int64_t dpid, int64_t clearedAt) {
  if (!db) return -1;
  CDBUBindList b;
  b.AddInt64(clearedAt);
  b.AddInt64(dpid);
  return db->UpdatePrepared(dpid > 0 ? kClearSensor : kClearService, -1, &b) < 0 ? -1 : 0;
}

int ClearSensorAlerts(CDBU* db, int64_t dpid, int64_t clearedAt) {
  if (!db || dpid <= 0) return -1;
  CDBUBindList b;
  b.AddInt64(clearedAt);
  b.AddInt64(dpid);
  return db->UpdatePrepared(
             "UPDATE nrvn_s_alert SET state='cleared', cleared_at=?, notify_pending=0 WHERE dpid=? AND state IN "
             "('active','acknowledged')",
             -1, &b) < 0
             ? -1
             : 0;
}

int ReviseAlertSeverity(CDBU* db, const std::string& status, int64_t dpid, const std::string& value) {
  if (!db) return -1;
  char sql[512];
  snprintf(sql, sizeof sql,
           "UPDATE nrvn_s_alert SET state='active', acknowledged_at=NULL, acknowledged_by=NULL WHERE dpid=? AND "
           "state='acknowledged' AND %d > (%s)",
           SeverityRank(status), SeverityRankCaseSql());
  CDBUBindList back;
  back.AddInt64(dpid);
  if (db->UpdatePrepared(sql, -1, &back) < 0) return -1;
  const std::string cut = CutValue(value);
  CDBUBindList b;
  b.AddText(status.c_str(), static_cast<int32_t>(status.size()));
  b.AddText(cut.c_str(), static_cast<int32_t>(cut.size()));
  b.AddInt64(dpid);
  return db->UpdatePrepared(
             "UPDATE nrvn_s_alert SET severity=?, triggered_value=? WHERE dpid=? AND state IN "
             "('active','acknowledged')",
             -1, &b) < 0
             ? -1
             : 0;
}

int AcknowledgeAlert(CDBU* db, int64_t* changed, int64_t aid, int64_t uid, int64_t at) {
  return RowsChanging(db,
                      "UPDATE nrvn_s_alert SET state='acknowledged', acknowledged_at=?, acknowledged_by=? WHERE aid=? "
                      "AND state='active'",
                      changed, aid, uid, at);
}

int ClearAlertByUser(CDBU* db, int64_t* changed, int64_t aid, int64_t uid, int64_t at) {
  return RowsChanging(db,
                      "UPDATE nrvn_s_alert SET state='cleared', cleared_at=?, cleared_by=? WHERE aid=? AND state IN "
                      "('active','acknowledged')",
                      changed, aid, uid, at);
}

int AddAlertComment(CDBU* db, const std::string& author, int64_t aid, const std::string& body, int64_t createdAt,
                    int64_t* rows, const char* kind) {
  if (rows) *rows = 0;
  if (!db || !rows || aid <= 0 || body.empty()) return -1;
  CDBUBindList b;
  b.AddInt64(aid);
  b.AddText(author.c_str(), static_cast<int32_t>(author.size()));
  b.AddText(body.c_str(), static_cast<int32_t>(body.size()));
  b.AddInt64(createdAt);
  const std::string kindText = kind && *kind ? kind : kNoteKindNote;
  b.AddText(kindText.c_str(), static_cast<int32_t>(kindText.size()));
  b.AddInt64(aid);
  int64_t id = 0;
  const int n = db->InsertPrepared(
      "INSERT INTO nrvn_s_alert_comment (aid, author, body, created_at, kind) SELECT ?, ?, ?, ?, ? FROM nrvn_s_alert "
      "WHERE aid=?",
      -1, &b, &id);
  if (n < 0) return -1;
  *rows = n;
  return 0;
}

int LoadAlertComments(CDBU* db, std::vector<IncidentComment>* out, int64_t aid) {
  if (out) out->clear();
  if (!db || !out || aid <= 0) return -1;
  const std::string sql =
      "SELECT acid, COALESCE(author,''), COALESCE(body,''), created_at, COALESCE(kind,'') FROM nrvn_s_alert_comment "
      "WHERE aid=" +
      std::to_string(aid) + " ORDER BY created_at ASC, acid ASC";
  return CDBU::SelectWithRetry(db, sql.c_str(), -1, CollectComment, out, ForgetComments) < 0 ? -1 : 0;
}

int HoldAlertsWhere(CDBU* db, const std::string& condition, const std::string& note, int64_t now) {
  if (!db) return -1;
  const std::string sql =
      "SELECT a.aid, COALESCE(a.message,'') FROM nrvn_s_alert a JOIN nrvn_s_device_parameter dp ON dp.dpid = a.dpid "
      "WHERE " +
      condition +
      " AND COALESCE(dp.primary_dpid,0) > 0 AND a.state IN ('active','acknowledged') AND COALESCE(a.held_at,0) = 0 "
      "ORDER BY a.aid";
  std::vector<HeldCandidate> rows;
  if (CDBU::SelectWithRetry(db, sql.c_str(), -1, CollectCandidate, &rows, ForgetCandidates) < 0) return -1;
  std::string date;
  const time_t t = static_cast<time_t>(now);
  struct tm utc;
  char day[32];
  if (gmtime_r(&t, &utc) && strftime(day, sizeof day, "%Y-%m-%d", &utc) > 0) date = std::string(" on ") + day;
  int held = 0;
  for (const HeldCandidate& r : rows) {
    std::string message = r.message;
    if (!message.empty()) message += " | ";
    message +=
        "Held: " + note + date + "; this place is stopped and no longer judged. Close this incident when you are done.";
    CDBUBindList b;
    b.AddText(message.c_str(), static_cast<int32_t>(message.size()));
    b.AddInt64(now);
    b.AddInt64(r.aid);
    const int n = db->UpdatePrepared(
        "UPDATE nrvn_s_alert SET message=?, held_at=? WHERE aid=? AND COALESCE(held_at,0) = 0 AND state IN "
        "('active','acknowledged')",
        -1, &b);
    if (n < 0) return -1;
    held += n;
  }
  return held;
}

int HoldSensorAlerts(CDBU* db, const std::vector<int64_t>& dpids, const std::string& note, int64_t now) {
  if (!db) return -1;
  std::vector<int64_t> ids;
  for (int64_t id : dpids)
    if (id > 0) ids.push_back(id);
  if (ids.empty()) return 0;
  return HoldAlertsWhere(db, "dp.dpid IN (" + JoinIds(ids) + ")", note, now);
}

int PurgeArchivedIncidents(CDBU* db, const std::vector<int64_t>& aids, int64_t* incidents, int64_t* notes) {
  if (incidents) *incidents = 0;
  if (notes) *notes = 0;
  if (!db) return -1;
  const std::string only = aids.empty() ? std::string() : " AND aid IN (" + JoinIds(aids) + ")";
  const std::string archived = "SELECT aid FROM nrvn_s_alert WHERE COALESCE(archived,0) = 1 " + only;
  CDBUTransaction tx(db);
  if (tx.Begin() < 0) return -1;
  const int n =
      tx.Delete("DELETE FROM nrvn_s_alert_comment WHERE aid IN (" + archived + ")", "deleting the incidents' notes");
  if (n < 0) return -1;
  const int m =
      tx.Delete("DELETE FROM nrvn_s_alert WHERE COALESCE(archived,0) = 1 " + only, "deleting the archived incidents");
  if (m < 0) return -1;
  if (tx.Commit() < 0) return -1;
  if (incidents) *incidents = m;
  if (notes) *notes = n;
  return 0;
}

std::string ErrorTextAfterPrefix(const std::string& text) {
  if (text.size() > 7 && text.compare(0, 7, "error: ") == 0) return text.substr(7);
  return std::string();
}
