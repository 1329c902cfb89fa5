// Report schedules: the due instant of a schedule, the scheduler tick the
// poll engine calls once per cycle (claims each due instant once across
// every runner on the database and queues it), the delivery of a queued or
// on-demand run through its notification channel, and the delivery rows of
// the notification log. The routes that manage schedules are
// report_schedule_routes.h.
#pragma once

#include <cstdint>
#include <string>

#include "alerts/notify/channel_send.h"
#include "reports/texts/text_report.h"

class CDBU;
class CEventStore;
class CTsdbStoreSet;
class DeliveryQueue;
class FlowStore;

// The schedule query of every schedule with an enabled channel (rsid > 0:
// that schedule alone).
std::string ReportScheduleQuery(int64_t rsid);

// The latest due instant not after now in local time, or 0 when the
// schedule has none (no period, at_hour outside 0-23, weekly dow outside
// 0-6, another period). Calendar days, weeks and months are stepped, so a
// daylight-saving change keeps the local hour.
int64_t ScheduleDueAt(const std::string& period, int32_t atHour, int32_t dow, int32_t dom, int64_t now);

// A claimed run whose report cannot be made whole because the product
// database could not be read is not sent as if complete: it is held
// (held_report_runs.h) and made again at each tick, and one still not whole
// this long after it was first held is sent as far as it can be made, its
// mail saying what it does not hold. A run whose schedule cannot be read
// stays held until the database answers.
constexpr int64_t kReportHoldSeconds = 900;

// The tick: claims and queues (or, without a queue, delivers) every due
// run, and queues again the held runs of the schedules it read. The number
// of runs claimed, or -1 without database or sender.
int RunDueReportSchedules(CDBU* db, CTsdbStoreSet* stores, FlowStore* flows, CEventStore* events,
                          const std::string& eventsDbPath, int64_t now, ChannelSendFn send, int64_t floor,
                          DeliveryQueue* queue);
// A queued run on the notification sender's thread: the sender's result,
// or -1 (no database, the schedule or its enabled channel is gone, or the
// run is held). send null: DispatchToChannel.
int RunQueuedReportSchedule(CDBU* db, CTsdbStoreSet* stores, FlowStore* flows, CEventStore* events,
                            const std::string& eventsDbPath, int64_t rsid, int64_t from, int64_t to, int64_t at,
                            int64_t floor, ChannelSendFn send = nullptr);
// The console's run: the period that ends now; last_sent_at unchanged. A
// report whose product-database reads fail is not sent (nothing is logged):
// -1, with the failure in reads when given.
int RunReportScheduleNow(CDBU* db, CTsdbStoreSet* stores, FlowStore* flows, CEventStore* events,
                         const std::string& eventsDbPath, int64_t rsid, int64_t now, int64_t floor,
                         ChannelSendFn send = nullptr, CDbReadOutcome* reads = nullptr);
// Builds, sends and logs one report; the sender's result. A report whose
// product-database reads failed (noted in context.reads) is sent marked
// incomplete when sendIncomplete, else neither sent nor logged (-1).
int DeliverScheduledReport(const TextReportContext& context, const ReportSchedule& schedule, int64_t from, int64_t to,
                           int64_t at, int64_t floor, ChannelSendFn send, bool lockForLog,
                           bool sendIncomplete = true);
// One delivery row: "<name>: <detail>" cut to 300 bytes at a character
// boundary, "failed" for a negative result, else "sent".
void LogReportDelivery(CDBU* db, int result, int64_t ncid, const std::string& name, const std::string& detail,
                       int64_t at, int64_t rsid);

// The byte limit of a delivery row's detail.
constexpr size_t kReportDeliveryDetailMax = 300;
