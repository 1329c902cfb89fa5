// Reminders of unacknowledged incidents and their one escalation.
#include <algorithm>
#include <vector>

#include "alerts/labels/incident_sensor_label.h"
#include "alerts/maintenance/maintenance_windows.h"
#include "alerts/notify/channel_handoff.h"
#include "alerts/notify/passes/notification_passes.h"
#include "alerts/notify/notification_rules.h"
#include "alerts/notify/notification_texts.h"
#include "storage/dbu/dbu.h"
#include "web/format/value_format.h"

namespace {

struct ReminderRule {
  int64_t ncid = 0;
  std::string min_severity, device_filter, schedule;
  int64_t repeat_min = 0, escalate_after = 0, escalate_ncid = 0, src_mask = 1;
};

struct ActiveAlertRow {
  int64_t aid = 0, did = 0, dpid = 0, raised_at = 0;
  std::string severity, value, device, code, unit, message;
  nv_incident_sensor_t sensor;
};

int CollectReminderRule(void* user, void* row, const unsigned long* lengths, int columns) {
  if (columns < 8) return 0;
  ReminderRule r;
  r.ncid = CDBU::ColumnInt64(row, 0);
  r.min_severity = CDBU::ColumnText(row, lengths, 1);
  r.device_filter = CDBU::ColumnText(row, lengths, 2);
  r.repeat_min = CDBU::ColumnInt64(row, 3);
  r.escalate_after = CDBU::ColumnInt64(row, 4);
  r.escalate_ncid = CDBU::ColumnInt64(row, 5);
  r.schedule = CDBU::ColumnText(row, lengths, 6);
  r.src_mask = CDBU::ColumnInt64(row, 7);
  if (r.src_mask == 0) r.src_mask = 1;
  static_cast<std::vector<ReminderRule>*>(user)->push_back(r);
  return 0;
}

int CollectActive(void* user, void* row, const unsigned long* lengths, int columns) {
  if (columns < 18) return 0;
  ActiveAlertRow a;
  a.aid = CDBU::ColumnInt64(row, 0);
  a.did = CDBU::ColumnInt64(row, 1);
  a.severity = CDBU::ColumnText(row, lengths, 2);
  a.value = CDBU::ColumnText(row, lengths, 3);
  a.raised_at = CDBU::ColumnInt64(row, 4);
  a.device = CDBU::ColumnText(row, lengths, 5);
  a.code = CDBU::ColumnText(row, lengths, 6);
  a.dpid = CDBU::ColumnInt64(row, 7);
  a.unit = CDBU::ColumnText(row, lengths, 8);
  a.message = CDBU::ColumnText(row, lengths, 9);
  ReadIncidentSensor(row, lengths, 10, &a.sensor);
  static_cast<std::vector<ActiveAlertRow>*>(user)->push_back(a);
  return 0;
}

void ClearRules(void* user) { static_cast<std::vector<ReminderRule>*>(user)->clear(); }
void ClearActive(void* user) { static_cast<std::vector<ActiveAlertRow>*>(user)->clear(); }

int64_t CountOrMinus(CDBU* db, const std::string& sql) {
  int64_t n = -1;
  return CDBU::SelectFirstInt64(db, sql, &n) < 0 ? -1 : n;
}

}  // namespace

