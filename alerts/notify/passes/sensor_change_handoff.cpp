// Owed hand-offs of sensor incident changes.
#include "alerts/notify/passes/sensor_change_handoff.h"

#include <map>

#include "alerts/notify/delivery_hold.h"
#include "alerts/notify/notification_outbox.h"
#include "alerts/notify/notification_rules.h"
#include "alerts/notify/passes/notification_passes.h"
#include "storage/dbu/dbu.h"
#include "storage/dbu/dbu_batch.h"
#include "storage/dbu/dbu_bind.h"
#include "storage/dbu/dbu_transaction.h"
#include "storage/dbu/dbu_transaction_retry.h"

namespace {

// The most owed changes one call reads.
constexpr int kOwedPerCall = 5000;

void BindText(CDBUBindList* b, const std::string& text) {
  b->AddText(text.c_str(), static_cast<int32_t>(text.size()));
}

using OwedChange = std::pair<int64_t, SensorChangeNotice>;

int TakeOwed(void* user, void* row, const unsigned long* lengths, int columns) {
  if (columns < 12) return 0;
  OwedChange c;
  c.first = CDBU::ColumnInt64(row, 0);
  SensorChangeNotice& n = c.second;
  n.did = CDBU::ColumnInt64(row, 1);
  n.dpid = CDBU::ColumnInt64(row, 2);
  n.previous = CDBU::ColumnText(row, lengths, 3);
  n.next = CDBU::ColumnText(row, lengths, 4);
  n.address = CDBU::ColumnText(row, lengths, 5);
  n.code = CDBU::ColumnText(row, lengths, 6);
  n.reading = CDBU::ColumnText(row, lengths, 7);
  n.unit = CDBU::ColumnText(row, lengths, 8);
  n.reason = CDBU::ColumnText(row, lengths, 9);
  n.label = CDBU::ColumnText(row, lengths, 10);
  n.changed_at = CDBU::ColumnInt64(row, 11);
  static_cast<std::vector<OwedChange>*>(user)->push_back(std::move(c));
  return 0;
}

void ClearOwed(void* user) { static_cast<std::vector<OwedChange>*>(user)->clear(); }

int RemoveOwed(CDBU* db, int64_t hoid) {
  CDBUBindList b;
  b.AddInt64(hoid);
  return db->UpdatePrepared("DELETE FROM nrvn_s_notification_handoff WHERE hoid=?", -1, &b) < 0 ? -1 : 0;
}

// The owed rows of the changes removed (on a database server many a
// statement). 0 or -1.
int RemoveOwedOf(CDBU* db, const OwedChange* first, size_t count) {
  const bool batched = DbuWritesInBatches(db);
  for (size_t at = 0, n = 0; at < count; at += n) {
    n = batched ? DbuBatchRows(count - at) : 1;
    if (n == 1) {
      if (RemoveOwed(db, first[at].first) < 0) return -1;
      continue;
    }
    CDBUBindList b;
    for (size_t i = at; i < at + n; ++i) b.AddInt64(first[i].first);
    const std::string sql = "DELETE FROM nrvn_s_notification_handoff WHERE hoid IN (" + DbuMarkers(n) + ")";
    if (db->UpdatePrepared(sql.c_str(), static_cast<int32_t>(sql.size()), &b) < 0) return -1;
  }
  return 0;
}

// The changes' hand-offs and the removal of their owed rows in one
// transaction; their deliveries start once it has committed. Without a rule
// for sensor incidents there is nothing to hand on: the owed rows only go.
// 0 or -1.
int HandOffTogether(CDBU* db, const OwedChange* first, size_t count, ChannelSendFn send, DeliveryQueue* queue) {
  CDeliveryHold hold;
  TransactionRunOutcome run;
  const int rc = RunTransactionWithRetry(
      db,
      [&](CDBUTransaction& tx) {
        hold.Clear();
        std::vector<NotificationRule> rules;
        if (tx.NoteResult(ReadNotificationRules(db, &rules), "reading the notification rules") < 0) return -1;
        bool sensorRules = false;
        for (const NotificationRule& r : rules) sensorRules = sensorRules || (r.src_mask & 1) != 0;
        for (size_t i = 0; i < count && sensorRules; ++i) {
          const SensorChangeNotice& n = first[i].second;
          bool failed = false;
          const int handed = NotifyAlertChanges(db, n.previous, n.did, n.dpid, n.next, n.address, n.code, n.reading,
                                                n.changed_at, send, queue, n.unit, n.reason, n.label, &failed);
          if (handed < 0 || failed || hold.Failed()) return tx.Fail("the change's notifications could not be handed on");
        }
        return tx.NoteResult(RemoveOwedOf(db, first, count), "ending the owed hand-offs");
      },
      &run);
  if (rc != 0) return -1;
  hold.Release();
  return 0;
}

constexpr char kInsertHead[] =
    "INSERT INTO nrvn_s_notification_handoff (did, dpid, prev_status, new_status, address, code, reading, unit, "
    "reason, label, changed_at) VALUES ";
constexpr char kInsertRow[] = "(?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?)";

void BindNotice(CDBUBindList* b, const SensorChangeNotice& n) {
  b->AddInt64(n.did);
  b->AddInt64(n.dpid);
  BindText(b, n.previous);
  BindText(b, n.next);
  BindText(b, n.address);
  BindText(b, n.code);
  BindText(b, n.reading);
  BindText(b, n.unit);
  BindText(b, n.reason);
  BindText(b, n.label);
  b->AddInt64(n.changed_at);
}

int TakeIdPair(void* user, void* row, const unsigned long*, int columns) {
  if (columns < 2) return 0;
  static_cast<std::vector<std::pair<int64_t, int64_t>>*>(user)->emplace_back(CDBU::ColumnInt64(row, 0),
                                                                            CDBU::ColumnInt64(row, 1));
  return 0;
}

}  // namespace

