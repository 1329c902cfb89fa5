// The reports controller's schedule routes (list, save, delete, run) and
// its PDF export.
#include <cstring>
#include <ctime>
#include <vector>

#include "reports/api/report_answer.h"
#include "reports/api/report_query.h"
#include "reports/console/report_export.h"
#include "reports/console/reports_controller.h"
#include "reports/pdf/pdf_writer.h"
#include "reports/schedules/report_schedules.h"
#include "reports/schedules/schedule_form.h"
#include "service/buffer/string_buffer.h"
#include "service/text/json_text.h"
#include "service/text/utf8_cut.h"
#include "storage/audit_log_write.h"
#include "storage/dbu/dbu.h"
#include "storage/dbu/dbu_bind.h"
#include "web/access/audit_trail.h"
#include "web/server/db_read_failure.h"
#include "web/server/web_request.h"

namespace {

struct ScheduleListItem {
  int64_t rsid = 0;
  std::string rname, rtype, period;
  int32_t at_hour = 0, dow = 0, dom = 1;
  int64_t did = 0, ncid = 0;
  int32_t enabled = 0;
  int64_t last_sent_at = 0;
};

struct ChannelListItem {
  int64_t ncid = 0;
  std::string ncname, ntype;
  int32_t enabled = 0;
};

struct DeliveryLogItem {
  int64_t ncid = 0, sent_at = 0;
  std::string nstatus, ndetail;
  int64_t rsid = 0;
};

template <class T>
void ClearList(void* user) {
  static_cast<std::vector<T>*>(user)->clear();
}

int ReadScheduleItem(void* user, void* row, const unsigned long* lengths, int columns) {
  if (columns < 11) return 0;
  ScheduleListItem s;
  s.rsid = CDBU::ColumnInt64(row, 0);
  s.rname = CDBU::ColumnText(row, lengths, 1);
  s.rtype = CDBU::ColumnText(row, lengths, 2);
  s.period = CDBU::ColumnText(row, lengths, 3);
  s.at_hour = static_cast<int32_t>(CDBU::ColumnInt64(row, 4));
  s.dow = static_cast<int32_t>(CDBU::ColumnInt64(row, 5));
  s.dom = static_cast<int32_t>(CDBU::ColumnInt64(row, 6));
  s.did = CDBU::ColumnInt64(row, 7);
  s.ncid = CDBU::ColumnInt64(row, 8);
  s.enabled = static_cast<int32_t>(CDBU::ColumnInt64(row, 9));
  s.last_sent_at = CDBU::ColumnInt64(row, 10);
  static_cast<std::vector<ScheduleListItem>*>(user)->push_back(std::move(s));
  return 0;
}

int ReadChannelItem(void* user, void* row, const unsigned long* lengths, int columns) {
  if (columns < 4) return 0;
  ChannelListItem c;
  c.ncid = CDBU::ColumnInt64(row, 0);
  c.ncname = CDBU::ColumnText(row, lengths, 1);
  c.ntype = CDBU::ColumnText(row, lengths, 2);
  c.enabled = static_cast<int32_t>(CDBU::ColumnInt64(row, 3));
  static_cast<std::vector<ChannelListItem>*>(user)->push_back(std::move(c));
  return 0;
}

int ReadDeliveryItem(void* user, void* row, const unsigned long* lengths, int columns) {
  if (columns < 5) return 0;
  DeliveryLogItem d;
  d.ncid = CDBU::ColumnInt64(row, 0);
  d.sent_at = CDBU::ColumnInt64(row, 1);
  d.nstatus = CDBU::ColumnText(row, lengths, 2);
  d.ndetail = CDBU::ColumnText(row, lengths, 3);
  d.rsid = CDBU::ColumnInt64(row, 4);
  static_cast<std::vector<DeliveryLogItem>*>(user)->push_back(std::move(d));
  return 0;
}

// False, with the list emptied, when the rows could not be read.
template <class T>
bool Select(CDBU* db, const std::string& sql, querypostrowcopyfunc fn, std::vector<T>* out) {
  if (!db || CDBU::SelectWithRetry(db, sql.c_str(), static_cast<int32_t>(sql.size()), fn, out, ClearList<T>) < 0) {
    out->clear();
    return false;
  }
  return true;
}

std::string FormField(void* context, const char* name) {
  CWebRequest* request = static_cast<CWebRequest*>(context);
  CStringBuffer buffer;
  if (request->FormVarToBuffer(name, &buffer) != 0 || buffer.Length() <= 0) return std::string();
  return std::string(buffer.CStr(), static_cast<size_t>(buffer.Length()));
}

int Json(CWebRequest* request, const std::string& body) {
  return request->SendJson(body.data(), static_cast<int>(body.size()));
}

void AppendJsonString(std::string* out, const char* name, const std::string& value) {
  *out += ",\"";
  *out += name;
  *out += "\":\"";
  JsonEscapeAppend(out, value);
  *out += "\"";
}

void AppendJsonInt(std::string* out, const char* name, int64_t value) {
  *out += ",\"";
  *out += name;
  *out += "\":" + Int64ToText(value);
}

int64_t Now() { return static_cast<int64_t>(time(nullptr)); }

}  // namespace

