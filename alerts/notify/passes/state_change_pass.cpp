// Sensor state-change notifications.
#include "alerts/notify/passes/state_change_pass.h"

#include <algorithm>
#include <vector>

#include "alerts/notify/channel_handoff.h"
#include "alerts/notify/passes/notification_passes.h"
#include "alerts/notify/notification_rules.h"
#include "alerts/notify/notification_texts.h"
#include "storage/dbu/dbu.h"

namespace {

bool Alerting(const std::string& status) { return !status.empty() && status != "ok" && status != "suppressed"; }

struct nv_incident_row_t {
  bool found = false;
  int64_t aid = 0;
  std::string severity;
  std::string message;
};

int FirstIncident(void* user, void* row, const unsigned long* lengths, int columns) {
  auto* r = static_cast<nv_incident_row_t*>(user);
  if (r->found || columns < 3) return 0;
  r->found = true;
  r->aid = CDBU::ColumnInt64(row, 0);
  r->severity = CDBU::ColumnText(row, lengths, 1);
  r->message = CDBU::ColumnText(row, lengths, 2);
  return 0;
}

int CountRow(void* user, void*, const unsigned long*, int) {
  ++*static_cast<int*>(user);
  return 0;
}

}  // namespace

std::string SensorTransitionWord(const std::string& previous, const std::string& status) {
  if (status == "suppressed") return std::string();
  if (previous == "suppressed" && status == "ok") return std::string();
  const bool was = Alerting(previous), is = Alerting(status);
  if (was && !is) return "cleared";
  if (was && is) return previous != status ? "updated" : std::string();
  if (is) return "raised";
  return std::string();
}

int NotifyAlertChanges(CDBU* db, const std::string& previous, int64_t did, int64_t dpid, const std::string& status,
                       const std::string& address, const std::string& code, const std::string& message, int64_t now,
                       ChannelSendFn send, DeliveryQueue* queue, const std::string& unit, const std::string& reason,
                       const std::string& label, bool* failed) {
  if (!send || !db) return 0;
  const std::string word = SensorTransitionWord(previous, status);
  if (word.empty()) return 0;
  const bool cleared = word == "cleared";
  const std::string sql = "SELECT aid, severity, COALESCE(message,'') FROM nrvn_s_alert WHERE dpid=" +
                          std::to_string(dpid) + " AND state='" + (cleared ? "cleared" : "active") + "' ORDER BY " +
                          (cleared ? "cleared_at DESC, aid DESC" : "aid DESC");
  nv_incident_row_t incident;
  if (db->Select(sql.c_str(), -1, FirstIncident, &incident) < 0) {
    if (failed) *failed = true;
    return 0;
  }
  if (!incident.found) return 0;
  const std::string severity = cleared ? incident.severity : status;
  const std::string failure = cleared ? IncidentFailureReason(severity, dpid, incident.message)
                              : severity == "error" ? SingleLineText(reason)
                                                    : std::string();
  const int handed = NotifyAlertRules(db, severity, incident.aid, did, word, address, code, message, now, send, queue,
                                      unit, failure, label, failed);
  if (handed < 0 && failed) *failed = true;
  return handed;
}

int NotifyAlertRules(CDBU* db, const std::string& severity, int64_t aid, int64_t did, const std::string& transition,
                     const std::string& address, const std::string& code, const std::string& message, int64_t now,
                     ChannelSendFn send, DeliveryQueue* queue, const std::string& unit, const std::string& failure,
                     const std::string& label, bool* failed) {
  if (!db || !send) return -1;
  std::vector<NotificationRule> rules;
  if (ReadNotificationRules(db, &rules) < 0) return -1;
  std::vector<int64_t> channels;
  for (const NotificationRule& r : rules) {
    if ((r.src_mask & 1) == 0) continue;
    if (!RuleMatchesSensorAlert(severity, r.min_severity, did, r.device_filter)) continue;
    if (!ScheduleAllows(r.schedule, now)) continue;
    if (std::find(channels.begin(), channels.end(), r.ncid) == channels.end()) channels.push_back(r.ncid);
  }
  if (channels.empty()) return 0;
  const std::string subject = NotificationSubject(transition, severity, address, failure);
  const std::string body = NotificationBody(transition, severity, address, code, message, unit, failure, label);
  int count = 0;
  for (int64_t ncid : channels) {
    int rows = 0;
    const std::string sql =
        "SELECT ntype, nconfig FROM nrvn_s_notification_channel WHERE enabled=1 AND ncid=" + std::to_string(ncid);
    if (db->Select(sql.c_str(), -1, CountRow, &rows) < 0) {
      if (failed) *failed = true;
      continue;
    }
    if (rows == 0) continue;
    const int r = QueueChannelNotification(db, subject, aid, ncid, now, body, transition, send, queue);
    if (r > 0) count += r;
    if (r < 0 && failed) *failed = true;
  }
  return count;
}
