// The notification sender thread's body and the stop-time account.
#include "alerts/notify/notification_sender.h"

#include <cstdio>
#include <ctime>
#include <string>

#include "alerts/delivery/channel_dispatch.h"
#include "alerts/notify/channel_handoff.h"
#include "alerts/notify/delivery_item.h"
#include "alerts/notify/delivery_queue.h"
#include "alerts/notify/digest_delivery.h"
#include "alerts/notify/notification_log.h"
#include "alerts/notify/notification_outbox.h"
#include "platform/host/monotonic_clock.h"
#include "service/crash/crash_guard.h"
#include "service/log/log.h"
#include "storage/dbu/dbu_connection_hold.h"

namespace {

constexpr uint64_t kStopBudgetMs = 2000;

int64_t NowOf(const NotifySenderOptions& o) { return o.now ? o.now() : static_cast<int64_t>(time(nullptr)); }
uint64_t SteadyOf(const NotifySenderOptions& o) { return o.steadyMs ? o.steadyMs() : MonotonicMs(); }
ChannelSendFn SendOf(const NotifySenderOptions& o) { return o.send ? o.send : DispatchToChannel; }

}  // namespace

void DeliverQueuedItem(CDBU* db, const DeliveryItem& item, const NotifySenderOptions& options) {
  if (!db) return;
  const int64_t now = NowOf(options);
  const int64_t delay = (item.queued_at > 0 && item.queued_at < now) ? now - item.queued_at : 0;
  if (item.kind == DeliveryItem::kReport) {
    if (options.report)
      options.report(options.reportContext, db, item);
    else
      LogPrintf("[notify] scheduled report '%s' (schedule %lld) dropped: no report delivery is installed\n",
                item.detail.c_str(), static_cast<long long>(item.rsid));
    return;
  }
  if (item.kind == DeliveryItem::kDigest) {
    DeliverDigest(db, item.ntype, item.aid, item.ncid, item.queued_at, item.nconfig, item.subject, item.body,
                  item.nlids, item.fallback_ncid, SendOf(options));
    return;
  }
  std::string label = item.detail;
  if (delay >= 1 && delay <= 86399) label += " (delivered " + std::to_string(delay) + " s later)";
  RecordDeliveryOutcome(db, item.ntype, item.aid, item.ncid, item.queued_at, item.nconfig, item.subject, item.body,
                        label, item.fallback_ncid, SendOf(options), true, item.nlid);
}

void AccountUndelivered(CDBU* db, const std::vector<DeliveryItem>& left, const NotifySenderOptions& options) {
  if (left.empty()) return;
  const uint64_t start = SteadyOf(options);
  int recorded = 0, digests = 0, reports = 0, processed = 0;
  if (db) {
    for (const DeliveryItem& item : left) {
      if (SteadyOf(options) - start > kStopBudgetMs) break;
      ++processed;
      if (item.kind == DeliveryItem::kReport) {
        ++reports;
      } else if (item.kind == DeliveryItem::kDigest) {
        SettleDigestWindow(db, item, "queued", true);
        ++digests;
      } else {
        const std::string text = item.detail + ": not delivered: service stopping";
        if (item.nlid > 0) {
          NotificationLogUpdate(db, "failed", item.nlid, text, true);
        } else {
          CDBUConnectionHold hold(db);
          NotificationLogInsert(db, "failed", item.aid, item.ncid, item.queued_at, text);
        }
        ++recorded;
      }
    }
  }
  const int size = static_cast<int>(left.size());
  LogPrintf("[notify] service stopping: %d queued notification(s) not delivered (%d recorded, %d digest window(s) "
            "returned to the queue, %d report(s) already claimed, %d past the 2 s budget)\n",
            size, recorded, digests, reports, size - processed);
  fflush(stdout);
}

void RunNotificationSender(DeliveryQueue* queue, CDBU* db, const NotifySenderOptions& options) {
  if (!queue) return;
  CrashGuardThreadEnter();
  DeliveryItem item;
  std::vector<DeliveryItem> left;
  while (queue->WaitPop(&item, &left)) DeliverQueuedItem(db, item, options);
  AccountUndelivered(db, left, options);
  CrashGuardThreadExit();
}
