// Notification log rows and the write warning.
#include "alerts/notify/notification_log.h"

#include <algorithm>
#include <atomic>
#include <ctime>

#include "inventory/devices/db_retry.h"
#include "service/log/log.h"
#include "storage/dbu/dbu.h"
#include "storage/dbu/dbu_bind.h"
#include "storage/dbu/dbu_connection_hold.h"
#include "storage/dbu/dbu_transaction.h"
#include "storage/dbu/dbu_transaction_retry.h"

namespace {

constexpr size_t kIdsPerStatement = 500;

std::atomic<int64_t> g_warnStamp{0};
std::atomic<NotifyWarnClockFn> g_warnClock{nullptr};

int64_t WarnNow() {
  NotifyWarnClockFn clock = g_warnClock.load();
  return clock ? clock() : static_cast<int64_t>(time(nullptr));
}

std::string InStatement(const std::vector<int64_t>& ids, size_t from, size_t to) {
  std::string sql = "UPDATE nrvn_s_notification_log SET nstatus=? WHERE nlid IN (";
  for (size_t i = from; i < to; ++i) {
    if (i > from) sql += ',';
    sql += std::to_string(ids[i]);
  }
  sql += ')';
  return sql;
}

// The latest notice of the pair as the row being added leaves it, in the
// connection's dialect.
const char* LastNoticeUpsertSql(int32_t dialect) {
  switch (dialect) {
    case CDBU::kMysql:
      return "INSERT INTO nrvn_s_notification_last (aid, ncid, last_at) VALUES (?, ?, ?) ON DUPLICATE KEY UPDATE "
             "last_at=GREATEST(last_at, VALUES(last_at))";
    case CDBU::kMssql:
      return "MERGE nrvn_s_notification_last WITH (HOLDLOCK) AS t USING (SELECT ? AS aid, ? AS ncid, ? AS last_at) "
             "AS s ON t.aid=s.aid AND t.ncid=s.ncid WHEN MATCHED AND t.last_at < s.last_at THEN UPDATE SET "
             "last_at=s.last_at WHEN NOT MATCHED THEN INSERT (aid, ncid, last_at) VALUES (s.aid, s.ncid, s.last_at);";
    default:
      return "INSERT INTO nrvn_s_notification_last (aid, ncid, last_at) VALUES (?, ?, ?) ON CONFLICT (aid, ncid) DO "
             "UPDATE SET last_at=MAX(last_at, excluded.last_at)";
  }
}

}  // namespace

int NotificationLogInsert(CDBU* db, const std::string& status, int64_t aid, int64_t ncid, int64_t sentAt,
                          const std::string& detail, int64_t* nlid) {
  if (!db) return -1;
  static const char kInsert[] =
      "INSERT INTO nrvn_s_notification_log (aid, ncid, sent_at, nstatus, ndetail, rsid) VALUES (?, ?, ?, ?, ?, ?)";
  CDBUBindList b;
  b.AddInt64(aid);
  b.AddInt64(ncid);
  b.AddInt64(sentAt);
  b.AddText(status.c_str(), static_cast<int32_t>(status.size()));
  b.AddText(detail.c_str(), static_cast<int32_t>(detail.size()));
  b.AddInt64(0);
  CDBUBindList last;
  last.AddInt64(aid);
  last.AddInt64(ncid);
  last.AddInt64(sentAt);
  const char* upsert = LastNoticeUpsertSql(db->Dialect());
  int64_t id = 0;
  int n = -1;
  CDBUConnectionHold hold(db);
  if (db->TransactionOpen()) {
    // Inside the caller's transaction: both statements are part of it.
    n = db->InsertPrepared(kInsert, -1, &b, &id);
    if (n >= 0 && aid > 0 && db->UpdatePrepared(upsert, -1, &last) < 0) n = -1;
  } else {
    // The row and its pair's latest notice are stored together or not at all.
    CDBUTransaction tx(db);
    if (tx.Begin() != 0) return -1;
    n = tx.InsertPrepared(kInsert, &b, &id, "the notification log row");
    if (n >= 0 && aid > 0 && tx.UpdatePrepared(upsert, &last, "the latest notice of the pair") < 0) n = -1;
    if (n >= 0 && tx.Commit() != 0) n = -1;
  }
  if (n < 0) return -1;
  if (nlid) *nlid = id;
  return n;
}