int CWGUIModelViewControllerNV_Reports::ReportSchedulesJson(CWebRequest* request) {
  CDBU* db = Database();
  std::vector<ScheduleListItem> schedules;
  std::vector<ChannelListItem> channels;
  // Schedules or channels that could not be read are not an empty list.
  if (!Select(db,
              "SELECT rsid, rname, rtype, period, at_hour, COALESCE(dow,0), COALESCE(dom,1), COALESCE(did,0), ncid, "
              "enabled, COALESCE(last_sent_at,0) FROM nrvn_s_report_schedule ORDER BY rname",
              ReadScheduleItem, &schedules) ||
      !Select(db, "SELECT ncid, ncname, ntype, COALESCE(enabled,0) FROM nrvn_s_notification_channel ORDER BY ncname",
              ReadChannelItem, &channels)) {
    return SendDbReadFailure(request, db);
  }
  std::vector<DeliveryLogItem> deliveries;
  if (db) {
    Select(db,
           "SELECT " + CDBU::TopClause(db, 1000) +
               "ncid, sent_at, nstatus, ndetail, COALESCE(rsid,0) FROM nrvn_s_notification_log WHERE aid=0 ORDER BY "
               "sent_at DESC, nlid DESC" +
               CDBU::LimitClause(db, 1000),
           ReadDeliveryItem, &deliveries);
  }
  const int64_t now = Now();
  std::string body = "{\"ok\":true,\"now\":" + Int64ToText(now) + ",\"schedules\":[";
  bool first = true;
  for (const ScheduleListItem& s : schedules) {
    const DeliveryLogItem* last = nullptr;
    for (const DeliveryLogItem& d : deliveries) {
      if (d.rsid == s.rsid) {
        last = &d;
        break;
      }
    }
    const std::string prefix = s.rname + ": ";
    if (!last) {
      for (const DeliveryLogItem& d : deliveries) {
        if (d.rsid == 0 && d.ncid == s.ncid && d.ndetail.compare(0, prefix.size(), prefix) == 0) {
          last = &d;
          break;
        }
      }
    }
    std::string lastError;
    if (last && last->nstatus != "sent") {
      lastError = last->ndetail.compare(0, prefix.size(), prefix) == 0 ? last->ndetail.substr(prefix.size())
                                                                        : last->ndetail;
      if (lastError.size() > 240) lastError = CutUtf8(lastError, 237) + "...";
    }
    if (!first) body += ",";
    first = false;
    body += "{\"rsid\":" + Int64ToText(s.rsid);
    AppendJsonString(&body, "name", s.rname);
    AppendJsonString(&body, "rtype", s.rtype);
    AppendJsonString(&body, "period", s.period);
    AppendJsonInt(&body, "at_hour", s.at_hour);
    AppendJsonInt(&body, "dow", s.dow);
    AppendJsonInt(&body, "dom", s.dom);
    AppendJsonInt(&body, "did", s.did);
    AppendJsonInt(&body, "ncid", s.ncid);
    AppendJsonInt(&body, "enabled", s.enabled);
    AppendJsonInt(&body, "last_sent", s.last_sent_at);
    AppendJsonString(&body, "last_status", last ? last->nstatus : std::string());
    AppendJsonInt(&body, "last_attempt", last ? last->sent_at : 0);
    AppendJsonString(&body, "last_error", lastError);
    AppendJsonInt(&body, "due_at", ScheduleDueAt(s.period, s.at_hour, s.dow, s.dom, now));
    body += "}";
  }
  body += "],\"channels\":[";
  first = true;
  for (const ChannelListItem& c : channels) {
    if (!first) body += ",";
    first = false;
    body += "{\"ncid\":" + Int64ToText(c.ncid);
    AppendJsonString(&body, "name", c.ncname);
    AppendJsonString(&body, "ntype", c.ntype);
    AppendJsonInt(&body, "enabled", c.enabled);
    body += "}";
  }
  body += "]}";
  return Json(request, body);
}

