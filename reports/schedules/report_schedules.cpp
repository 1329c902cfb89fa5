// Due instants, the scheduler tick, delivery and the delivery rows.
#include "reports/schedules/report_schedules.h"

#include <ctime>
#include <vector>

#include "alerts/delivery/channel_dispatch.h"
#include "alerts/notify/delivery_item.h"
#include "alerts/notify/delivery_queue.h"
#include "service/log/log.h"
#include "service/text/utf8_cut.h"
#include "storage/dbu/dbu.h"
#include "storage/dbu/dbu_bind.h"
#include "storage/dbu/dbu_sequence_hold.h"

namespace {

int64_t LocalToUnix(struct tm tm) {
  tm.tm_isdst = -1;
  return static_cast<int64_t>(mktime(&tm));
}

int ReadSchedules(CDBU* db, int64_t rsid, std::vector<ReportSchedule>* out) {
  const std::string sql = ReportScheduleQuery(rsid);
  return CDBU::SelectWithRetry(
      db, sql.c_str(), static_cast<int32_t>(sql.size()), CollectReportScheduleRows, out,
      [](void* user) { static_cast<std::vector<ReportSchedule>*>(user)->clear(); });
}

TextReportContext ContextOf(CDBU* db, CTsdbStoreSet* stores, FlowStore* flows, CEventStore* events,
                            const std::string& eventsDbPath) {
  TextReportContext c;
  c.db = db;
  c.stores = stores;
  c.flows = flows;
  c.events = events;
  c.eventsDbPath = eventsDbPath;
  return c;
}

}  // namespace

std::string ReportScheduleQuery(int64_t rsid) {
  std::string sql =
      "SELECT r.rsid, r.rname, r.rtype, r.period, r.at_hour, COALESCE(r.dow,0), COALESCE(r.dom,1), "
      "COALESCE(r.did,0), r.ncid, r.enabled, COALESCE(r.last_sent_at,0), c.ntype, COALESCE(c.nconfig,'') FROM "
      "nrvn_s_report_schedule r JOIN nrvn_s_notification_channel c ON c.ncid = r.ncid WHERE c.enabled = 1";
  if (rsid > 0) sql += " AND r.rsid = " + std::to_string(rsid);
  return sql;
}

int64_t ScheduleDueAt(const std::string& period, int32_t atHour, int32_t dow, int32_t dom, int64_t now) {
  if (period.empty() || atHour < 0 || atHour > 23) return 0;
  const time_t t = static_cast<time_t>(now);
  struct tm today {};
  if (!localtime_r(&t, &today)) return 0;
  today.tm_hour = atHour;
  today.tm_min = 0;
  today.tm_sec = 0;
  if (period == "daily") {
    const int64_t due = LocalToUnix(today);
    if (due <= now) return due;
    struct tm yesterday = today;
    yesterday.tm_mday -= 1;
    return LocalToUnix(yesterday);
  }
  if (period == "weekly") {
    if (dow < 0 || dow > 6) return 0;
    struct tm day = today;
    day.tm_mday -= (today.tm_wday - dow + 7) % 7;
    const int64_t due = LocalToUnix(day);
    if (due <= now) return due;
    day.tm_mday -= 7;
    return LocalToUnix(day);
  }
  if (period == "monthly") {
    struct tm day = today;
    day.tm_mday = dom < 1 ? 1 : (dom > 28 ? 28 : dom);
    const int64_t due = LocalToUnix(day);
    if (due <= now) return due;
    day.tm_mon -= 1;
    return LocalToUnix(day);
  }
  return 0;
}

void LogReportDelivery(CDBU* db, int result, int64_t ncid, const std::string& name, const std::string& detail,
                       int64_t at, int64_t rsid) {
  if (!db) return;
  const std::string text = CutUtf8(name + ": " + detail, kReportDeliveryDetailMax);
  const char* status = result < 0 ? "failed" : "sent";
  CDBUBindList b;
  b.AddInt64(0);
  b.AddInt64(ncid);
  b.AddInt64(at);
  b.AddText(status);
  b.AddText(text.c_str(), static_cast<int32_t>(text.size()));
  b.AddInt64(rsid);
  int64_t id = 0;
  db->InsertPrepared(
      "INSERT INTO nrvn_s_notification_log (aid, ncid, sent_at, nstatus, ndetail, rsid) VALUES (?, ?, ?, ?, ?, ?)", -1,
      &b, &id);
}

