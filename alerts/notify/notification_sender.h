// The notification sender: the body of the one thread that takes items out
// of the delivery queue and delivers them, the delivery of one item, and the
// account of what was still waiting when the service stopped. The thread
// itself belongs to the local probe, which starts and joins it.
#pragma once

#include <cstdint>
#include <vector>

#include "alerts/notify/channel_send.h"

class CDBU;
class DeliveryQueue;
struct DeliveryItem;

// A scheduled report's delivery (kind 2), given by the reports side.
using ReportDeliveryFn = void (*)(void* context, CDBU* db, const DeliveryItem& item);

struct NotifySenderOptions {
  ChannelSendFn send = nullptr;          // DispatchToChannel when null
  ReportDeliveryFn report = nullptr;     // null: the item is dropped with a log line
  void* reportContext = nullptr;
  int64_t (*now)() = nullptr;            // Unix seconds; the system clock when null
  uint64_t (*steadyMs)() = nullptr;      // the stop budget's clock; MonotonicMs when null
};

// Delivers items until the queue stops, then accounts for those left (2 s
// budget) and logs the "[notify] service stopping" line when any were left.
void RunNotificationSender(DeliveryQueue* queue, CDBU* db, const NotifySenderOptions& options);

// Delivers one item on the sender thread (nothing without a database).
void DeliverQueuedItem(CDBU* db, const DeliveryItem& item, const NotifySenderOptions& options);

// The stop-time account of the items left in the queue; logs its line.
void AccountUndelivered(CDBU* db, const std::vector<DeliveryItem>& left, const NotifySenderOptions& options);
