// The reports controller's dispatch, page, device list and report answers.
#include "reports/console/reports_controller.h"

#include <cstring>
#include <ctime>
#include <vector>

#include "flows/figures/flow_figure_queries.h"
#include "flows/flow_store.h"
#include "flows/flow_window.h"
#include "inventory/devices/builtin_devices.h"
#include "poll/engine/local_probe.h"
#include "poll/engine/retention_cutoff.h"
#include "reports/api/report_answer.h"
#include "reports/data/report_data.h"
#include "reports/data/sensors_report_jobs.h"
#include "history/coverage/watch_coverage_cache.h"
#include "reports/helpers/inventory/device_group_names.h"
#include "reports/texts/report_texts.h"
#include "reports/texts/text_report.h"
#include "service/text/json_text.h"
#include "storage/dbu/dbu.h"
#include "web/access/signed_in_name.h"
#include "web/access/accounts/tiers.h"
#include "web/access/audit_trail.h"
#include "web/access/request_gate.h"
#include "web/server/request_timing.h"
#include "web/server/web_assets.h"
#include "web/format/template_fill.h"
#include "web/server/web_request.h"
#include "web/server/db_read_failure.h"

namespace {

// The most sensor rows one answer carries.
constexpr int32_t kSensorRowsMax = 100000;
// The most talkers and conversations one traffic answer carries.
constexpr int32_t kTrafficRowsMax = 1000;

int SendText(CWebRequest* request, const std::string& body, bool json) {
  return json ? request->SendJson(body.data(), static_cast<int>(body.size()))
              : request->SendHtml(body.data(), static_cast<int>(body.size()));
}

int ReadIdName(void* user, void* row, const unsigned long* lengths, int columns) {
  if (columns < 2) return 0;
  static_cast<std::vector<std::pair<int64_t, std::string>>*>(user)->emplace_back(CDBU::ColumnInt64(row, 0),
                                                                                 CDBU::ColumnText(row, lengths, 1));
  return 0;
}

void ClearIdNames(void* user) { static_cast<std::vector<std::pair<int64_t, std::string>>*>(user)->clear(); }

}  // namespace

CDBU* CWGUIModelViewControllerNV_Reports::Database() const {
  if (db_) return db_;
  return holder_ ? holder_->Get() : nullptr;
}

CEventStore* CWGUIModelViewControllerNV_Reports::ReportsEventStore() const {
  return probe_ ? probe_->GetEventStore() : events_;
}

CTsdbStoreSet* CWGUIModelViewControllerNV_Reports::ReportsStoreSet() const {
  return probe_ ? probe_->GetTsdbStoreSet() : stores_;
}

int64_t CWGUIModelViewControllerNV_Reports::ReportHistoryFloor(int64_t now) const {
  return RetentionCutoff(probe_ ? probe_->GetRetentionDays() : retentionDays_, now);
}

int CWGUIModelViewControllerNV_Reports::ProcessInput(CWebRequest* request) {
  nv_request_timing_t timing(request);
  CDBU* db = Database();
  int64_t uid = 0;
  std::string tier;
  if (RequireSession(db, request, &uid, &tier) != 1) return 0;
  const char* path = request->Uri();
  if (!path) return 1;
  // 1 GET or HEAD, 2 POST
  const bool get = request->Method() == 1;
  const bool post = request->Method() == 2;
  if (strcmp(path, "/reports") == 0) return ServeReportsPage(request);
  if (strcmp(path, "/api/report") == 0) return AnswerReport(request, false);
  if (strcmp(path, "/api/report.csv") == 0) return AnswerReport(request, true);
  if (strcmp(path, "/api/report/devices") == 0) return ReportDevicesJson(request);
  if (strcmp(path, "/api/report.pdf") == 0) return ExportReportPdf(request);
  if (get && strcmp(path, "/api/report/schedules") == 0) return ReportSchedulesJson(request);
  if (post && strncmp(path, "/api/report/schedule/", 21) == 0) {
    if (TierRank(tier) < 2) return RequireTier(request, 2);
    if (strcmp(path + 21, "save") == 0) return SaveReportSchedule(request, uid);
    if (strcmp(path + 21, "delete") == 0) return DeleteReportSchedule(request, uid);
    if (strcmp(path + 21, "run") == 0) return RunReportScheduleRequest(request, uid);
  }
  if (strcmp(path, "/nv-reports.js") == 0) {
    const unsigned char* data = nullptr;
    size_t size = 0;
    if (WebAssetGet("nv-reports.js", &data, &size)) {
      return request->SendJavaScript(reinterpret_cast<const char*>(data), static_cast<int>(size));
    }
    static const char kMissing[] = "/* nv-reports.js not found in the working directory */";
    return request->SendJavaScript(kMissing, static_cast<int>(sizeof kMissing - 1));
  }
  return 1;
}

