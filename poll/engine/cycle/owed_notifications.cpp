// CLocalProbe::OfferOwedNotifications: at the top of each cycle, before its
// passes hand on anything new, the notifications the database shows as
// owed: once per run the deliveries an earlier run had queued and not
// delivered (a kill took them out of its memory), and every cycle the
// sensor changes stored without their hand-off (a kill between the two, or
// a hand-off the database refused). Not the hand-offs themselves.
#include "alerts/notify/notification_outbox.h"
#include "alerts/notify/passes/sensor_change_handoff.h"
#include "poll/engine/local_probe.h"
#include "service/log/log.h"

void CLocalProbe::OfferOwedNotifications(CDBU* db, int64_t slot, ChannelSendFn send, DeliveryQueue* queue) {
  if (!db || !send) return;
  std::string why;
  // The items go into this run's queue, which only the poll loop has.
  if (!queuedBeforeRestartOffered_ && queue) {
    OutboxOfferCounts offer;
    if (OfferQueuedBeforeRestart(db, slot, queue, &offer, &why) == 0) {
      queuedBeforeRestartOffered_ = true;
      const int32_t givenUp = offer.too_old + offer.no_channel + offer.refused;
      if (offer.offered > 0 || givenUp > 0)
        LogPrintf("[notify] %d notification(s) queued before the service stopped and not delivered are queued again; "
                  "%d given up (%d queued more than a day before, %d of a channel no longer enabled, %d refused by "
                  "a full queue)\n",
                  offer.offered, givenUp, offer.too_old, offer.no_channel, offer.refused);
    } else if (slot - owedWarnedAt_ >= 60) {
      owedWarnedAt_ = slot;
      LogPrintf("[db] %s -- tried again at the next cycle\n", why.c_str());
    }
  }
  OwedHandoffCounts owed;
  if (HandOffOwedSensorChanges(db, slot, send, queue, &owed, &why) < 0) {
    if (slot - owedWarnedAt_ >= 60) {
      owedWarnedAt_ = slot;
      LogPrintf("[db] %s -- tried again at the next cycle\n", why.c_str());
    }
    return;
  }
  if (owed.handed > 0 || owed.too_old > 0)
    LogPrintf("[notify] %d sensor change(s) stored without their notifications are handed on now (%d changed more "
              "than a day ago given up)\n",
              owed.handed, owed.too_old);
  if (owed.left > 0 && slot - owedWarnedAt_ >= 60) {
    owedWarnedAt_ = slot;
    LogPrintf("[db] %d sensor change(s) still wait for their notifications: the database refused their hand-off -- "
              "tried again at the next cycle\n",
              owed.left);
  }
}