int CWGUIModelViewControllerNV_Reports::SaveReportSchedule(CWebRequest* request, int64_t uid) {
  if (request->ReadForm() == 1 && request->Status() >= 400) return 0;  // refused and answered
  ScheduleForm form;
  ParseScheduleForm(FormField, request, &form);
  const std::string refusal = ScheduleFormRefusal(form);
  if (refusal == "name_too_long") {
    std::string body = "{\"ok\":false,\"error\":\"name_too_long\",\"field\":\"report name\",\"message\":\"";
    JsonEscapeAppend(&body, ReportNameTooLong());
    return Json(request, body + "\"}");
  }
  if (!refusal.empty()) return Json(request, "{\"ok\":false,\"error\":\"bad_args\"}");
  CDBU* db = Database();
  if (!db) return Json(request, DbWriteFailureJson("not_saved", db, "The schedule was not saved"));
  CDBUBindList b;
  b.AddText(form.rname.c_str(), static_cast<int32_t>(form.rname.size()));
  b.AddText(form.rtype.c_str(), static_cast<int32_t>(form.rtype.size()));
  b.AddText(form.period.c_str(), static_cast<int32_t>(form.period.size()));
  b.AddInt64(form.at_hour);
  b.AddInt64(form.dow);
  b.AddInt64(form.dom);
  b.AddInt64(form.did);
  b.AddInt64(form.ncid);
  b.AddInt64(form.enabled);
  int changed = 0;
  int64_t entity = form.rsid;
  const bool update = form.rsid > 0;
  if (update) {
    b.AddInt64(form.rsid);
    changed = db->UpdatePrepared(
        "UPDATE nrvn_s_report_schedule SET rname=?, rtype=?, period=?, at_hour=?, dow=?, dom=?, did=?, ncid=?, "
        "enabled=? WHERE rsid=?",
        -1, &b);
  } else {
    b.AddInt64(0);
    int64_t id = 0;
    changed = db->InsertPrepared(
        "INSERT INTO nrvn_s_report_schedule (rname, rtype, period, at_hour, dow, dom, did, ncid, enabled, "
        "last_sent_at) VALUES (?, ?, ?, ?, ?, ?, ?, ?, ?, ?)",
        -1, &b, &id);
    entity = id;
    if (changed == 0) {
      return Json(request,
                  WriteFailureJson("not_saved", "The schedule was not saved: the product database stored no row. Try "
                                                "again."));
    }
  }
  if (changed < 0) return Json(request, DbWriteFailureJson("not_saved", db, "The schedule was not saved"));
  if (changed > 0) {
    const std::string detail = std::string(update ? "updated" : "created") + " " + form.period +
                               " report schedule \"" + form.rname + "\" (" + form.rtype + ")";
    AuditLogWrite(db, update ? "rule.update" : "rule.create", uid, "rule", Int64ToText(entity), detail, Now());
  }
  if (update) return Json(request, "{\"ok\":true}");
  return Json(request, "{\"ok\":true,\"rsid\":" + Int64ToText(entity) + "}");
}

int CWGUIModelViewControllerNV_Reports::DeleteReportSchedule(CWebRequest* request, int64_t uid) {
  if (request->ReadForm() == 1 && request->Status() >= 400) return 0;  // refused and answered
  const int64_t rsid = ParseQueryInt64(FormField(request, "rsid").c_str(), 0);
  if (rsid <= 0) return Json(request, "{\"ok\":false,\"error\":\"bad_args\"}");
  CDBU* db = Database();
  const std::string sql = "DELETE FROM nrvn_s_report_schedule WHERE rsid=" + std::to_string(rsid);
  const int removed = db ? db->Delete(sql.c_str(), static_cast<int32_t>(sql.size())) : -1;
  // A delete that failed is not answered as done: the schedule is still there.
  if (removed < 0) return Json(request, DbWriteFailureJson("not_deleted", db, "The schedule was not deleted"));
  if (removed > 0) {
    AuditLogWrite(db, "rule.delete", uid, "rule", Int64ToText(rsid), "deleted report schedule " + Int64ToText(rsid),
                  Now());
  }
  return Json(request, "{\"ok\":true}");
}

