// Reminders of unacknowledged incidents and their one escalation. The
// active incidents are read in one query per pass, and their latest notices
// on every channel from the roll-up of the log: as one range of aids when
// the incidents lie close together, else by lists of aids. Once the pass
// hands an incident to a channel, that incident's log is read again pair by
// pair, so that what it just logged counts.
#include <algorithm>
#include <cstdint>
#include <map>
#include <utility>
#include <vector>

#include "alerts/incidents/severity_words.h"
#include "alerts/labels/incident_sensor_label.h"
#include "alerts/maintenance/maintenance_windows.h"
#include "alerts/incidents/incident_texts.h"
#include "alerts/notify/channel_handoff.h"
#include "alerts/notify/notification_log.h"
#include "alerts/notify/passes/notification_passes.h"
#include "alerts/notify/notification_rules.h"
#include "alerts/notify/notification_texts.h"
#include "storage/dbu/dbu.h"
#include "storage/dbu/dbu_bind.h"
#include "web/format/time_text.h"
#include "web/format/value_format.h"

namespace {

struct ReminderRule {
  int64_t ncid = 0;
  std::string min_severity, device_filter, schedule;
  int64_t repeat_min = 0, escalate_after = 0, escalate_ncid = 0, src_mask = 1;
  // Read from the texts once per pass.
  SensorAlertMatcher matcher;
  bool schedule_allows = true;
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

// What deciding whether a reminder is due needs of an incident: its
// severity as a rank, and where its latest notices start in the pass's list
// of them and how many there are (one per channel that told of it).
struct DueCandidate {
  int64_t aid = 0, did = 0, raised_at = 0, dpid = 0;
  int rank = 0;
  uint32_t first = 0, count = 0;
};

// The latest notice logged for an incident on a channel.
struct LastNotice {
  int64_t aid = 0, ncid = 0, at = 0;
};

struct Candidates {
  std::vector<DueCandidate> list;
  std::vector<LastNotice> notices;
};

int CollectCandidate(void* user, void* row, const unsigned long* lengths, int columns) {
  if (columns < 5) return 0;
  DueCandidate c;
  c.aid = CDBU::ColumnInt64(row, 0);
  c.did = CDBU::ColumnInt64(row, 1);
  c.rank = SeverityRank(CDBU::ColumnText(row, lengths, 2));
  c.raised_at = CDBU::ColumnInt64(row, 3);
  c.dpid = CDBU::ColumnInt64(row, 4);
  static_cast<std::vector<DueCandidate>*>(user)->push_back(c);
  return 0;
}

void ClearCandidates(void* user) { static_cast<std::vector<DueCandidate>*>(user)->clear(); }

int CollectNotice(void* user, void* row, const unsigned long*, int columns) {
  if (columns < 3) return 0;
  static_cast<std::vector<LastNotice>*>(user)->push_back(
      {CDBU::ColumnInt64(row, 0), CDBU::ColumnInt64(row, 1), CDBU::ColumnInt64(row, 2)});
  return 0;
}

void ClearNotices(void* user) { static_cast<std::vector<LastNotice>*>(user)->clear(); }

// Incidents whose aids span no more than this many aids per incident (and a
// few) have their latest notices read as one range of the roll-up: the rows
// of other incidents in it cost less than a look-up per incident.
constexpr int64_t kRangeAidsPerIncident = 2;
constexpr int64_t kRangeSlack = 64;
constexpr size_t kAidsPerList = 500;

// The latest notices of the incidents (in aid order) from the roll-up the
// log's writer keeps: one range read when their aids lie close together,
// else lists of aids. Each incident gets its notices' place; false when they
// could not be read.
bool ReadCandidateNotices(CDBU* db, Candidates* c) {
  std::vector<LastNotice>& notices = c->notices;
  notices.clear();
  if (c->list.empty()) return true;
  const int64_t low = c->list.front().aid, high = c->list.back().aid;
  const int64_t n = static_cast<int64_t>(c->list.size());
  if (high - low < kRangeAidsPerIncident * n + kRangeSlack) {
    static const char kRange[] = "SELECT aid, ncid, last_at FROM nrvn_s_notification_last WHERE aid >= ? AND aid <= ?";
    CDBUBindList values;
    values.AddInt64(low);
    values.AddInt64(high);
    if (CDBU::SelectBoundWithRetry(db, kRange, sizeof kRange - 1, &values, CollectNotice, &notices, ClearNotices) < 0)
      return false;
  } else {
    for (size_t from = 0; from < c->list.size(); from += kAidsPerList) {
      std::string sql = "SELECT aid, ncid, last_at FROM nrvn_s_notification_last WHERE aid IN (";
      for (size_t i = from; i < c->list.size() && i < from + kAidsPerList; ++i)
        sql += (i == from ? "" : ",") + std::to_string(static_cast<long long>(c->list[i].aid));
      sql += ")";
      std::vector<LastNotice> part;
      if (CDBU::SelectWithRetry(db, sql.c_str(), -1, CollectNotice, &part, ClearNotices) < 0) return false;
      notices.insert(notices.end(), part.begin(), part.end());
    }
  }
  const auto byAid = [](const LastNotice& a, const LastNotice& b) { return a.aid < b.aid; };
  if (!std::is_sorted(notices.begin(), notices.end(), byAid)) std::sort(notices.begin(), notices.end(), byAid);
  size_t i = 0;
  for (DueCandidate& a : c->list) {
    while (i < notices.size() && notices[i].aid < a.aid) ++i;
    a.first = static_cast<uint32_t>(i);
    while (i < notices.size() && notices[i].aid == a.aid) ++i;
    a.count = static_cast<uint32_t>(i - a.first);
  }
  return true;
}

// The latest notice of an incident on a channel by the pass's list; 0 when
// that channel never told of it.
int64_t ListedLast(const Candidates& c, const DueCandidate& a, int64_t ncid) {
  for (uint32_t i = a.first; i < a.first + a.count; ++i)
    if (c.notices[i].ncid == ncid) return c.notices[i].at;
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
  (*static_cast<std::map<int64_t, ActiveAlertRow>*>(user))[a.aid] = a;
  return 0;
}

void ClearRules(void* user) { static_cast<std::vector<ReminderRule>*>(user)->clear(); }
void ClearActive(void* user) { static_cast<std::map<int64_t, ActiveAlertRow>*>(user)->clear(); }

bool RuleTakes(const ReminderRule& r, const DueCandidate& a) {
  const int64_t bit = a.dpid != 0 ? 1 : 2;
  return (r.src_mask & bit) != 0 && r.matcher.Matches(a.rank, a.did) && r.schedule_allows;
}

int64_t CountOrMinus(CDBU* db, const std::string& sql) {
  int64_t n = -1;
  return CDBU::SelectFirstInt64(db, sql, &n) < 0 ? -1 : n;
}

// Every active, unheld incident with what the due test needs, in aid order,
// with its latest notice on every channel when grouped (the roll-up filled
// from the log first when this database has not had it yet). *grouped is
// false when the notices could not be read: the pass then reads the log pair
// by pair. False when the incidents could not be read.
bool ReadCandidates(CDBU* db, Candidates* out, bool* grouped) {
  static const char kIncidents[] =
      "SELECT a.aid, a.did, a.severity, a.raised_at, a.dpid FROM nrvn_s_alert a WHERE a.state='active' AND "
      "COALESCE(a.held_at,0) = 0";
  *grouped = false;
  if (CDBU::SelectWithRetry(db, kIncidents, -1, CollectCandidate, &out->list, ClearCandidates) < 0) return false;
  if (out->list.empty()) return true;
  const auto byAid = [](const DueCandidate& a, const DueCandidate& b) { return a.aid < b.aid; };
  if (!std::is_sorted(out->list.begin(), out->list.end(), byAid)) std::sort(out->list.begin(), out->list.end(), byAid);
  std::string filled;
  const int found = CDBU::SelectFirstText(db, "SELECT v FROM nrvn_s_appstate WHERE k='notify_last_filled'", &filled);
  *grouped = (found > 0 || (found == 0 && FillLastNoticesOnce(db) >= 0)) && ReadCandidateNotices(db, out);
  return true;
}

// The latest notice of one pair read on its own; -1 when unreadable.
int64_t ReadLastNotice(CDBU* db, int64_t aid, int64_t ncid) {
  int64_t last = 0;
  const std::string sql = "SELECT COALESCE(MAX(sent_at),0) FROM nrvn_s_notification_log WHERE aid=" +
                          std::to_string(aid) + " AND ncid=" + std::to_string(ncid);
  return CDBU::SelectFirstInt64(db, sql, &last) < 0 ? -1 : last;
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
  for (ReminderRule& r : rules) {
    r.matcher = MakeSensorAlertMatcher(r.min_severity, r.device_filter);
    r.schedule_allows = ScheduleAllows(r.schedule, now);
  }
  // Every active incident in aid order, with only what the due test needs;
  // the texts' columns are read for the incidents with a reminder due (and
  // only those whose device and sensor still exist).
  std::vector<int64_t> held;
  bool everyDevice = false;
  if (DevicesInMaintenance(db, &held, now, &everyDevice) < 0 || everyDevice) return 0;
  std::sort(held.begin(), held.end());
  Candidates candidates;
  bool grouped = false;
  if (!ReadCandidates(db, &candidates, &grouped) || candidates.list.empty()) return 0;
  // Until an incident is handed to a channel, its due test reads the grouped
  // notices only: an incident none of whose rules is due by them is passed.
  std::vector<const DueCandidate*> due;
  for (const DueCandidate& a : candidates.list) {
    if (a.did > 0 && std::binary_search(held.begin(), held.end(), a.did)) continue;
    bool any = !grouped;
    for (size_t i = 0; i < rules.size() && !any; ++i)
      any = RuleTakes(rules[i], a) &&
            now - std::max(ListedLast(candidates, a, rules[i].ncid), a.raised_at) >= rules[i].repeat_min * 60;
    if (any) due.push_back(&a);
  }
  if (due.empty()) return 0;
  const std::string incidents =
      std::string("SELECT a.aid, a.did, a.severity, COALESCE(a.triggered_value,''), a.raised_at, "
                  "COALESCE(d.primary_address, NULLIF(a.source_label,''), 'unknown source'), COALESCE(pd.code, "
                  "a.triggered_value, ''), a.dpid, COALESCE(pd.unit,''), COALESCE(a.message,''), ") +
      IncidentSensorColumnsSql() + " FROM nrvn_s_alert a LEFT JOIN nrvn_s_device d ON d.did=a.did " +
      IncidentSensorJoinsSql() + " WHERE a.aid IN (";
  std::map<int64_t, ActiveAlertRow> rows;
  constexpr size_t kIdsPerRead = 500;
  for (size_t from = 0; from < due.size(); from += kIdsPerRead) {
    std::string sql = incidents;
    for (size_t i = from; i < due.size() && i < from + kIdsPerRead; ++i)
      sql += (i == from ? "" : ",") + std::to_string(static_cast<long long>(due[i]->aid));
    sql += ") AND a.state='active' AND COALESCE(a.held_at,0) = 0 AND (a.dpid=0 OR (dp.dpid IS NOT NULL AND d.did IS "
           "NOT NULL))";
    std::map<int64_t, ActiveAlertRow> part;
    if (CDBU::SelectWithRetry(db, sql.c_str(), -1, CollectActive, &part, ClearActive) < 0) return 0;
    rows.insert(part.begin(), part.end());
  }
  int count = 0;
  for (const DueCandidate* c : due) {
    const auto found = rows.find(c->aid);
    if (found == rows.end()) continue;
    const ActiveAlertRow& a = found->second;
    // Once this incident was handed to a channel in this pass, its log has
    // changed: read it pair by pair from then on.
    bool handed = !grouped;
    for (const ReminderRule& r : rules) {
      if (!RuleTakes(r, *c)) continue;
      const std::string pair = " WHERE aid=" + std::to_string(a.aid) + " AND ncid=";
      const int64_t last = handed ? ReadLastNotice(db, a.aid, r.ncid) : ListedLast(candidates, *c, r.ncid);
      if (last < 0) continue;
      if (now - std::max(last, a.raised_at) < r.repeat_min * 60) continue;
      // An event incident's code and value are its sender's application and
      // message id: every field is one line, so none forges a header or a line.
      const std::string reason = IncidentFailureReason(a.severity, a.dpid, a.message);
      const std::string severity = SingleLineText(SeverityWithFailureNote(a.severity, reason));
      // An event incident keeps its key where a reading goes: it is named
      // as the console names it, and its message says what happened.
      const bool keyed = IncidentValueIsKey(a.value);
      const std::string named = keyed && a.code == a.value ? IncidentKeyText(a.code) : a.code;
      const std::string label = SingleLineText(
          a.sensor.dpid > 0 ? SensorLabelWithPlace(a.code, a.sensor.primary_dpid, a.sensor.instance_count,
                                                   IncidentSensorPlaceText(a.sensor))
                            : named);
      const std::string code = SingleLineText(named);
      const std::string device = SingleLineText(a.device);
      const std::string subject = SingleLineText("[Norvane] still active: " + severity + " " + label + " on " + device);
      std::string body = "Alert is still active and unacknowledged.\nDevice:    " + device + "\nParameter: " + code +
                         "\nSeverity:  " + severity + "\n" +
                         (keyed ? "Alert:     " + SingleLineText(IncidentFiredText(a.value, a.message, a.unit))
                                : "Value:     " +
                                      SingleLineText(a.unit.empty() ? a.value : FormatValueText(a.value, a.unit))) +
                         "\nRaised:    " + LocalTimeText(a.raised_at) + "\n";
      if (!reason.empty()) body += "Reason:    " + reason + "\n";
      if (label != code) body += "Sensor:    " + label + "\n";
      body += "Acknowledge the alert (or its ticket) to stop these reminders.";
      handed = true;
      if (QueueChannelNotification(db, subject, a.aid, r.ncid, now, body, "repeat", send, queue) > 0) ++count;
      if (r.escalate_ncid <= 0 || r.escalate_after <= 0 || r.escalate_ncid == r.ncid) continue;
      const int64_t n = CountOrMinus(db, "SELECT COUNT(*) FROM nrvn_s_notification_log" + pair + std::to_string(r.ncid));
      const int64_t e = CountOrMinus(db, "SELECT COUNT(*) FROM nrvn_s_notification_log" + pair +
                                             std::to_string(r.escalate_ncid) + " AND ndetail LIKE 'escalated%'");
      if (n < 0 || e < 0) continue;
      if (n >= r.escalate_after + 1 && e == 0) {
        const std::string escSubject =
            SingleLineText("[Norvane] ESCALATION: " + severity + " " + label + " on " + device);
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
