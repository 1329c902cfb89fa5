// The notification passes the due-sensor pass runs: the state change of one
// judged sensor, and after judging the event-alert, digest and reminder
// passes. The channel send function they deliver through and the delivery
// queue they hand notifications to are declared here for their callers. Not
// the texts, rules or channels themselves.
#pragma once

#include <cstdint>
#include <string>

#include "alerts/notify/channel_send.h"

class CDBU;
class DeliveryQueue;

// The state change of one judged sensor: the number of channels the
// transition was handed to, 0 when there was nothing to notify (also without
// send). queue may be null: then each notification is delivered at once.
// failed, when given, is set when a read or a hand-off failed (the incident,
// the rules or a channel unreadable, a log row not written).
int NotifyAlertChanges(CDBU* db, const std::string& previous, int64_t did, int64_t dpid, const std::string& status,
                       const std::string& address, const std::string& code, const std::string& message, int64_t now,
                       ChannelSendFn send, DeliveryQueue* queue, const std::string& unit, const std::string& reason,
                       const std::string& label, bool* failed = nullptr);
// Event incidents marked for notification, at most cap of them, and the
// device-down batches; -1 without database or send.
int NotifyEventAlerts(CDBU* db, ChannelSendFn send, int64_t now, int32_t cap, DeliveryQueue* queue);
// Digests queued or delivered; 0 without database or send.
int NotifyDigests(CDBU* db, ChannelSendFn send, int64_t now, DeliveryQueue* queue);
// Reminders and escalations handed on; 0 without database or send.
int NotifyRepeatsAndEscalations(CDBU* db, ChannelSendFn send, int64_t now, DeliveryQueue* queue);
