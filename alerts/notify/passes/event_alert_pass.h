// The event-alert notification pass: event incidents marked for
// notification, worst first and at most a cap per pass, device-down events
// that reach a channel together sent as one batch, the pending flags
// cleared, and the storm summary of what stays pending. NotifyEventAlerts is
// declared with the other passes (notification_passes.h).
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "alerts/notify/channel_send.h"
#include "alerts/notify/notification_rules.h"
#include "alerts/notify/notification_texts.h"

class CDBU;
class DeliveryQueue;

// One row of the pending query.
struct PendingEventAlert {
  int64_t aid = 0, did = 0, occurrences = 1, raised_at = 0, last_seen = 0;
  std::string severity, value, message, source_label, address, ev_host, ev_source_ip;
  int ev_kind = -1;
};

EventNotifyFacts BuildEventNotifyFacts(const PendingEventAlert& row);
// ev_kind 4 and a triggered value beginning "norvane:device.down".
bool IsDeviceDownEvent(const PendingEventAlert& row);
std::vector<int64_t> EventAlertChannels(const EventNotifyFacts& facts, const std::vector<NotificationRule>& rules,
                                        int64_t now);
// The number of channels handed the incident; -1 when any hand-off failed.
int NotifyOneEventAlert(CDBU* db, const EventNotifyFacts& facts, int64_t aid, int64_t now, ChannelSendFn send,
                        const std::vector<NotificationRule>& rules, const std::vector<int64_t>* excluded,
                        DeliveryQueue* queue);
// One summary per matching channel of every event incident still pending;
// the number found when their flags were cleared, else 0. Runs inside the
// event-alert pass's transaction: *failed is set when a read, a hand-off or
// the clear failed (the pass then keeps nothing of it).
int EventStormSummary(CDBU* db, ChannelSendFn send, int64_t now, bool everyDeviceWindow, DeliveryQueue* queue,
                      bool* failed);
