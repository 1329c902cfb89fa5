// From a sensor's verdict change to its incident rows.
#include "alerts/verdicts/sensor_verdicts.h"

#include <map>
#include <unordered_set>

#include "alerts/incidents/incident_store.h"
#include "alerts/incidents/text_units.h"
#include "storage/dbu/dbu.h"
#include "storage/dbu/dbu_bind.h"

namespace {

std::string Cut(const std::string& value) {
  std::string v = value;
  TruncateUtf8ToUnits(&v, kIncidentValueUnits);
  return v;
}

void AddText(CDBUBindList* b, const std::string& s) { b->AddText(s.c_str(), static_cast<int32_t>(s.size())); }

// Suppression: the open incident goes suppressed, or a suppressed one is made.
int Suppress(CDBU* db, const std::string& previous, int64_t did, int64_t dpid, const std::string& reading, int64_t now,
             int64_t suppressingDid) {
  CDBUBindList b;
  b.AddInt64(suppressingDid);
  b.AddInt64(dpid);
  const int n = db->UpdatePrepared(
      "UPDATE nrvn_s_alert SET state='suppressed', suppressed_by=? WHERE dpid=? AND state IN "
      "('active','acknowledged')",
      -1, &b);
  if (n < 0) return -1;
  if (n > 0 || previous == "suppressed") return 0;
  CDBUBindList ins;
  ins.AddInt64(did);
  ins.AddInt64(dpid);
  AddText(&ins, Cut(reading));
  AddText(&ins, "unreachable via upstream device");
  ins.AddInt64(now);
  ins.AddInt64(suppressingDid);
  int64_t aid = 0;
  return db->InsertPrepared(
             "INSERT INTO nrvn_s_alert (did, dpid, severity, state, triggered_value, message, raised_at, "
             "suppressed_by) VALUES (?, ?, 'error', 'suppressed', ?, ?, ?, ?)",
             -1, &ins, &aid) < 0
             ? -1
             : 0;
}

// Back from suppression: 0 done, -1 failed, 1 no suppressed row (go on).
int LeaveSuppression(CDBU* db, int64_t dpid, const std::string& status, const std::string& reading, int64_t now,
                     bool explicitText, const std::string& message) {
  if (status == "ok") {
    CDBUBindList b;
    b.AddInt64(now);
    b.AddInt64(dpid);
    return db->UpdatePrepared(
               "UPDATE nrvn_s_alert SET state='cleared', cleared_at=? WHERE dpid=? AND state='suppressed'", -1, &b) < 0
               ? -1
               : 0;
  }
  CDBUBindList b;
  AddText(&b, status);
  AddText(&b, Cut(reading));
  if (explicitText) AddText(&b, message);
  b.AddInt64(dpid);
  const char* sql = explicitText ? "UPDATE nrvn_s_alert SET state='active', severity=?, triggered_value=?, message=? "
                                   "WHERE dpid=? AND state='suppressed'"
                                 : "UPDATE nrvn_s_alert SET state='active', severity=?, triggered_value=? WHERE dpid=? "
                                   "AND state='suppressed'";
  const int n = db->UpdatePrepared(sql, -1, &b);
  if (n < 0) return -1;
  return n > 0 ? 0 : 1;
}

}  // namespace

bool IsProblemStatus(const std::string& status) { return !status.empty() && status != "ok" && status != "suppressed"; }

int StatusTransitionKind(const std::string& previous, const std::string& next) {
  const bool was = IsProblemStatus(previous);
  const bool is = IsProblemStatus(next);
  if (!was && is) return 1;
  if (was && !is) return 2;
  if (was && is && previous != next) return 3;
  return 0;
}

std::string BuildIncidentMessage(const std::string& status, const std::string& reading, const std::string& reason) {
  std::string m = status;
  if (!reason.empty()) m += ": " + reason;
  if (!reading.empty()) m += " (value=" + reading + ")";
  return m;
}

namespace {

// The incident's message: the failure's reason, else the explanation, else
// the status and reading.
std::string IncidentMessageOf(const std::string& status, const std::string& reading, const std::string& reason,
                              const std::string& explanation) {
  if (!reason.empty()) return BuildIncidentMessage(status, reading, reason);
  if (!explanation.empty()) return explanation;
  return BuildIncidentMessage(status, reading, std::string());
}

}  // namespace

