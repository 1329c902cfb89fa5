// The channel hand-off and the record of a delivery's outcome.
#include "alerts/notify/channel_handoff.h"

#include "alerts/notify/delivery_hold.h"
#include "alerts/notify/delivery_item.h"
#include "alerts/notify/delivery_queue.h"
#include "alerts/notify/notification_channel.h"
#include "alerts/notify/notification_log.h"
#include "alerts/notify/notification_outbox.h"
#include "storage/dbu/dbu.h"
#include "storage/dbu/dbu_connection_hold.h"
#include "storage/dbu/dbu_transaction.h"
#include "storage/dbu/dbu_transaction_retry.h"

std::string QueueRefusalReason(int rc, DeliveryQueue* queue) {
  if (rc == -2) return "not delivered: service stopping";
  return "delivery queue full (" + std::to_string(queue ? queue->Count() : 0) + " pending)";
}

namespace {

// The "queued" row and the item's outbox copy, stored together: inside the
// caller's transaction when it holds one, else in one of their own. The
// item's nlid is set. 0, or -1 (nothing stored).
int ClaimQueuedDelivery(CDBU* db, DeliveryItem* item) {
  CDBUConnectionHold hold(db);
  const auto claim = [&]() {
    int64_t nlid = 0;
    if (NotificationLogInsert(db, "queued", item->aid, item->ncid, item->queued_at, item->detail, &nlid) < 0 ||
        nlid <= 0)
      return -1;
    item->nlid = nlid;
    return OutboxAdd(db, *item);
  };
  if (CDBU::TransactionHeldOnThisThread(db)) return claim();
  TransactionRunOutcome run;
  return RunTransactionWithRetry(
      db, [&](CDBUTransaction& tx) { return tx.NoteResult(claim(), "the delivery's claim"); }, &run);
}

// Pushes a claimed item; a refusal is recorded on its row at once.
void PushClaimed(CDBU* db, DeliveryQueue* queue, const DeliveryItem& item) {
  const int pushed = queue->Push(item);
  if (pushed == 0) return;
  const std::string reason = QueueRefusalReason(pushed, queue);
  if (NotificationLogUpdate(db, "failed", item.nlid, item.detail + ": " + reason, false) < 0)
    WarnNotificationLogWrite("a refused enqueue", item.aid, item.ncid);
}

}  // namespace

int QueueChannelNotification(CDBU* db, const std::string& subject, int64_t aid, int64_t ncid, int64_t now,
                             const std::string& body, const std::string& detail, ChannelSendFn send,
                             DeliveryQueue* queue) {
  // Inside a hand-off's transaction the delivery waits for its commit.
  CDeliveryHold* hold = CDeliveryHold::Current();
  const auto failed = [hold]() {
    if (hold) hold->NoteFailure();
    return -1;
  };
  NotificationChannel channel;
  const int r = ReadNotificationChannel(db, &channel, ncid);
  if (r < 0) return failed();
  if (r == 0) return 0;
  if (channel.digest_min > 0) {
    if (NotificationLogInsert(db, "queued", aid, ncid, now, detail) < 0) {
      WarnNotificationLogWrite("a digest entry", aid, ncid);
      return failed();
    }
    return 1;
  }
  if (queue) {
    DeliveryItem item;
    item.kind = DeliveryItem::kAlert;
    item.ntype = channel.ntype;
    item.nconfig = channel.nconfig;
    item.subject = subject;
    item.body = body;
    item.aid = aid;
    item.ncid = ncid;
    item.detail = detail;
    item.queued_at = now;
    item.fallback_ncid = channel.fallback_ncid;
    if (ClaimQueuedDelivery(db, &item) < 0) {
      WarnNotificationLogWrite("a delivery claim", aid, ncid);
      return failed();
    }
    if (hold)
      hold->Add([db, queue, item]() { PushClaimed(db, queue, item); });
    else
      PushClaimed(db, queue, item);
    return 1;
  }
  const auto deliver = [=]() {
    RecordDeliveryOutcome(db, channel.ntype, aid, ncid, now, channel.nconfig, subject, body, detail,
                          channel.fallback_ncid, send, false, 0);
  };
  if (hold)
    hold->Add(deliver);
  else
    deliver();
  return 1;
}

int RecordDeliveryOutcome(CDBU* db, const std::string& ntype, int64_t aid, int64_t ncid, int64_t queuedAt,
                          const std::string& nconfig, const std::string& subject, const std::string& body,
                          const std::string& detail, int64_t fallbackNcid, ChannelSendFn send, bool takeLock,
                          int64_t nlid) {
  if (!db || !send) return -1;
  std::string text;
  const int r = send(ntype, nconfig, subject, body, &text);
  const std::string logDetail = text.empty() ? detail : detail + ": " + text;
  const std::string status = r < 0 ? "failed" : "sent";
  int written = 0;
  if (nlid > 0) {
    written = NotificationLogUpdate(db, status, nlid, logDetail, takeLock);
  } else {
    CDBUConnectionHold hold(db, takeLock);
    written = NotificationLogInsert(db, status, aid, ncid, queuedAt, logDetail);
  }
  if (written < 0) WarnNotificationLogWrite("a delivery outcome", aid, ncid);
  if (r < 0 && fallbackNcid > 0 && fallbackNcid != ncid) {
    NotificationChannel fallback;
    bool found = false;
    {
      CDBUConnectionHold hold(db, takeLock);
      found = LoadNotificationChannel(db, &fallback, fallbackNcid);
    }
    if (!found) return r;
    std::string text2;
    const int r2 = send(fallback.ntype, fallback.nconfig, "[fallback] " + subject, body, &text2);
    CDBUConnectionHold hold(db, takeLock);
    if (NotificationLogInsert(db, r2 < 0 ? "failed" : "sent", aid, fallbackNcid, queuedAt, "fallback") < 0)
      WarnNotificationLogWrite("a fallback outcome", aid, fallbackNcid);
  }
  return r;
}