int RecordSensorChangeHandoffs(CDBU* db, const std::vector<const SensorChangeNotice*>& notices,
                               std::vector<int64_t>* hoids) {
  if (!db || !hoids) return -1;
  hoids->assign(notices.size(), 0);
  std::map<int64_t, size_t> indexOf;  // dpid -> notice
  for (size_t i = 0; i < notices.size(); ++i) indexOf.emplace(notices[i]->dpid, i);
  // Row by row on SQLite, for a single change, or when a sensor is named
  // twice (the ids are then read back one by one).
  if (!DbuWritesInBatches(db) || notices.size() < 2 || indexOf.size() != notices.size()) {
    for (size_t i = 0; i < notices.size(); ++i)
      if (RecordSensorChangeHandoff(db, *notices[i], &(*hoids)[i]) < 0) return -1;
    return 0;
  }
  // The ids this transaction adds lie above the highest it sees before; of
  // the rows read back above it, those of its sensors are its own, one a
  // sensor (rows other writers committed meanwhile name other sensors).
  int64_t before = 0;
  if (CDBU::SelectFirstInt64(db, "SELECT COALESCE(MAX(hoid),0) FROM nrvn_s_notification_handoff", &before) < 0)
    return -1;
  for (size_t at = 0, n = 0; at < notices.size(); at += n) {
    n = DbuBatchRows(notices.size() - at);
    std::string sql = kInsertHead;
    CDBUBindList b;
    for (size_t i = at; i < at + n; ++i) {
      if (i > at) sql += ", ";
      sql += kInsertRow;
      BindNotice(&b, *notices[i]);
    }
    if (db->UpdatePrepared(sql.c_str(), static_cast<int32_t>(sql.size()), &b) < 0) return -1;
  }
  std::vector<std::pair<int64_t, int64_t>> added;  // hoid, dpid
  CDBUBindList above;
  above.AddInt64(before);
  static const char kAdded[] = "SELECT hoid, dpid FROM nrvn_s_notification_handoff WHERE hoid > ?";
  if (db->SelectBound(kAdded, -1, &above, TakeIdPair, &added) < 0) return -1;
  size_t found = 0;
  for (const auto& [hoid, dpid] : added) {
    const auto it = indexOf.find(dpid);
    if (it == indexOf.end()) continue;  // not this transaction's
    if (hoid <= 0 || (*hoids)[it->second] != 0) return -1;  // a sensor's row twice: the ids are not known
    (*hoids)[it->second] = hoid;
    ++found;
  }
  return found == notices.size() ? 0 : -1;
}

int RecordSensorChangeHandoff(CDBU* db, const SensorChangeNotice& n, int64_t* hoid) {
  if (hoid) *hoid = 0;
  if (!db) return -1;
  static const std::string kInsert = std::string(kInsertHead) + kInsertRow;
  CDBUBindList b;
  BindNotice(&b, n);
  int64_t id = 0;
  if (db->InsertPrepared(kInsert.c_str(), static_cast<int32_t>(kInsert.size()), &b, &id) < 0 || id <= 0) return -1;
  if (hoid) *hoid = id;
  return 0;
}

int HandOffSensorChanges(CDBU* db, const std::vector<std::pair<int64_t, SensorChangeNotice>>& changes,
                         ChannelSendFn send, DeliveryQueue* queue) {
  if (changes.empty()) return 0;
  if (!db || !send) return static_cast<int>(changes.size());
  if (HandOffTogether(db, changes.data(), changes.size(), send, queue) == 0) return 0;
  if (changes.size() == 1) return 1;
  // One refused: the others go on their own, and it stays owed.
  int left = 0;
  for (const OwedChange& c : changes)
    if (HandOffTogether(db, &c, 1, send, queue) != 0) ++left;
  return left;
}

int HandOffOwedSensorChanges(CDBU* db, int64_t now, ChannelSendFn send, DeliveryQueue* queue,
                             OwedHandoffCounts* counts, std::string* error) {
  OwedHandoffCounts local;
  OwedHandoffCounts& c = counts ? *counts : local;
  c = OwedHandoffCounts();
  if (error) error->clear();
  if (!db || !send) return 0;
  const std::string sql = "SELECT " + CDBU::TopClause(db, kOwedPerCall) +
                          "hoid, did, dpid, COALESCE(prev_status,''), COALESCE(new_status,''), COALESCE(address,''), "
                          "COALESCE(code,''), COALESCE(reading,''), COALESCE(unit,''), COALESCE(reason,''), "
                          "COALESCE(label,''), changed_at FROM nrvn_s_notification_handoff ORDER BY hoid" +
                          CDBU::LimitClause(db, kOwedPerCall);
  std::vector<OwedChange> owed;
  if (CDBU::SelectWithRetry(db, sql.c_str(), -1, TakeOwed, &owed, ClearOwed) < 0) {
    if (error) {
      const char* text = db->LastErrorText();
      *error = std::string("the owed notifications of sensor changes could not be read (") +
               (text && *text ? text : "no error text") + ")";
    }
    return -1;
  }
  std::vector<OwedChange> due;
  for (OwedChange& o : owed) {
    if (now - o.second.changed_at > kRedeliveryHorizonS) {
      if (RemoveOwed(db, o.first) == 0) ++c.too_old;
      continue;
    }
    due.push_back(std::move(o));
  }
  c.left = HandOffSensorChanges(db, due, send, queue);
  c.handed = static_cast<int32_t>(due.size()) - c.left;
  return 0;
}