int ApplySensorVerdict(CDBU* db, const std::string& previous, int64_t did, int64_t dpid, const std::string& status,
                       const std::string& reading, int64_t now, int64_t suppressingDid, const std::string& reason,
                       const std::string& explanation) {
  if (!db) return -1;
  const bool explicitText = !reason.empty() || !explanation.empty();
  const std::string message = IncidentMessageOf(status, reading, reason, explanation);

  if (status == "suppressed") return Suppress(db, previous, did, dpid, reading, now, suppressingDid);
  if (previous == "suppressed") {
    const int r = LeaveSuppression(db, dpid, status, reading, now, explicitText, message);
    if (r <= 0) return r;
  }
  switch (StatusTransitionKind(previous, status)) {
    case 1:
      return RaiseAlert(db, status, did, dpid, reading, message, now);
    case 2:
      return ClearDpidAlerts(db, dpid, now);
    case 3: {
      if (ReviseAlertSeverity(db, status, dpid, reading) < 0) return -1;
      if (!explicitText) return 0;
      CDBUBindList b;
      AddText(&b, message);
      b.AddInt64(dpid);
      return db->UpdatePrepared("UPDATE nrvn_s_alert SET message=? WHERE dpid=? AND state IN ('active','acknowledged')",
                                -1, &b) < 0
                 ? -1
                 : 0;
    }
    default:
      return 0;
  }
}

namespace {

// A raise or clear of the sensor's own incident.
bool IsPlainRaiseOrClear(const SensorVerdictChange& c) {
  const int kind = StatusTransitionKind(c.previous, c.next);
  return c.dpid > 0 && c.next != "suppressed" && c.previous != "suppressed" && (kind == 1 || kind == 2);
}

bool EachSensorOnce(const std::vector<const SensorVerdictChange*>& changes) {
  std::unordered_set<int64_t> seen;
  for (const SensorVerdictChange* c : changes)
    if (!seen.insert(c->dpid).second) return false;
  return true;
}

}  // namespace

bool SensorVerdictsGoTogether(const std::vector<const SensorVerdictChange*>& changes) {
  for (const SensorVerdictChange* c : changes)
    if (!IsPlainRaiseOrClear(*c)) return false;
  return EachSensorOnce(changes);
}

int ApplySensorVerdicts(CDBU* db, const std::vector<const SensorVerdictChange*>& changes) {
  if (!db) return -1;
  // A sensor named twice: its changes one after another, in order.
  const bool distinct = EachSensorOnce(changes);
  // Plain raises and clears together: each closes the sensor's open
  // incidents (at its time), and a raise then inserts its new one.
  std::map<int64_t, std::vector<int64_t>> closing;  // time -> dpids
  std::vector<SensorAlertRaise> raises;
  for (const SensorVerdictChange* c : changes) {
    if (!distinct || !IsPlainRaiseOrClear(*c)) {
      if (ApplySensorVerdict(db, c->previous, c->did, c->dpid, c->next, c->reading, c->now, c->suppressing, c->reason,
                             c->explanation) < 0)
        return -1;
      continue;
    }
    closing[c->now].push_back(c->dpid);
    if (StatusTransitionKind(c->previous, c->next) == 1)
      raises.push_back(SensorAlertRaise{c->did, c->dpid, c->next, c->reading,
                                        IncidentMessageOf(c->next, c->reading, c->reason, c->explanation), c->now});
  }
  for (const auto& [at, dpids] : closing)
    if (CloseSensorAlertsOf(db, dpids, at) < 0) return -1;
  return InsertSensorAlerts(db, raises);
}

int UpdateAlertValue(CDBU* db, const std::string& reading, int64_t dpid, const std::string& message) {
  if (!db || message.empty()) return -1;
  CDBUBindList b;
  AddText(&b, Cut(reading));
  AddText(&b, message);
  b.AddInt64(dpid);
  return db->UpdatePrepared(
             "UPDATE nrvn_s_alert SET triggered_value=?, message=? WHERE dpid=? AND state IN ('active','acknowledged') "
             "AND (message IS NULL OR message NOT LIKE 'error: %')",
             -1, &b) < 0
             ? -1
             : 0;
}
