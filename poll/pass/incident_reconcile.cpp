// The start-up check of sensor statuses against their incidents.
#include "poll/pass/incident_reconcile.h"

#include <algorithm>
#include <vector>

#include "alerts/incidents/incident_store.h"
#include "alerts/maintenance/maintenance_windows.h"
#include "alerts/notify/passes/sensor_change_handoff.h"
#include "alerts/verdicts/sensor_verdicts.h"
#include "poll/pass/sensor_names.h"
#include "storage/dbu/dbu.h"
#include "storage/dbu/dbu_bind.h"
#include "storage/dbu/dbu_transaction.h"
#include "storage/dbu/dbu_transaction_retry.h"

const char kReconcileClearedNote[] =
    "Cleared when the service started: the sensor's stored status is ok, and this incident had stayed open because "
    "the service stopped before it could store the clear.";
std::string ReconcileRaisedNote(const std::string& status) {
  return "Raised when the service started: the sensor's stored status is " + status +
         ", but it had no open incident because the service stopped before it could store one.";
}
const char kReconcileRaisedReason[] =
    "the sensor was already in this state when the service started, but its incident had not been stored before the "
    "service stopped";

namespace {

constexpr char kNoteAuthor[] = "Norvane";

// A sensor the check fixes: its stored status and what its notification
// names; for one whose status is ok its open incidents (the newest one's
// severity), for one in a problem state whether it has a suppressed one.
struct ReconcileSensor {
  int64_t dpid = 0;
  int64_t did = 0;
  int64_t pid = 0;
  std::string status;
  std::string value;
  std::string address;
  std::string code;
  std::string unit;
  int64_t vantage = 0;
  int64_t primary = 0;
  std::vector<int64_t> aids;
  std::string severity;
  bool suppressed = false;
};

// The sensor columns both reads begin with.
const char kSensorColumns[] =
    "dp.dpid, dp.did, dp.pid, COALESCE(dp.last_status,''), COALESCE(dp.last_value,''), "
    "COALESCE(d.primary_address,''), COALESCE(pd.code,''), COALESCE(pd.unit,''), COALESCE(dp.vantage_pbid,0), "
    "COALESCE(dp.primary_dpid,0)";
constexpr int kSensorColumnCount = 10;
const char kSensorTables[] =
    " FROM nrvn_s_device_parameter dp JOIN nrvn_s_device d ON d.did = dp.did JOIN nrvn_s_parameter_def pd ON pd.pid "
    "= dp.pid";

ReconcileSensor SensorOf(void* row, const unsigned long* lengths) {
  ReconcileSensor s;
  s.dpid = CDBU::ColumnInt64(row, 0);
  s.did = CDBU::ColumnInt64(row, 1);
  s.pid = CDBU::ColumnInt64(row, 2);
  s.status = CDBU::ColumnText(row, lengths, 3);
  s.value = CDBU::ColumnText(row, lengths, 4);
  s.address = CDBU::ColumnText(row, lengths, 5);
  s.code = CDBU::ColumnText(row, lengths, 6);
  s.unit = CDBU::ColumnText(row, lengths, 7);
  s.vantage = CDBU::ColumnInt64(row, 8);
  s.primary = CDBU::ColumnInt64(row, 9);
  return s;
}

// Rows ordered by sensor, then incident, oldest first.
int TakeOpen(void* user, void* row, const unsigned long* lengths, int columns) {
  if (columns < kSensorColumnCount + 2) return 0;
  auto* list = static_cast<std::vector<ReconcileSensor>*>(user);
  const int64_t dpid = CDBU::ColumnInt64(row, 0);
  if (list->empty() || list->back().dpid != dpid) list->push_back(SensorOf(row, lengths));
  list->back().aids.push_back(CDBU::ColumnInt64(row, kSensorColumnCount));
  list->back().severity = CDBU::ColumnText(row, lengths, kSensorColumnCount + 1);
  return 0;
}

int TakeMissing(void* user, void* row, const unsigned long* lengths, int columns) {
  if (columns < kSensorColumnCount + 1) return 0;
  ReconcileSensor s = SensorOf(row, lengths);
  s.suppressed = CDBU::ColumnInt64(row, kSensorColumnCount) > 0;
  static_cast<std::vector<ReconcileSensor>*>(user)->push_back(std::move(s));
  return 0;
}

void ResetSensors(void* user) { static_cast<std::vector<ReconcileSensor>*>(user)->clear(); }

int NoteOn(CDBU* db, CDBUTransaction& tx, int64_t aid, const std::string& body, int64_t now) {
  int64_t rows = 0;
  return tx.NoteResult(AddAlertComment(db, kNoteAuthor, aid, body, now, &rows, kNoteKindSystem), "writing the note");
}

}  // namespace