int CWGUIModelViewControllerNV_Reports::ServeReportsPage(CWebRequest* request) {
  std::string page;
  if (!WebAssetText("reports.tmpl.html", &page)) {
    static const char kMissing[] = "reports.tmpl.html not found in the working directory";
    return request->SendHtml(kMissing, static_cast<int>(sizeof kMissing - 1));
  }
  CDBU* db = Database();
  std::string user = "operator";
  int64_t uid = 0;
  std::string tier;
  if (RequireSession(db, request, &uid, &tier) == 1 && uid > 0) {
    const std::string name = SignedInName(db, uid);
    if (!name.empty()) user = name;
  }
  // element text: the HTML escape of the console
  const std::string userText = HtmlEscapeFull(user);
  const std::string tierText = HtmlEscapeFull(tier);
  TemplateFill(&page, {{"{{BRAND_INITIAL}}", "N"},
                       {"{{BRAND_NAME}}", "Norvane"},
                       {"{{BRAND_TAG}}", "PROD"},
                       {"{{USER}}", userText},
                       {"{{TIER}}", tierText}});
  return request->SendHtml(page.data(), static_cast<int>(page.size()));
}

int CWGUIModelViewControllerNV_Reports::ReportDevicesJson(CWebRequest* request) {
  CDBU* db = Database();
  std::vector<std::pair<int64_t, std::string>> rows;
  const std::string sql = "SELECT did, display_name FROM nrvn_s_device WHERE is_monitored=1 AND " +
                          BuiltinDeviceFilterSql(nullptr) + " ORDER BY display_name";
  if (!db || CDBU::SelectWithRetry(db, sql.c_str(), static_cast<int32_t>(sql.size()), ReadIdName, &rows,
                                   ClearIdNames) < 0) {
    // Not read is never "no devices".
    return SendDbReadFailure(request, db);
  }
  std::string body = "{\"ok\":true,\"devices\":[";
  bool first = true;
  for (const auto& [did, name] : rows) {
    if (!first) body.push_back(',');
    first = false;
    body += "{\"did\":" + Int64ToText(did) + ",\"name\":\"";
    JsonEscapeAppend(&body, name);
    body += "\"}";
  }
  body += "]}";
  return SendText(request, body, true);
}

TrafficAnswer CWGUIModelViewControllerNV_Reports::FetchTraffic(CWebRequest* request, int64_t from, int64_t to) {
  TrafficAnswer t;
  t.from = from;
  t.to = to;
  const char* exporterText = request->QueryVar("exporter");
  const std::string exporter = exporterText ? exporterText : "";
  const int limit = ReportRowLimit(QueryInt64(request, "limit", 25), kTrafficRowsMax);
  int64_t hourFrom = 0, hourTo = 0, minuteFrom = from;
  const bool split = FlowWindowSplit(&hourFrom, &hourTo, from, to, flows_->MinuteFloor(), flows_->HourlyHistoryStart(),
                                     &minuteFrom);
  if (split) t.note = FlowDetailNote(LocalMinuteText(hourFrom), LocalMinuteText(minuteFrom), true);
  // a failed query leaves its list empty
  if (split) {
    if (CFlowFigures(flows_).TopTalkersWithHours(hourFrom, hourTo, minuteFrom, to, exporter, limit, &t.talkers) < 0) t.talkers.clear();
  } else if (CFlowFigures(flows_).TopTalkers(minuteFrom, exporter, limit, &t.talkers, to, 0) < 0) {
    t.talkers.clear();
  }
  if (CFlowFigures(flows_).TopConversations(minuteFrom, exporter, limit, &t.conversations, to, 0) < 0) t.conversations.clear();
  if (CFlowFigures(flows_).DscpTotals(minuteFrom, exporter, &t.classes, to, 0) < 0) t.classes.clear();
  if (split) CFlowFigures(flows_).DscpTotalsWithHours(hourFrom, hourTo, exporter, 0, &t.classes);
  t.apps_ok = CFlowFigures(flows_).AppTotals(minuteFrom, exporter, &t.apps, to, 0) >= 0 &&
              (!split || CFlowFigures(flows_).AppTotalsWithHours(hourFrom, hourTo, exporter, 0, &t.apps) >= 0);
  if (t.apps_ok) t.apps_since = CFlowFigures(flows_).AppHistoryStart();
  std::vector<FlowFigureRow> all;
  int64_t allBytes = 0, allAddrs = 0;
  const bool allOk = CFlowFigures(flows_).TopTalkersAllSources(split ? hourFrom : 0, split ? hourTo : 0, minuteFrom, to, exporter, 0,
                                                  static_cast<int>(kCountryPlacedAddresses), &all, &allBytes,
                                                  &allAddrs) >= 0;
  TrafficPlaceCountries(&t, allOk, all, allBytes, allAddrs, flows_->TopTalkersPerMinute());
  return t;
}

