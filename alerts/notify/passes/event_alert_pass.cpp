// Event-alert notifications and device-down batches.
#include "alerts/notify/passes/event_alert_pass.h"

#include <algorithm>
#include <atomic>
#include <ctime>
#include <map>

#include "alerts/incidents/severity_words.h"
#include "alerts/maintenance/maintenance_windows.h"
#include "alerts/notify/channel_handoff.h"
#include "alerts/notify/delivery_hold.h"
#include "alerts/notify/console_base_url.h"
#include "alerts/notify/passes/notification_passes.h"
#include "service/log/log.h"
#include "storage/dbu/dbu.h"
#include "storage/dbu/dbu_bind.h"
#include "storage/dbu/dbu_transaction.h"
#include "storage/dbu/dbu_transaction_retry.h"

namespace {

constexpr int kDefaultCap = 20;
std::atomic<int64_t> g_maintenanceWarned{0};

int CollectPending(void* user, void* row, const unsigned long* lengths, int columns) {
  if (columns < 13) return 0;
  PendingEventAlert p;
  p.aid = CDBU::ColumnInt64(row, 0);
  p.did = CDBU::ColumnInt64(row, 1);
  p.severity = CDBU::ColumnText(row, lengths, 2);
  p.value = CDBU::ColumnText(row, lengths, 3);
  p.message = CDBU::ColumnText(row, lengths, 4);
  p.source_label = CDBU::ColumnText(row, lengths, 5);
  p.occurrences = CDBU::ColumnInt64(row, 6);
  p.address = CDBU::ColumnText(row, lengths, 7);
  p.raised_at = CDBU::ColumnInt64(row, 8);
  p.last_seen = CDBU::ColumnInt64(row, 9);
  p.ev_kind = static_cast<int>(CDBU::ColumnInt64(row, 10));
  p.ev_host = CDBU::ColumnText(row, lengths, 11);
  p.ev_source_ip = CDBU::ColumnText(row, lengths, 12);
  static_cast<std::vector<PendingEventAlert>*>(user)->push_back(p);
  return 0;
}

bool Contains(const std::vector<int64_t>& ids, int64_t id) { return std::find(ids.begin(), ids.end(), id) != ids.end(); }

std::atomic<int64_t> g_passWarned{0};

// Clears one pending flag (inside the pass's transaction: no retry of its
// own, the transaction's decides).
bool ClearPending(CDBU* db, int64_t aid) {
  CDBUBindList b;
  b.AddInt64(aid);
  return db->UpdatePrepared("UPDATE nrvn_s_alert SET notify_pending = 0 WHERE aid = ?", -1, &b) >= 0;
}

// Steps 5 and 6 of the pass (batches, then each row) inside its
// transaction: the number of flags cleared; *failed set when a hand-off or
// a clear failed (the transaction then keeps nothing of it).
int NotifyPendingRows(CDBU* db, const std::vector<PendingEventAlert>& rows, const std::vector<int64_t>& held,
                      bool everyDevice, bool rulesRead, const std::vector<NotificationRule>& rules, int64_t now,
                      ChannelSendFn send, DeliveryQueue* queue, bool* failed) {
  std::vector<int64_t> batchChannels;
  if (rulesRead) {
    std::map<int64_t, std::vector<size_t>> lists;  // ascending channel id
    for (size_t i = 0; i < rows.size() && !everyDevice; ++i) {
      const PendingEventAlert& p = rows[i];
      if (!IsDeviceDownEvent(p) || (p.did > 0 && Contains(held, p.did))) continue;
      for (int64_t ncid : EventAlertChannels(BuildEventNotifyFacts(p), rules, now)) lists[ncid].push_back(i);
    }
    for (const auto& [ncid, list] : lists) {
      if (list.size() < 2) continue;
      batchChannels.push_back(ncid);
      std::vector<EventNotifyFacts> facts;
      for (size_t i : list) facts.push_back(BuildEventNotifyFacts(rows[i]));
      if (QueueChannelNotification(db, DeviceDownBatchSubject(facts), rows[list.front()].aid, ncid, now,
                                   DeviceDownBatchBody(facts), "device-down-batch", send, queue) < 0) {
        *failed = true;
        return 0;
      }
    }
  }
  int cleared = 0;
  for (const PendingEventAlert& p : rows) {
    bool clear = false;
    if (everyDevice || (p.did > 0 && Contains(held, p.did))) {
      clear = true;
    } else if (rulesRead) {
      if (NotifyOneEventAlert(db, BuildEventNotifyFacts(p), p.aid, now, send, rules,
                              IsDeviceDownEvent(p) ? &batchChannels : nullptr, queue) < 0) {
        *failed = true;
        return 0;
      }
      clear = true;
    }
    if (!clear) continue;
    if (!ClearPending(db, p.aid)) {
      *failed = true;
      return 0;
    }
    ++cleared;
  }
  return cleared;
}

}  // namespace

bool IsDeviceDownEvent(const PendingEventAlert& row) {
  return row.ev_kind == 4 && row.value.compare(0, 19, "norvane:device.down") == 0 && row.value.size() >= 19;
}

EventNotifyFacts BuildEventNotifyFacts(const PendingEventAlert& row) {
  EventNotifyFacts f;
  f.severity = row.severity;
  f.syslog_level = SeverityToSyslogLevel(row.severity);
  f.ev_kind = row.ev_kind;
  const size_t colon = row.value.find(':');
  f.source = colon == std::string::npos ? row.value : row.value.substr(0, colon);
  f.kind = colon == std::string::npos ? std::string() : row.value.substr(colon + 1);
  f.device_address = row.address;
  f.host = row.ev_host;
  f.source_address = !row.ev_source_ip.empty() ? row.ev_source_ip
                     : row.address.empty()     ? row.source_label
                                               : std::string();
  f.message = row.message;
  f.did = row.did;
  f.occurrences = row.occurrences;
  f.raised_at = row.raised_at;
  f.last_seen = row.last_seen;
  f.console_base_url = ConsoleBaseUrl();
  return f;
}

