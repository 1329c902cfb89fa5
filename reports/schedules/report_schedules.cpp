// Due instants, the scheduler tick, delivery and the delivery rows.
#include "reports/schedules/report_schedules.h"

#include <ctime>
#include <vector>

#include "alerts/delivery/channel_dispatch.h"
#include "alerts/notify/delivery_item.h"
#include "alerts/notify/delivery_queue.h"
#include "reports/schedules/held_report_runs.h"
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

// The due instant of a run as the log names it.
std::string DueText(int64_t to) { return ReportTimeText(to); }

// Holds a run whose schedule or report could not be read; says so in the
// log the first time (name empty: the schedule was not read).
void HoldRun(CDBU* db, int64_t rsid, const std::string& name, int64_t from, int64_t to, int64_t floor, int64_t at,
             const nv_db_read_failure_t& failure) {
  const bool first = ReportRunHeldSince(db, rsid, to) == 0;
  const int64_t since = HoldReportRun(db, rsid, from, to, floor, at);
  const std::string what = name.empty() ? "schedule " + std::to_string(rsid) : "'" + name + "'";
  if (since == 0) {
    LogPrintf("[db] scheduled report %s due %s: %s, so it was not made, and %zu runs are held already -- not sent\n",
              what.c_str(), DueText(to).c_str(), failure.reason, kHeldReportRunsMax);
  } else if (first) {
    LogPrintf("[db] scheduled report %s due %s: %s, so it was not made -- held and made again at the next tick%s "
              "(a stop before then leaves it unsent)\n",
              what.c_str(), DueText(to).c_str(), failure.reason,
              name.empty() ? " that reads the schedules" : ", and sent as far as it can be made after 15 min");
  }
}

// One claimed run of a schedule read: made and sent, or held while its
// product-database reads fail and it was held less than kReportHoldSeconds
// ago; once held that long it is sent as made, saying what it lacks.
int MakeClaimedRun(const TextReportContext& base, const ReportSchedule& s, int64_t from, int64_t to, int64_t at,
                   int64_t floor, ChannelSendFn send, bool lockForLog) {
  const int64_t since = ReportRunHeldSince(base.db, s.rsid, to);
  const bool mayHold = since == 0 || at - since < kReportHoldSeconds;
  CDbReadOutcome reads;
  TextReportContext context = base;
  context.reads = &reads;
  const int result = DeliverScheduledReport(context, s, from, to, at, floor, send, lockForLog, !mayHold);
  if (reads.Failed() && mayHold) {
    HoldRun(base.db, s.rsid, s.rname, from, to, floor, at, reads.Failure());
    return -1;
  }
  if (since != 0) {
    ForgetHeldReportRun(base.db, s.rsid, to);
    if (reads.Failed())
      LogPrintf("[db] scheduled report '%s' due %s: %s for %lld min, so it was sent as far as it could be made, "
                "saying what it does not hold\n",
                s.rname.c_str(), DueText(to).c_str(), reads.Failure().reason,
                static_cast<long long>((at - since) / 60));
  }
  return result;
}

// The run of a schedule pushed to the queue (kind 2, queued at now).
DeliveryItem QueuedRun(const ReportSchedule& s, int64_t from, int64_t to, int64_t now, int64_t floor) {
  DeliveryItem item;
  item.kind = DeliveryItem::kReport;
  item.ntype = s.ntype;
  item.nconfig = s.nconfig;
  item.ncid = s.ncid;
  item.rsid = s.rsid;
  item.detail = s.rname;
  item.queued_at = now;
  item.window_start = from;
  item.window_end = to;
  item.history_floor = floor;
  return item;
}

