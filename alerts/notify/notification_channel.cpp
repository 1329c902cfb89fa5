// Reading one enabled notification channel.
#include "alerts/notify/notification_channel.h"

#include "storage/dbu/dbu.h"

namespace {

int CopyChannel(void* user, void* row, const unsigned long* lengths, int columns) {
  if (columns < 4) return 0;
  auto* c = static_cast<NotificationChannel*>(user);
  c->ntype = CDBU::ColumnText(row, lengths, 0);
  c->nconfig = CDBU::ColumnText(row, lengths, 1);
  c->digest_min = CDBU::ColumnInt64(row, 2);
  c->fallback_ncid = CDBU::ColumnInt64(row, 3);
  c->found = true;
  return 0;
}

}  // namespace

void NotificationChannelInit(NotificationChannel* c) { *c = NotificationChannel(); }

int ReadNotificationChannel(CDBU* db, NotificationChannel* c, int64_t ncid) {
  NotificationChannelInit(c);
  if (!db) return -1;
  const std::string sql =
      "SELECT ntype, nconfig, COALESCE(digest_min,0), COALESCE(fallback_ncid,0) FROM nrvn_s_notification_channel "
      "WHERE enabled=1 AND ncid=" +
      std::to_string(ncid);
  if (db->Select(sql.c_str(), -1, CopyChannel, c) < 0) {
    NotificationChannelInit(c);
    return -1;
  }
  return c->found ? 1 : 0;
}

bool LoadNotificationChannel(CDBU* db, NotificationChannel* c, int64_t ncid) {
  return ReadNotificationChannel(db, c, ncid) == 1;
}