int DeliverScheduledReport(const TextReportContext& context, const ReportSchedule& schedule, int64_t from, int64_t to,
                           int64_t at, int64_t floor, ChannelSendFn send, bool lockForLog) {
  std::string subject, body, detail;
  BuildTextReport(context, schedule, from, to, floor, &subject, &body, nullptr, nullptr);
  const int result = (send ? send : DispatchToChannel)(schedule.ntype, schedule.nconfig, subject, body, &detail);
  if (lockForLog) {
    CDBUSequenceHold hold(context.db);
    LogReportDelivery(context.db, result, schedule.ncid, schedule.rname, detail, at, schedule.rsid);
  } else {
    LogReportDelivery(context.db, result, schedule.ncid, schedule.rname, detail, at, schedule.rsid);
  }
  return result;
}

int RunDueReportSchedules(CDBU* db, CTsdbStoreSet* stores, FlowStore* flows, CEventStore* events,
                          const std::string& eventsDbPath, int64_t now, ChannelSendFn send, int64_t floor,
                          DeliveryQueue* queue) {
  if (!db || !send) return -1;
  std::vector<ReportSchedule> schedules;
  if (ReadSchedules(db, 0, &schedules) < 0) return 0;
  int claimed = 0;
  for (const ReportSchedule& s : schedules) {
    if (s.enabled == 0) continue;
    const int64_t due = ScheduleDueAt(s.period, s.at_hour, s.dow, s.dom, now);
    if (due <= 0 || due <= s.last_sent_at) continue;
    const std::string claim = "UPDATE nrvn_s_report_schedule SET last_sent_at=" + std::to_string(due) +
                              " WHERE rsid=" + std::to_string(s.rsid) +
                              " AND COALESCE(last_sent_at,0) < " + std::to_string(due);
    const int changed = db->Update(claim.c_str(), static_cast<int32_t>(claim.size()));
    if (changed < 0) {
      LogPrintf("[db] scheduled report '%s': its run could not be claimed -- not sent, retried at the next tick\n",
                s.rname.c_str());
      continue;
    }
    if (changed == 0) continue;  // another runner claimed it
    ++claimed;
    const int64_t from = due - PeriodSeconds(s.period);
    if (queue) {
      DeliveryItem item;
      item.kind = DeliveryItem::kReport;
      item.ntype = s.ntype;
      item.nconfig = s.nconfig;
      item.ncid = s.ncid;
      item.rsid = s.rsid;
      item.detail = s.rname;
      item.queued_at = now;
      item.window_start = from;
      item.window_end = due;
      item.history_floor = floor;
      const int pushed = queue->Push(item);
      if (pushed == -2) {
        LogReportDelivery(db, -1, s.ncid, s.rname, "not delivered: service stopping", now, s.rsid);
      } else if (pushed < 0) {
        LogReportDelivery(db, -1, s.ncid, s.rname,
                          "delivery queue full (" + std::to_string(queue->Count()) + " pending)", now, s.rsid);
      }
    } else {
      DeliverScheduledReport(ContextOf(db, stores, flows, events, eventsDbPath), s, from, due, now, floor, send,
                             false);
    }
  }
  return claimed;
}

int RunQueuedReportSchedule(CDBU* db, CTsdbStoreSet* stores, FlowStore* flows, CEventStore* events,
                            const std::string& eventsDbPath, int64_t rsid, int64_t from, int64_t to, int64_t at,
                            int64_t floor, ChannelSendFn send) {
  if (!db) return -1;
  std::vector<ReportSchedule> rows;
  {
    CDBUSequenceHold hold(db);
    if (ReadSchedules(db, rsid, &rows) < 0) rows.clear();
  }
  if (rows.empty() || rsid <= 0) return -1;
  return DeliverScheduledReport(ContextOf(db, stores, flows, events, eventsDbPath), rows.front(), from, to, at, floor,
                                send, true);
}

int RunReportScheduleNow(CDBU* db, CTsdbStoreSet* stores, FlowStore* flows, CEventStore* events,
                         const std::string& eventsDbPath, int64_t rsid, int64_t now, int64_t floor,
                         ChannelSendFn send) {
  if (!db || rsid <= 0) return -1;
  std::vector<ReportSchedule> rows;
  if (ReadSchedules(db, rsid, &rows) < 0 || rows.empty()) return -1;
  const ReportSchedule& s = rows.front();
  return DeliverScheduledReport(ContextOf(db, stores, flows, events, eventsDbPath), s, now - PeriodSeconds(s.period),
                                now, now, floor, send, false);
}
