// The state-change notification of one judged sensor: which transition it
// is (raised, updated, cleared), the incident row it names, the rules that
// take it, and one notification per matching channel. NotifyAlertChanges is
// declared with the other passes (notification_passes.h).
#pragma once

#include <cstdint>
#include <string>

#include "alerts/notify/channel_send.h"

class CDBU;
class DeliveryQueue;

// "raised", "updated", "cleared" or empty (nothing to notify) for a pair of
// sensor statuses and the verdict texts.
std::string SensorTransitionWord(const std::string& previous, const std::string& status);

// The channels of every enabled rule that takes a sensor incident, each
// notified once: the number handed the notification; -1 without database or
// send, or when the rules are unreadable. failed, when given, is set when a
// channel could not be read or handed the notification.
int NotifyAlertRules(CDBU* db, const std::string& severity, int64_t aid, int64_t did, const std::string& transition,
                     const std::string& address, const std::string& code, const std::string& message, int64_t now,
                     ChannelSendFn send, DeliveryQueue* queue, const std::string& unit, const std::string& failure,
                     const std::string& label, bool* failed = nullptr);
