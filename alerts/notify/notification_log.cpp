// Notification log rows and the write warning.
#include "alerts/notify/notification_log.h"

#include <algorithm>
#include <atomic>
#include <ctime>

#include "inventory/devices/db_retry.h"
#include "service/log.h"
#include "storage/dbu/dbu.h"
#include "storage/dbu/dbu_bind.h"
#include "storage/dbu/dbu_connection_hold.h"
#include "storage/dbu/dbu_transaction.h"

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

}  // namespace

int NotificationLogInsert(CDBU* db, const std::string& status, int64_t aid, int64_t ncid, int64_t sentAt,
                          const std::string& detail, int64_t* nlid) {
  if (!db) return -1;
  CDBUBindList b;
  b.AddInt64(aid);
  b.AddInt64(ncid);
  b.AddInt64(sentAt);
  b.AddText(status.c_str(), static_cast<int32_t>(status.size()));
  b.AddText(detail.c_str(), static_cast<int32_t>(detail.size()));
  b.AddInt64(0);
  int64_t id = 0;
  const int n = db->InsertPrepared(
      "INSERT INTO nrvn_s_notification_log (aid, ncid, sent_at, nstatus, ndetail, rsid) VALUES (?, ?, ?, ?, ?, ?)", -1,
      &b, &id);
  if (n < 0) return -1;
  if (nlid) *nlid = id;
  return n;
}

int NotificationLogUpdate(CDBU* db, const std::string& status, int64_t nlid, const std::string& detail,
                          bool takeLock) {
  if (!db || nlid <= 0) return -1;
  CDBUConnectionHold hold(db, takeLock);
  CDBUBindList b;
  b.AddText(status.c_str(), static_cast<int32_t>(status.size()));
  b.AddText(detail.c_str(), static_cast<int32_t>(detail.size()));
  b.AddInt64(nlid);
  return UpdatePreparedRetry(db, "UPDATE nrvn_s_notification_log SET nstatus=?, ndetail=? WHERE nlid=?", -1, &b) < 0
             ? -1
             : 0;
}

int NotificationLogSetStatus(CDBU* db, const std::vector<int64_t>& nlids, const std::string& status, bool takeLock) {
  if (!db) return -1;
  if (nlids.empty()) return 0;
  CDBUConnectionHold hold(db, takeLock);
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
