// Stand-ins of the notification passes until notifications are built: each
// says so once and notifies nobody.
#include "alerts/notify/notification_passes.h"

#include "service/not_built.h"

int NotifyAlertChanges(CDBU*, const std::string&, int64_t, int64_t, const std::string&, const std::string&,
                       const std::string&, const std::string&, int64_t, ChannelSendFn, DeliveryQueue*,
                       const std::string&, const std::string&, const std::string&) {
  LogNotBuiltOnce("notify", "the sensor state-change notification");
  return 0;
}

int NotifyEventAlerts(CDBU* db, ChannelSendFn send, int64_t, int32_t, DeliveryQueue*) {
  LogNotBuiltOnce("notify", "the event-alert notification pass");
  return db && send ? 0 : -1;
}

int NotifyDigests(CDBU*, ChannelSendFn, int64_t, DeliveryQueue*) {
  LogNotBuiltOnce("notify", "the digest pass");
  return 0;
}

int NotifyRepeatsAndEscalations(CDBU*, ChannelSendFn, int64_t, DeliveryQueue*) {
  LogNotBuiltOnce("notify", "the reminder and escalation pass");
  return 0;
}