std::vector<int64_t> EventAlertChannels(const EventNotifyFacts& f, const std::vector<NotificationRule>& rules,
                                        int64_t now) {
  std::vector<int64_t> out;
  for (const NotificationRule& r : rules) {
    if ((r.src_mask & 2) == 0) continue;
    if (!RuleMatchesEventAlert(f.severity, r.min_severity, f.did, r.device_filter, f.ev_kind, f.source, f.host,
                               f.source_address))
      continue;
    if (!ScheduleAllows(r.schedule, now)) continue;
    if (!Contains(out, r.ncid)) out.push_back(r.ncid);
  }
  return out;
}

int NotifyOneEventAlert(CDBU* db, const EventNotifyFacts& facts, int64_t aid, int64_t now, ChannelSendFn send,
                        const std::vector<NotificationRule>& rules, const std::vector<int64_t>* excluded,
                        DeliveryQueue* queue) {
  bool failed = false;
  int sum = 0;
  std::string subject, body;
  for (int64_t ncid : EventAlertChannels(facts, rules, now)) {
    if (excluded && Contains(*excluded, ncid)) continue;
    if (subject.empty()) {
      subject = EventNotificationSubject(facts);
      body = EventNotificationBody(facts);
    }
    const int r = QueueChannelNotification(db, subject, aid, ncid, now, body, "event", send, queue);
    if (r < 0)
      failed = true;
    else
      sum += r;
  }
  return failed ? -1 : sum;
}

int NotifyEventAlerts(CDBU* db, ChannelSendFn send, int64_t now, int32_t cap, DeliveryQueue* queue) {
  if (!db || !send) return -1;
  if (cap <= 0) cap = kDefaultCap;
  const std::string sql =
      "SELECT " + CDBU::TopClause(db, cap) +
      "a.aid, a.did, a.severity, COALESCE(a.triggered_value,''), COALESCE(a.message,''), "
      "COALESCE(a.source_label,''), COALESCE(a.occurrences,1), COALESCE(d.primary_address,''), a.raised_at, "
      "COALESCE(a.last_seen, a.raised_at), COALESCE(a.ev_kind,-1), COALESCE(a.ev_host,''), COALESCE(a.ev_source_ip,'') "
      "FROM nrvn_s_alert a LEFT JOIN nrvn_s_device d ON d.did = a.did WHERE a.dpid = 0 AND a.state = 'active' AND "
      "COALESCE(a.notify_pending, 0) = 1 ORDER BY (CASE a.severity WHEN 'critical' THEN 40 WHEN 'error' THEN 40 WHEN "
      "'warning' THEN 30 WHEN 'info' THEN 10 ELSE 0 END) DESC, COALESCE(a.last_seen, a.raised_at) DESC, a.aid" +
      CDBU::LimitClause(db, cap);
  std::vector<PendingEventAlert> rows;
  if (db->Select(sql.c_str(), -1, CollectPending, &rows) < 0) return -1;
  // Nothing pending: no batch, no row and no storm to tell.
  if (rows.empty()) return 0;
  std::vector<int64_t> held;
  bool everyDevice = false;
  if (DevicesInMaintenance(db, &held, now, &everyDevice) < 0) {
    const int64_t wall = static_cast<int64_t>(time(nullptr));
    int64_t stamp = g_maintenanceWarned.load();
    if (wall >= stamp + 60 && g_maintenanceWarned.compare_exchange_strong(stamp, wall))
      LogPrintf("[db] event notifications: the maintenance windows could not be read -- %d pending event(s) held for "
                "the next pass\n",
                static_cast<int>(rows.size()));
    return 0;
  }
  std::vector<NotificationRule> rules;
  const bool rulesRead = ReadNotificationRules(db, &rules) == 0;
  // Every hand-off of the pass and the flags it clears are stored together
  // and the deliveries start once they are: a kill in between leaves the
  // incidents pending and nothing queued, so they are notified once.
  CDeliveryHold hold;
  int result = 0;
  std::string serverText;
  TransactionRunOutcome run;
  const int rc = RunTransactionWithRetry(
      db,
      [&](CDBUTransaction& tx) {
        hold.Clear();
        bool failed = false;
        const auto fail = [&](const char* what) {
          const char* text = db->LastErrorText();
          serverText = text && *text ? text : "no error text";
          return tx.Fail(what);
        };
        const int cleared =
            NotifyPendingRows(db, rows, held, everyDevice, rulesRead, rules, now, send, queue, &failed);
        if (failed || hold.Failed()) return fail("the event notifications could not be stored");
        const int storm = EventStormSummary(db, send, now, everyDevice, queue, &failed);
        if (failed || hold.Failed()) return fail("the event storm summary could not be stored");
        result = cleared + storm;
        return 0;
      },
      &run);
  if (rc != 0) {
    const int64_t wall = static_cast<int64_t>(time(nullptr));
    int64_t stamp = g_passWarned.load();
    if (wall >= stamp + 60 && g_passWarned.compare_exchange_strong(stamp, wall)) {
      const std::string detail = run.detail.empty() ? serverText : run.detail;
      const std::string why = detail.empty() ? run.failure : run.failure + ": " + detail;
      LogPrintf("[db] event notifications: %d pending event(s) not notified (%s) -- they stay pending for the next "
                "pass\n",
                static_cast<int>(rows.size()), why.c_str());
    }
    return 0;
  }
  hold.Release();
  return result;
}