// The held runs of db, once the schedules were read: queued again (or,
// without a queue, made at once); those whose schedule or enabled channel
// is gone are dropped.
void RequeueHeldRuns(CDBU* db, CTsdbStoreSet* stores, FlowStore* flows, CEventStore* events,
                     const std::string& eventsDbPath, int64_t now, ChannelSendFn send, DeliveryQueue* queue,
                     const std::vector<ReportSchedule>& schedules) {
  for (const nv_held_report_run_t& run : TakeHeldReportRuns(db)) {
    const ReportSchedule* s = nullptr;
    for (const ReportSchedule& candidate : schedules)
      if (candidate.rsid == run.rsid) s = &candidate;
    if (!s) {
      ForgetHeldReportRun(db, run.rsid, run.to);
      LogPrintf("[db] scheduled report (schedule %lld) due %s: dropped, its schedule or its enabled channel is gone\n",
                static_cast<long long>(run.rsid), DueText(run.to).c_str());
      continue;
    }
    if (!queue) {
      MakeClaimedRun(ContextOf(db, stores, flows, events, eventsDbPath), *s, run.from, run.to, now, run.floor, send,
                     false);
      continue;
    }
    const int pushed = queue->Push(QueuedRun(*s, run.from, run.to, now, run.floor));
    if (pushed == -2) {
      ForgetHeldReportRun(db, run.rsid, run.to);
      LogReportDelivery(db, -1, s->ncid, s->rname, "not delivered: service stopping", now, s->rsid);
    } else if (pushed < 0) {
      HoldReportRun(db, run.rsid, run.from, run.to, run.floor, now);  // the next tick tries again
    }
  }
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
                           int64_t at, int64_t floor, ChannelSendFn send, bool lockForLog, bool sendIncomplete) {
  std::string subject, body, detail;
  const bool whole = BuildTextReport(context, schedule, from, to, floor, &subject, &body, nullptr, nullptr) >= 0;
  if (!whole && !sendIncomplete) return -1;
  const int result = (send ? send : DispatchToChannel)(schedule.ntype, schedule.nconfig, subject, body, &detail);
  if (!whole && context.reads) detail += std::string(" (incomplete: ") + context.reads->Failure().reason + ")";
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
      const int pushed = queue->Push(QueuedRun(s, from, due, now, floor));
      if (pushed == -2) {
        LogReportDelivery(db, -1, s.ncid, s.rname, "not delivered: service stopping", now, s.rsid);
      } else if (pushed < 0) {
        LogReportDelivery(db, -1, s.ncid, s.rname,
                          "delivery queue full (" + std::to_string(queue->Count()) + " pending)", now, s.rsid);
      }
    } else {
      MakeClaimedRun(ContextOf(db, stores, flows, events, eventsDbPath), s, from, due, now, floor, send, false);
    }
  }
  RequeueHeldRuns(db, stores, flows, events, eventsDbPath, now, send, queue, schedules);
  return claimed;
}

int RunQueuedReportSchedule(CDBU* db, CTsdbStoreSet* stores, FlowStore* flows, CEventStore* events,
                            const std::string& eventsDbPath, int64_t rsid, int64_t from, int64_t to, int64_t at,
                            int64_t floor, ChannelSendFn send) {
  if (!db) return -1;
  std::vector<ReportSchedule> rows;
  {
    CDBUSequenceHold hold(db);
    if (rsid > 0 && ReadSchedules(db, rsid, &rows) < 0) {
      // not read is not gone: the run stays claimed and is held
      HoldRun(db, rsid, std::string(), from, to, floor, at, DbReadFailureOf(db));
      return -1;
    }
  }
  if (rows.empty() || rsid <= 0) {
    ForgetHeldReportRun(db, rsid, to);
    return -1;
  }
  return MakeClaimedRun(ContextOf(db, stores, flows, events, eventsDbPath), rows.front(), from, to, at, floor,
                        send, true);
}

int RunReportScheduleNow(CDBU* db, CTsdbStoreSet* stores, FlowStore* flows, CEventStore* events,
                         const std::string& eventsDbPath, int64_t rsid, int64_t now, int64_t floor,
                         ChannelSendFn send, CDbReadOutcome* reads) {
  if (!db || rsid <= 0) return -1;
  CDbReadOutcome own;
  if (!reads) reads = &own;
  std::vector<ReportSchedule> rows;
  if (ReadSchedules(db, rsid, &rows) < 0) {
    reads->Fail(db);
    return -1;
  }
  if (rows.empty()) return -1;
  const ReportSchedule& s = rows.front();
  // Asked for at the console: a report not read whole is said there, not sent.
  TextReportContext context = ContextOf(db, stores, flows, events, eventsDbPath);
  context.reads = reads;
  return DeliverScheduledReport(context, s, now - PeriodSeconds(s.period), now, now, floor, send, false, false);
}