int FillLastNoticesOnce(CDBU* db) {
  if (!db) return -1;
  std::string done;
  const int found = CDBU::SelectFirstText(db, "SELECT v FROM nrvn_s_appstate WHERE k='notify_last_filled'", &done);
  if (found < 0) return -1;
  if (found > 0) return 0;
  CDBUTransaction tx(db);
  if (tx.Begin() != 0 ||
      tx.Delete("DELETE FROM nrvn_s_notification_last", "emptying the latest notices") < 0 ||
      tx.Insert("INSERT INTO nrvn_s_notification_last (aid, ncid, last_at) SELECT aid, ncid, MAX(sent_at) FROM "
                "nrvn_s_notification_log WHERE aid > 0 GROUP BY aid, ncid",
                "the latest notices from the log") < 0 ||
      tx.Insert("INSERT INTO nrvn_s_appstate (k, v) VALUES ('notify_last_filled', '1')", "the one-shot flag") < 0)
    return -1;
  return tx.Commit() == 0 ? 1 : -1;
}

int NotificationLogUpdate(CDBU* db, const std::string& status, int64_t nlid, const std::string& detail,
                          bool takeLock) {
  if (!db || nlid <= 0) return -1;
  CDBUConnectionHold hold(db, takeLock);
  static const char kUpdate[] = "UPDATE nrvn_s_notification_log SET nstatus=?, ndetail=? WHERE nlid=?";
  static const char kRemove[] = "DELETE FROM nrvn_s_notification_outbox WHERE nlid=?";
  const auto bind = [&](CDBUBindList* b) {
    b->AddText(status.c_str(), static_cast<int32_t>(status.size()));
    b->AddText(detail.c_str(), static_cast<int32_t>(detail.size()));
    b->AddInt64(nlid);
  };
  CDBUBindList row;
  bind(&row);
  CDBUBindList key;
  key.AddInt64(nlid);
  // A row that leaves "queued" is no longer owed to its channel: its
  // outcome and the end of its outbox copy are stored together.
  if (CDBU::TransactionHeldOnThisThread(db)) {
    if (db->UpdatePrepared(kUpdate, -1, &row) < 0) return -1;
    return status == "queued" || db->UpdatePrepared(kRemove, -1, &key) >= 0 ? 0 : -1;
  }
  TransactionRunOutcome run;
  return RunTransactionWithRetry(
      db,
      [&](CDBUTransaction& tx) {
        CDBUBindList values;
        bind(&values);
        if (tx.UpdatePrepared(kUpdate, &values, "the delivery's outcome") < 0) return -1;
        if (status == "queued") return 0;
        CDBUBindList id;
        id.AddInt64(nlid);
        return tx.UpdatePrepared(kRemove, &id, "the end of the delivery's outbox copy") < 0 ? -1 : 0;
      },
      &run);
}

int NotificationLogSetStatus(CDBU* db, const std::vector<int64_t>& nlids, const std::string& status, bool takeLock) {
  if (!db) return -1;
  if (nlids.empty()) return 0;
  CDBUConnectionHold hold(db, takeLock);
  // Inside the caller's transaction: its statements, which it commits.
  if (CDBU::TransactionHeldOnThisThread(db)) {
    for (size_t from = 0; from < nlids.size(); from += kIdsPerStatement) {
      const size_t to = std::min(nlids.size(), from + kIdsPerStatement);
      CDBUBindList b;
      b.AddText(status.c_str(), static_cast<int32_t>(status.size()));
      if (db->UpdatePrepared(InStatement(nlids, from, to).c_str(), -1, &b) < 0) return -1;
    }
    return 0;
  }
  if (nlids.size() <= kIdsPerStatement) {
    CDBUBindList b;
    b.AddText(status.c_str(), static_cast<int32_t>(status.size()));
    const std::string sql = InStatement(nlids, 0, nlids.size());
    return UpdatePreparedRetry(db, sql.c_str(), -1, &b) < 0 ? -1 : 0;
  }
  CDBUTransaction tx(db);
  if (tx.Begin() != 0) return -1;
  for (size_t from = 0; from < nlids.size(); from += kIdsPerStatement) {
    const size_t to = std::min(nlids.size(), from + kIdsPerStatement);
    CDBUBindList b;
    b.AddText(status.c_str(), static_cast<int32_t>(status.size()));
    if (tx.UpdatePrepared(InStatement(nlids, from, to), &b, "restating the window") < 0) return -1;
  }
  return tx.Commit() == 0 ? 0 : -1;
}

void WarnNotificationLogWrite(const char* what, int64_t aid, int64_t ncid) {
  const int64_t now = WarnNow();
  int64_t stamp = g_warnStamp.load();
  if (now < stamp + 60) return;
  if (!g_warnStamp.compare_exchange_strong(stamp, now)) return;
  LogPrintf("[db] notification log: %s (alert %lld, channel %lld) could not be written\n", what,
            static_cast<long long>(aid), static_cast<long long>(ncid));
}

void SetNotificationLogWarnClockForTest(NotifyWarnClockFn clock) {
  g_warnClock.store(clock);
  g_warnStamp.store(0);
}
