// Delivering a queued digest.
#include "alerts/notify/digest_delivery.h"

#include "alerts/notify/delivery_item.h"
#include "alerts/notify/notification_channel.h"
#include "alerts/notify/notification_log.h"
#include "alerts/notify/notification_outbox.h"
#include "storage/dbu/dbu_connection_hold.h"

int DeliverDigest(CDBU* db, const std::string& ntype, int64_t aid, int64_t ncid, int64_t queuedAt,
                  const std::string& nconfig, const std::string& subject, const std::string& body,
                  const std::vector<int64_t>& nlids, int64_t fallbackNcid, ChannelSendFn send) {
  if (!db || !send) return -1;
  std::string text;
  const int r = send(ntype, nconfig, subject, body, &text);
  CDBUConnectionHold hold(db);
  if (r >= 0) {
    // Delivered: nothing of it is owed any more.
    if (!nlids.empty() && OutboxRemove(db, nlids.front()) < 0)
      WarnNotificationLogWrite("a delivered digest's outbox copy", aid, ncid);
    return r;
  }
  DeliveryItem window;
  window.kind = DeliveryItem::kDigest;
  window.nlids = nlids;
  if (SettleDigestWindow(db, window, "failed", false) < 0)
    WarnNotificationLogWrite("a failed digest's correction", aid, ncid);
  if (fallbackNcid <= 0 || fallbackNcid == ncid) return r;
  NotificationChannel fallback;
  if (!LoadNotificationChannel(db, &fallback, fallbackNcid)) return r;
  hold.Unlock();
  std::string text2;
  const int r2 = send(fallback.ntype, fallback.nconfig, "[fallback] " + subject, body, &text2);
  CDBUConnectionHold again(db);
  if (NotificationLogInsert(db, r2 < 0 ? "failed" : "sent", aid, fallbackNcid, queuedAt, "fallback-digest") < 0)
    WarnNotificationLogWrite("a digest fallback", aid, fallbackNcid);
  return r;
}
