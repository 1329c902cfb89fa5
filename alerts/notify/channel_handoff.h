// Handing one notification to one channel: the log row, the push into the
// delivery queue (or the delivery at once without a queue), and the record
// of an alert delivery's outcome with its one fallback attempt. Used by every
// notification pass and by the sender thread.
#pragma once

#include <cstdint>
#include <string>

#include "alerts/notify/channel_send.h"

class CDBU;
class DeliveryQueue;

// 1 handed on (also when the queue refused and the refusal was logged), 0
// the channel is not enabled or does not exist, -1 the channel read or the
// log row failed. queue may be null: the delivery then runs at once.
int QueueChannelNotification(CDBU* db, const std::string& subject, int64_t aid, int64_t ncid, int64_t now,
                             const std::string& body, const std::string& detail, ChannelSendFn send,
                             DeliveryQueue* queue);

// Delivers through send and records the outcome on the row nlid (or a new
// row), then tries the fallback channel once when the delivery failed. The
// channel's answer; -1 without database or send.
int RecordDeliveryOutcome(CDBU* db, const std::string& ntype, int64_t aid, int64_t ncid, int64_t queuedAt,
                          const std::string& nconfig, const std::string& subject, const std::string& body,
                          const std::string& detail, int64_t fallbackNcid, ChannelSendFn send, bool takeLock,
                          int64_t nlid);

// The refusal reason of a push that answered rc (-2 stopping, else full).
std::string QueueRefusalReason(int rc, DeliveryQueue* queue);