int NotifyRepeatsAndEscalations(CDBU* db, ChannelSendFn send, int64_t now, DeliveryQueue* queue) {
  if (!db || !send) return 0;
  static const char kRules[] =
      "SELECT r.ncid, r.min_severity, COALESCE(r.device_filter,''), COALESCE(r.repeat_min,0), "
      "COALESCE(r.escalate_after,0), COALESCE(r.escalate_ncid,0), COALESCE(r.schedule,''), COALESCE(r.src_mask,1) "
      "FROM nrvn_s_notification_rule r JOIN nrvn_s_notification_channel c ON c.ncid=r.ncid AND c.enabled=1 WHERE "
      "r.enabled=1 AND COALESCE(r.repeat_min,0) > 0";
  std::vector<ReminderRule> rules;
  if (CDBU::SelectWithRetry(db, kRules, -1, CollectReminderRule, &rules, ClearRules) < 0 || rules.empty()) return 0;
  const std::string incidents =
      std::string("SELECT a.aid, a.did, a.severity, COALESCE(a.triggered_value,''), a.raised_at, "
                  "COALESCE(d.primary_address, NULLIF(a.source_label,''), 'unknown source'), COALESCE(pd.code, "
                  "a.triggered_value, ''), a.dpid, COALESCE(pd.unit,''), COALESCE(a.message,''), ") +
      IncidentSensorColumnsSql() + " FROM nrvn_s_alert a LEFT JOIN nrvn_s_device d ON d.did=a.did " +
      IncidentSensorJoinsSql() +
      " WHERE a.state='active' AND (a.dpid=0 OR (dp.dpid IS NOT NULL AND d.did IS NOT NULL)) AND "
      "COALESCE(a.held_at,0) = 0";
  std::vector<ActiveAlertRow> active;
  if (CDBU::SelectWithRetry(db, incidents.c_str(), -1, CollectActive, &active, ClearActive) < 0 || active.empty())
    return 0;
  std::vector<int64_t> held;
  bool everyDevice = false;
  if (DevicesInMaintenance(db, &held, now, &everyDevice) < 0 || everyDevice) return 0;
  int count = 0;
  for (const ActiveAlertRow& a : active) {
    if (a.did > 0 && std::find(held.begin(), held.end(), a.did) != held.end()) continue;
    const int64_t bit = a.dpid != 0 ? 1 : 2;
    for (const ReminderRule& r : rules) {
      if ((r.src_mask & bit) == 0) continue;
      if (!RuleMatchesSensorAlert(a.severity, r.min_severity, a.did, r.device_filter)) continue;
      if (!ScheduleAllows(r.schedule, now)) continue;
      const std::string pair = " WHERE aid=" + std::to_string(a.aid) + " AND ncid=";
      int64_t last = 0;
      if (CDBU::SelectFirstInt64(db,
                                 "SELECT COALESCE(MAX(sent_at),0) FROM nrvn_s_notification_log" + pair +
                                     std::to_string(r.ncid),
                                 &last) < 0)
        continue;
      if (now - std::max(last, a.raised_at) < r.repeat_min * 60) continue;
      const std::string reason = IncidentFailureReason(a.severity, a.dpid, a.message);
      const std::string severity = SeverityWithFailureNote(a.severity, reason);
      const std::string label =
          a.sensor.dpid > 0 ? SensorLabelWithPlace(a.code, a.sensor.primary_dpid, a.sensor.instance_count,
                                                   IncidentSensorPlaceText(a.sensor))
                            : a.code;
      const std::string device = SingleLineText(a.device);
      const std::string subject = "[Norvane] still active: " + severity + " " + label + " on " + device;
      std::string body = "Alert is still active and unacknowledged.\nDevice:    " + device + "\nParameter: " +
                         a.code + "\nSeverity:  " + severity + "\nValue:     " +
                         (a.unit.empty() ? a.value : FormatValueText(a.value, a.unit)) + "\nRaised:    " +
                         std::to_string(static_cast<long long>(a.raised_at)) + " (unix)\n";
      if (!reason.empty()) body += "Reason:    " + reason + "\n";
      if (label != a.code) body += "Sensor:    " + label + "\n";
      body += "Acknowledge the alert (or its ticket) to stop these reminders.";
      if (QueueChannelNotification(db, subject, a.aid, r.ncid, now, body, "repeat", send, queue) > 0) ++count;
      if (r.escalate_ncid <= 0 || r.escalate_after <= 0 || r.escalate_ncid == r.ncid) continue;
      const int64_t n = CountOrMinus(db, "SELECT COUNT(*) FROM nrvn_s_notification_log" + pair + std::to_string(r.ncid));
      const int64_t e = CountOrMinus(db, "SELECT COUNT(*) FROM nrvn_s_notification_log" + pair +
                                             std::to_string(r.escalate_ncid) + " AND ndetail LIKE 'escalated%'");
      if (n < 0 || e < 0) continue;
      if (n >= r.escalate_after + 1 && e == 0) {
        const std::string escSubject = "[Norvane] ESCALATION: " + severity + " " + label + " on " + device;
        const std::string escBody =
            "Escalated after " + std::to_string(static_cast<long long>(n)) + " unacknowledged notifications.\n" + body;
        if (QueueChannelNotification(db, escSubject, a.aid, r.escalate_ncid, now, escBody, "escalated", send, queue) >
            0)
          ++count;
      }
    }
  }
  return count;
}