int CWGUIModelViewControllerNV_Reports::RunReportScheduleRequest(CWebRequest* request, int64_t uid) {
  if (request->ReadForm() == 1 && request->Status() >= 400) return 0;  // refused and answered
  const int64_t rsid = ParseQueryInt64(FormField(request, "rsid").c_str(), 0);
  CDBU* db = Database();
  const int64_t now = Now();
  CDbReadOutcome reads;
  const int result = RunReportScheduleNow(db, ReportsStoreSet(), flows_, ReportsEventStore(), eventsDbPath_, rsid, now,
                                          ReportHistoryFloor(now), send_, &reads);
  // Not made because the product database could not be read: nothing was
  // sent and nothing logged, so the answer says why.
  if (reads.Failed()) {
    const nv_db_read_failure_t& f = reads.Failure();
    return Json(request, WriteFailureJson(f.code, std::string("The report was not sent: ") + f.reason +
                                                      ", so the report could not be made whole. Try again once the "
                                                      "database answers."));
  }
  if (result != 0) return Json(request, "{\"ok\":false,\"error\":\"delivery failed (see notification log)\"}");
  AuditLogWrite(db, "rule.update", uid, "rule", Int64ToText(rsid),
                "ran report schedule " + Int64ToText(rsid) + " on demand", now);
  return Json(request, "{\"ok\":true,\"result\":\"sent\"}");
}

int CWGUIModelViewControllerNV_Reports::ExportReportPdf(CWebRequest* request) {
  const char* typeValue = request->QueryVar("type");
  const std::string type = typeValue ? typeValue : "availability";
  const int64_t from = ParseQueryInt64(request->QueryVar("from"), 0);
  const int64_t to = ParseQueryInt64(request->QueryVar("to"), 0);
  const int64_t did = ParseQueryInt64(request->QueryVar("did"), 0);
  // to - from cannot overflow once from is above 0
  if (from <= 0 || to <= from || to - from > kReportMaxWindowDays * 86400) {
    return Json(request, ReportErrorJson("bad range"));
  }
  CDBU* db = Database();
  const int64_t now = Now();
  const int64_t floor = ReportHistoryFloor(now);
  TextReportContext context;
  context.db = db;
  context.stores = ReportsStoreSet();
  context.flows = flows_;
  context.events = ReportsEventStore();
  context.eventsDbPath = eventsDbPath_;
  context.now = now;
  const std::string title = ReportExportTitle(type);
  std::vector<AvailabilityReportRow> rows;
  const bool availability = type == "availability";
  // The product database not read makes no report: a document of no
  // devices would be saved as the period's report.
  int64_t devices = 0;
  if ((availability && AvailabilityByDevice(db, context.events, from, to, &rows, context.stores, floor, now) < 0) ||
      !db || CDBU::SelectFirstInt64(db, "SELECT COUNT(*) FROM nrvn_s_device", &devices) < 0) {
    const std::string refusal =
        std::string("The report could not be made: ") + DbReadFailureReason(db) + ". Try again.";
    return request->SendHtmlStatus(refusal.data(), static_cast<int>(refusal.size()), 503);
  }
  ReportCoverageFacts facts;
  ReportCoverageFactsClear(&facts);
  std::string text;
  CDbReadOutcome reads;
  context.reads = &reads;
  if (RenderReportForExport(context, type, did, from, to, title, &text, floor, availability ? &rows : nullptr,
                            &facts) < 0) {
    const std::string refusal =
        std::string("The report could not be made: ") + reads.Failure().reason + ". Try again.";
    return request->SendHtmlStatus(refusal.data(), static_cast<int>(refusal.size()), 503);
  }
  std::string subtitle, bodyText;
  SplitReportHeadLine(text, &subtitle, &bodyText);
  std::string paragraph;
  if (availability) {
    paragraph = AvailabilityVerdictText(db, context.stores, context.events, from, to, floor, rows, now);
  } else if (type == "sensors") {
    paragraph = MeasuredParagraph(facts);
  } else if (type == "traffic") {
    paragraph = CollectorCoverageParagraph(facts);
  } else if (type == "digest") {
    paragraph = ServiceObservingParagraph(facts);
  }
  if (!paragraph.empty()) bodyText = paragraph + "\n" + bodyText;
  std::string pdf;
  WritePdfDocument(title, subtitle, bodyText, &pdf);
  char disposition[128];
  const int n = snprintf(disposition, sizeof disposition, "Content-Disposition: attachment; filename=norvane-%s.pdf",
                         ReportExportFileWord(type));
  return request->SendFile(pdf.data(), static_cast<int>(pdf.size()), "application/pdf",
                           n > 0 && static_cast<size_t>(n) < sizeof disposition ? disposition : nullptr);
}
