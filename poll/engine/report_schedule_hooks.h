// The hook pair through which the poll engine runs report schedules, which
// live above it (reports/): the tick it calls once per poll cycle, and the
// delivery of a queued scheduled report (delivery item kind 2) on the
// notification sender's thread. Start-up installs both; without them the
// engine runs no schedules.
#pragma once

#include <cstdint>
#include <string>

#include "alerts/notify/channel_send.h"

class CDBU;
class CEventStore;
class CTsdbStoreSet;
class DeliveryQueue;
class FlowStore;

// (db, stores, flows, events, events file, now, sender, history floor, queue)
// -> runs claimed, or -1.
using ReportScheduleTickFn = int (*)(CDBU* db, CTsdbStoreSet* stores, FlowStore* flows, CEventStore* events,
                                     const std::string& eventsDbPath, int64_t now, ChannelSendFn send,
                                     int64_t floor, DeliveryQueue* queue);
// (db, stores, flows, events, events file, rsid, window start, window end,
// delivery time, history floor, sender) -> the sender's result, or -1.
using ReportQueuedRunFn = int (*)(CDBU* db, CTsdbStoreSet* stores, FlowStore* flows, CEventStore* events,
                                  const std::string& eventsDbPath, int64_t rsid, int64_t from, int64_t to,
                                  int64_t at, int64_t floor, ChannelSendFn send);