int ReconcileSensorIncidents(CDBU* db, int64_t now, ChannelSendFn send, DeliveryQueue* queue,
                             IncidentReconcileCounts* counts, std::string* error) {
  IncidentReconcileCounts local;
  IncidentReconcileCounts& c = counts ? *counts : local;
  c = IncidentReconcileCounts();
  if (error) error->clear();
  if (!db) {
    if (error) *error = "no database connection";
    return -1;
  }
  const auto failed = [&](const char* what) {
    if (error) {
      const char* text = db->LastErrorText();
      *error = std::string(what) + " could not be read (" + (text && *text ? text : "no error text") + ")";
    }
    return -1;
  };
  // The enabled sensors of monitored devices whose status is ok (or none)
  // with open incidents that are not held.
  std::vector<ReconcileSensor> open;
  const std::string openSql =
      std::string("SELECT ") + kSensorColumns + ", a.aid, a.severity" + kSensorTables +
      " JOIN nrvn_s_alert a ON a.dpid = dp.dpid WHERE dp.enabled = 1 AND d.is_monitored = 1 AND "
      "COALESCE(dp.last_status,'') IN ('ok','') AND a.state IN ('active','acknowledged') AND COALESCE(a.held_at,0) = "
      "0 ORDER BY dp.dpid, a.aid";
  if (CDBU::SelectWithRetry(db, openSql.c_str(), static_cast<int32_t>(openSql.size()), TakeOpen, &open,
                            ResetSensors) < 0)
    return failed("the open incidents of sensors whose status is ok");
  // Those in a problem state without an open incident, unless an operator
  // cleared their latest incident by hand.
  std::vector<ReconcileSensor> missing;
  const std::string missingSql =
      std::string("SELECT ") + kSensorColumns +
      ", (SELECT COUNT(*) FROM nrvn_s_alert s WHERE s.dpid = dp.dpid AND s.state = 'suppressed')" + kSensorTables +
      " WHERE dp.enabled = 1 AND d.is_monitored = 1 AND dp.last_status IN ('warning','error','critical','info') AND "
      "NOT EXISTS (SELECT 1 FROM nrvn_s_alert a WHERE a.dpid = dp.dpid AND a.state IN ('active','acknowledged')) AND "
      "NOT EXISTS (SELECT 1 FROM nrvn_s_alert h WHERE h.dpid = dp.dpid AND COALESCE(h.cleared_by,0) > 0 AND h.aid = "
      "(SELECT MAX(m.aid) FROM nrvn_s_alert m WHERE m.dpid = dp.dpid)) ORDER BY dp.dpid";
  if (CDBU::SelectWithRetry(db, missingSql.c_str(), static_cast<int32_t>(missingSql.size()), TakeMissing, &missing,
                            ResetSensors) < 0)
    return failed("the sensors in a problem state without an open incident");
  if (open.empty() && missing.empty()) return 0;
  std::vector<int64_t> resting;
  bool everyDevice = false;
  if (DevicesInMaintenance(db, &resting, now, &everyDevice) < 0) return failed("the maintenance windows");
  const auto inMaintenance = [&](int64_t did) {
    return everyDevice || std::find(resting.begin(), resting.end(), did) != resting.end();
  };
  SensorLabelCache labels;
  const auto label = [&](const ReconcileSensor& s) {
    const SensorRef ref{&labels, s.dpid, s.did, s.pid, s.vantage, s.primary, s.code};
    return SensorPlaceLabel(ref, db);
  };

  // A fix to be notified owes its hand-off in its own transaction (a kill
  // before the hand-off leaves it for the next cycle).
  std::vector<std::pair<int64_t, SensorChangeNotice>> owed;
  const auto owe = [&](CDBUTransaction& tx, const ReconcileSensor& s, const std::string& previous,
                       const std::string& next, const std::string& reason) {
    SensorChangeNotice n;
    n.did = s.did;
    n.dpid = s.dpid;
    n.previous = previous;
    n.next = next;
    n.address = s.address;
    n.code = s.code;
    n.reading = s.value;
    n.unit = s.unit;
    n.reason = reason;
    n.label = label(s);
    n.changed_at = now;
    int64_t hoid = 0;
    if (tx.NoteResult(RecordSensorChangeHandoff(db, n, &hoid), "keeping the fix's notification owed") < 0) return -1;
    owed.emplace_back(hoid, std::move(n));
    return 0;
  };

  for (const ReconcileSensor& o : open) {
    TransactionRunOutcome run;
    const int rc = RunTransactionWithRetry(
        db,
        [&](CDBUTransaction& tx) {
          owed.clear();
          if (tx.NoteResult(ClearDpidAlerts(db, o.dpid, now), "clearing the open incidents") < 0) return -1;
          for (int64_t aid : o.aids)
            if (NoteOn(db, tx, aid, kReconcileClearedNote, now) < 0) return -1;
          // As the pass: a device in maintenance is cleared silently.
          if (send && !inMaintenance(o.did)) return owe(tx, o, o.severity, "ok", std::string());
          return 0;
        },
        &run);
    if (rc != 0) {
      ++c.failed;
      if (error && error->empty()) *error = run.failure + (run.detail.empty() ? "" : ": " + run.detail);
      continue;
    }
    ++c.cleared;
    HandOffSensorChanges(db, owed, send, queue);
  }

  for (const ReconcileSensor& m : missing) {
    // The pass judges a device in maintenance ok: no incident is due.
    if (inMaintenance(m.did)) continue;
    const std::string previous = m.suppressed ? "suppressed" : "ok";
    TransactionRunOutcome run;
    const int rc = RunTransactionWithRetry(
        db,
        [&](CDBUTransaction& tx) {
          owed.clear();
          const int applied = ApplySensorVerdict(db, previous, m.did, m.dpid, m.status, m.value, now, 0,
                                                 kReconcileRaisedReason, std::string());
          if (tx.NoteResult(applied, "raising the incident") < 0) return -1;
          int64_t aid = 0;
          if (tx.SelectFirstInt64("SELECT COALESCE(MAX(aid),0) FROM nrvn_s_alert WHERE dpid=" +
                                      std::to_string(m.dpid) + " AND state='active'",
                                  &aid, "reading the raised incident") < 0)
            return -1;
          if (aid <= 0) return tx.Fail("the raised incident was not found");
          if (NoteOn(db, tx, aid, ReconcileRaisedNote(m.status), now) < 0) return -1;
          return send ? owe(tx, m, previous, m.status, kReconcileRaisedReason) : 0;
        },
        &run);
    if (rc != 0) {
      ++c.failed;
      if (error && error->empty()) *error = run.failure + (run.detail.empty() ? "" : ": " + run.detail);
      continue;
    }
    ++c.raised;
    HandOffSensorChanges(db, owed, send, queue);
  }
  return 0;
}