namespace {

// A report not read: the failure as JSON (503), or for a CSV download the
// sentence as text (503), so that no empty file is saved as the report.
int ReportUnread(CWebRequest* request, CDBU* db, bool csv) {
  if (!csv) return SendDbReadFailure(request, db);
  const nv_db_read_failure_t f = DbReadFailureOf(db);
  const std::string text = std::string("The report could not be made: ") + f.reason + ". Try again.";
  return request->SendHtmlStatus(text.data(), static_cast<int>(text.size()), 503);
}

}  // namespace

int CWGUIModelViewControllerNV_Reports::AnswerReport(CWebRequest* request, bool csv) {
  CDBU* db = Database();
  const char* typeValue = request->QueryVar("type");
  const std::string type = typeValue ? typeValue : "";
  const int64_t now = static_cast<int64_t>(time(nullptr));
  int64_t from = 0, to = 0;
  if (!ReportWindow(request->QueryVar("from"), request->QueryVar("to"), now, &from, &to)) {
    return SendText(request, ReportErrorJson("bad range"), true);
  }
  if (!IsReportType(type.c_str())) return SendText(request, ReportErrorJson("unknown report type"), true);
  CTsdbStoreSet* stores = ReportsStoreSet();
  CEventStore* events = ReportsEventStore();
  const int64_t floor = ReportHistoryFloor(now);
  std::string body;
  if (type == "availability") {
    AvailabilityAnswer a;
    a.from = from;
    a.to = to;
    // A report whose rows could not be read answers as that, never as a
    // report of nothing.
    if (AvailabilityByDevice(db, events, from, to, &a.rows, stores, floor, now) < 0) return ReportUnread(request, db, csv);
    WatchGapInit(&a.watch);
    WatchGapSummary(db, stores, events, from, to, now, floor, &a.watch);
    if (csv) {
      body = AvailabilityCsv(a);
    } else {
      LoadDeviceGroupNames(db, &a.groups);
      a.extras = QueryInt64(request, "extras", 0) != 0;
      if (a.extras && (DailyAvailability(db, events, from, to, &a.days, stores, floor, now) < 0 ||
                       AlertClock(db, &a.clock, from, to) < 0)) {
        return ReportUnread(request, db, csv);
      }
      body = AvailabilityJson(a);
    }
  } else if (type == "alerts") {
    std::vector<AlertCountsRow> rows;
    AlertCountsRow exempt;
    if (AlertsByDevice(db, &rows, from, to, &exempt) < 0) return ReportUnread(request, db, csv);
    body = csv ? AlertsCsv(rows)
               : AlertsJson(from, to, rows, ReportWatchFragment(db, stores, events, from, to, floor, nullptr, now),
                            &exempt);
  } else if (type == "sensors") {
    if (!stores) return SendText(request, ReportErrorJson("no poll data yet"), true);
    const int64_t did = QueryInt64(request, "did", 0);
    const int32_t limit = ReportRowLimit(QueryInt64(request, "limit", 500), kSensorRowsMax);
    std::vector<SensorRow> rows;
    // A long window is read in slices across requests, so no request holds
    // a console worker for the whole store.
    const int sliced = SensorsReportInSlices(db, stores, did, from, to, limit, kSensorsReportSliceMs, &rows);
    if (sliced < 0) return ReportUnread(request, db, csv);
    if (sliced == 0) {
      static const char kPreparing[] =
          "The sensors report is being prepared; ask again in a few seconds to fetch it.";
      if (csv) return request->SendHtmlStatus(kPreparing, static_cast<int>(sizeof kPreparing - 1), 503);
      return SendText(request,
                      std::string("{\"ok\":false,\"error\":\"being prepared\",\"preparing\":true,\"message\":\"") +
                          kPreparing + "\"}",
                      true);
    }
    body = csv ? SensorsCsv(rows) : SensorsJson(from, to, rows, ReportWatchFragment(db, stores, events, from, to, floor, nullptr, now));
  } else if (type == "traffic") {
    // the flow store is attached only when it opened
    if (!flows_) return SendText(request, ReportErrorJson("flow store not available"), true);
    const TrafficAnswer t = FetchTraffic(request, from, to);
    body = csv ? TrafficCsv(t) : TrafficJson(t, ReportWatchFragment(db, stores, events, from, to, floor, nullptr, now));
  } else {
    DigestTotals totals;
    DigestTotalsInit(&totals);
    if (DigestCounts(db, eventsDbPath_, from, to, &totals) < 0) return ReportUnread(request, db, csv);
    WatchGap gap;
    const std::string watch = ReportWatchFragment(db, stores, events, from, to, floor, &gap, now);
    body = csv ? DigestCsv(totals, gap) : DigestJson(from, to, totals, watch);
  }
  if (!csv) return SendText(request, body, true);
  const std::string disposition = "Content-Disposition: attachment; filename=\"report-" + type + ".csv\"";
  return request->SendFile(body.data(), static_cast<int>(body.size()), "text/csv", disposition.c_str());
}
