// The events controller.
#include "pages/events/events_controller.h"

#include <cstdio>
#include <ctime>

#include "alerts/event_alert_sink.h"
#include "alerts/events/event_alert_rule_api.h"
#include "alerts/events/event_alert_settings.h"
#include "pages/devices/asset_route.h"
#include "pages/events/event_losses.h"
#include "pages/events/event_query.h"
#include "pages/events/events_csv.h"
#include "pages/events/events_page.h"
#include "pages/events/events_routes.h"
#include "storage/dbu/dbu_bind.h"
#include "pages/frame/form_read.h"
#include "service/text/json_text.h"
#include "storage/audit_log_write.h"
#include "storage/dbu/dbu.h"
#include "storage/dbu/dbu_transaction.h"
#include "telemetry/event_store.h"
#include "web/access/signed_in_name.h"
#include "web/access/accounts/tiers.h"
#include "web/access/request_gate.h"
#include "web/server/db_read_failure.h"
#include "web/server/request_timing.h"
#include "web/server/web_assets.h"
#include "web/server/web_request.h"

namespace {

constexpr char kTemplate[] = "events.tmpl.html";
constexpr char kScriptName[] = "nv-events.js";
constexpr const char* kKinds[] = {"syslog", "trap", "winevent", "availability", "flow"};
constexpr const char* kFloors[] = {"critical", "error", "warning", "info"};
constexpr char kReloadFailed[] =
    "\"reload_failed\":true,\"message\":\"Saved, but the running alert rules could not be refreshed from the "
    "database: the previous rules stay in effect until the next save or restart.\",";

int SendJsonText(CWebRequest* request, const std::string& body) {
  return request->SendJson(body.data(), static_cast<int>(body.size()));
}

std::string ErrorJson(const std::string& error) {
  std::string out = "{\"ok\":false,\"error\":\"";
  JsonEscapeAppend(&out, error);
  out += "\"}";
  return out;
}

std::string QueryText(CWebRequest* request, const char* name) {
  const char* v = request->QueryVar(name);
  return v ? std::string(v) : std::string();
}

int64_t QueryInt64(CWebRequest* request, const char* name, int64_t fallback) {
  const char* v = request->QueryVar(name);
  if (!v || !*v) return fallback;
  return ParseDecimalInt64(v);
}

int64_t FormInt64(CWebRequest* request, const char* name, int64_t fallback) {
  const std::string v = GetFormFieldString(request, name);
  if (v.empty()) return fallback;
  return ParseDecimalInt64(v);
}

int32_t Clamp32(int64_t v) {
  if (v > INT32_MAX) return INT32_MAX;
  if (v < INT32_MIN) return INT32_MIN;
  return static_cast<int32_t>(v);
}

int KeepFirstText(void* user, void* row, const unsigned long* lengths, int columns) {
  auto* out = static_cast<std::pair<bool, std::string>*>(user);
  if (columns > 0 && !out->first) {
    out->first = true;
    out->second = CDBU::ColumnText(row, lengths, 0);
  }
  return 0;
}

void ResetFirstText(void* user) { *static_cast<std::pair<bool, std::string>*>(user) = {false, std::string()}; }

// -1 failed, 0 no row, 1 found. The keys are fixed names.
int AppStateRead(CDBU* db, const char* key, std::string* out) {
  static const char kSql[] = "SELECT v FROM nrvn_s_appstate WHERE k=?";
  CDBUBindList values;
  values.AddText(key);
  std::pair<bool, std::string> found{false, std::string()};
  if (CDBU::SelectBoundWithRetry(db, kSql, sizeof kSql - 1, &values, KeepFirstText, &found, ResetFirstText) < 0) {
    return -1;
  }
  *out = found.second;
  return found.first ? 1 : 0;
}

// One settings row written inside the transaction: updated when it exists,
// else inserted (an update that changes nothing counts no rows on some
// servers, so the row is looked for first).
int AppStateWrite(CDBUTransaction* tx, const char* key, const std::string& value, const char* step) {
  static const std::string kFind = "SELECT v FROM nrvn_s_appstate WHERE k=?";
  CDBUBindList find;
  find.AddText(key);
  std::string old;
  const int found = tx->SelectFirstTextBound(kFind, &find, &old, step);
  if (found < 0) return -1;
  if (found == 1) {
    static const std::string kUpdate = "UPDATE nrvn_s_appstate SET v=? WHERE k=?";
    CDBUBindList update;
    update.AddText(value.data(), static_cast<int32_t>(value.size()));
    update.AddText(key);
    return tx->UpdatePrepared(kUpdate, &update, step) < 0 ? -1 : 0;
  }
  static const std::string kInsert = "INSERT INTO nrvn_s_appstate (k, v) VALUES (?, ?)";
  CDBUBindList insert;
  insert.AddText(key);
  insert.AddText(value.data(), static_cast<int32_t>(value.size()));
  return tx->InsertPrepared(kInsert, &insert, nullptr, step) < 0 ? -1 : 0;
}

}  // namespace

const char* EventAlertFloorWord(int32_t level) {
  if (level < 0) return "off";
  if (level > 7) level = 5;
  if (level <= 2) return "critical";
  if (level == 3) return "error";
  if (level == 4) return "warning";
  return "info";
}

void EventAlertFloorJson(const CEventAlertSink* sink, bool fromSettings, const std::string& kindsOff,
                         std::string* out) {
  *out += "{\"floor\":\"";
  *out += EventAlertFloorWord(sink ? sink->Floor() : -1);
  *out += "\",\"source\":\"";
  *out += fromSettings ? "settings" : "cnf";
  *out += "\",\"kinds_off\":\"";
  JsonEscapeAppend(out, kindsOff);
  *out += "\"}";
}

std::string CanonicalKindsOff(const std::string& posted) {
  std::string list;
  for (const char* k : kKinds) {
    if (posted.find(k) == std::string::npos) continue;
    if (!list.empty()) list += ',';
    list += k;
  }
  return list;
}

CDBU* CWGUIModelViewControllerNV_Events::Database() const {
  if (database_) return database_(context_);
  return holder_ ? holder_->Get() : nullptr;
}

int64_t CWGUIModelViewControllerNV_Events::Now() const {
  return clock_ ? clock_() : static_cast<int64_t>(time(nullptr));
}

int CWGUIModelViewControllerNV_Events::ProcessInput(CWebRequest* request) {
  if (!request) return 0;
  nv_request_timing_t timing(request);
  const nv_events_route_t* route = FindEventsRoute(request->Uri());
  // The script needs no identity.
  if (route && route->handler == EventsHandler::kScript) return Script(request);
  int64_t uid = 0;
  std::string tier;
  if (RequireSessionAt(Database(), request, Now(), &uid, &tier) != 1) return 0;
  if (!route) return 1;
  // A write route answers only a POST; any other method is left unanswered
  // (the server refuses it before this controller runs).
  if (route->methods == kWebPost && request->Method() != 2) return 1;
  if (route->minTier > 0 && TierRank(tier) < route->minTier) return RequireTier(request, route->minTier);
  switch (route->handler) {
    case EventsHandler::kEvents:
      return ApiEvents(request);
    case EventsHandler::kEventsCsv:
      return ApiEventsCsv(request);
    case EventsHandler::kFloor:
      return ApiAlertFloor(request);
    case EventsHandler::kFloorSave:
      return ApiAlertFloorSave(request, uid);
    case EventsHandler::kRules:
      return ApiRules(request);
    case EventsHandler::kRuleSave:
      return ApiRuleSave(request, uid);
    case EventsHandler::kRuleRemove:
      return ApiRuleRemove(request, uid);
    case EventsHandler::kRuleTest:
      return ApiRuleTest(request);
    case EventsHandler::kPage:
      return EventsPage(request, uid, tier);
    case EventsHandler::kScript:
      return Script(request);
  }
  return 1;
}

int CWGUIModelViewControllerNV_Events::Script(CWebRequest* request) {
  const unsigned char* data = nullptr;
  size_t size = 0;
  if (WebAssetGet(kScriptName, &data, &size)) {
    return SendAssetWithEtag(request, data, size, "text/javascript", kScriptName);
  }
  static const char kMissing[] = "/* nv-events.js is not embedded in this build */";
  return request->SendJavaScript(kMissing, static_cast<int>(sizeof kMissing - 1));
}

int CWGUIModelViewControllerNV_Events::ApiEvents(CWebRequest* request) {
  if (!store_) return SendJsonText(request, ErrorJson("event store not available"));
  const int sev = Clamp32(QueryInt64(request, "sev", -1));
  const int kind = Clamp32(QueryInt64(request, "kind", -1));
  const int64_t since = QueryInt64(request, "since", 0);
  int64_t limit = QueryInt64(request, "limit", 50);
  if (limit <= 0) limit = 50;
  if (limit > 500) limit = 500;
  std::vector<TelemetryEvent> rows;
  if (store_->ListEvents(sev, std::string(), since, static_cast<int>(limit), &rows, kind) < 0) {
    return SendJsonText(request, ErrorJson("query failed"));
  }
  std::string out;
  out.reserve(64 + rows.size() * 160);
  out += "{\"ok\":true,\"now\":" + std::to_string(Now());
  // The store's sentences about its files, when it has any.
  const std::vector<std::string> notes = store_->FileNotes();
  if (!notes.empty()) {
    out += ",\"store_notes\":[";
    for (size_t i = 0; i < notes.size(); ++i) {
      out += i ? ",\"" : "\"";
      JsonEscapeAppend(&out, notes[i]);
      out += '"';
    }
    out += ']';
  }
  // The lines this run lost, when it lost any.
  const EventStoreLosses losses = store_->Losses();
  if (losses.notStored > 0 || losses.dropped > 0) out += ",\"lost\":" + EventLossJson(losses);
  out += ",\"events\":[";
  char head[160];
  for (size_t i = 0; i < rows.size(); ++i) {
    const TelemetryEvent& e = rows[i];
    if (i > 0) out += ',';
    snprintf(head, sizeof head, "{\"ts\":%lld,\"kind\":%d,\"sev\":%d,\"did\":%lld,", static_cast<long long>(e.ts_unix),
             e.kind, e.severity, static_cast<long long>(e.did));
    out += head;
    out += "\"host\":\"";
    JsonEscapeAppend(&out, e.host);
    out += "\",\"app\":\"";
    JsonEscapeAppend(&out, e.app);
    out += "\",\"message\":\"";
    JsonEscapeAppend(&out, e.message);
    out += "\"}";
  }
  out += "]}";
  return SendJsonText(request, out);
}

int CWGUIModelViewControllerNV_Events::ApiEventsCsv(CWebRequest* request) {
  const EventFilter filter = ReadEventStreamQuery(request);
  std::vector<EventStreamRow> rows;
  EventTimelineSummary summary;
  std::string csv;
  CDBU* db = Database();
  int64_t devices = 0;
  if (db && BuildEventTimeline(db, store_, filter, Now(), &rows, &summary) == 0) {
    WriteEventsCsv(&csv, rows, summary);
    // The timeline's part of the product database (incidents,
    // notifications, maintenance, device names) not read is said in it.
    if (CDBU::SelectFirstInt64(db, "SELECT COUNT(*) FROM nrvn_s_device", &devices) < 0) {
      csv += "# note: the product database could not be read -- incidents, notifications and maintenance are "
             "missing from this export, and devices are named by number\r\n";
    }
  } else {
    summary.storeState = store_ && store_->IsOpen() ? 1 : -1;
    WriteEventsCsv(&csv, rows, summary);
    csv += "# note: the product database could not be read -- only the header and these notes are in this export\r\n";
  }
  return request->SendFile(csv.data(), static_cast<int>(csv.size()), "text/csv",
                           "Content-Disposition: attachment; filename=\"events.csv\"");
}

int CWGUIModelViewControllerNV_Events::EventsPage(CWebRequest* request, int64_t uid, const std::string& tier) {
  std::string templ;
  if (!WebAssetText(kTemplate, &templ)) {
    static const char kMissing[] = "events.tmpl.html is not embedded in this build";
    return request->SendHtml(kMissing, static_cast<int>(sizeof kMissing - 1));
  }
  EventFilter filter = ReadEventStreamQuery(request);
  filter.tier = tier;
  CDBU* db = Database();
  filter.user = SignedInName(db, uid);
  if (filter.user.empty()) filter.user = "operator";
  nv_events_page_options_t options;
  options.now = Now();
  options.keptDays = retentionDays_;
  std::string page;
  if (RenderEventsPage(db, store_, templ, filter, options, &page) < 0) {
    static const char kFailed[] = "The event stream could not be rendered.";
    return request->SendHtml(kFailed, static_cast<int>(sizeof kFailed - 1));
  }
  return request->SendHtml(page.data(), static_cast<int>(page.size()));
}

int CWGUIModelViewControllerNV_Events::ApiAlertFloor(CWebRequest* request) {
  CDBU* db = Database();
  std::string floor;
  std::string kinds;
  int rc = -1;
  if (db) {
    db->LockConnection();
    rc = AppStateRead(db, "evalert_floor", &floor);
    if (rc >= 0) rc = AppStateRead(db, "evalert_kinds_off", &kinds);
    db->UnlockConnection();
  }
  if (rc < 0) {
    return SendJsonText(request,
                        "{\"ok\":false,\"error\":\"read_failed\",\"message\":\"The event alerting settings could not be "
                        "read. Reload the page before saving.\"}");
  }
  std::string out;
  EventAlertFloorJson(sink_, !floor.empty(), kinds, &out);
  return SendJsonText(request, out);
}

int CWGUIModelViewControllerNV_Events::ApiAlertFloorSave(CWebRequest* request, int64_t uid) {
  if (request->ReadForm() == 1 && request->Status() >= 400) return 0;  // refused and answered
  const std::string floor = GetFormFieldString(request, "floor");
  const std::string posted = GetFormFieldString(request, "kinds_off");
  bool known = false;
  for (const char* f : kFloors) known = known || floor == f;
  if (!known) {
    return SendJsonText(request, "{\"ok\":false,\"error\":\"floor must be critical|error|warning|info\",\"message\":"
                                 "\"Nothing was saved: the alerting floor is critical, error, warning or info.\"}");
  }
  const std::string list = CanonicalKindsOff(posted);
  CDBU* db = Database();
  if (!db) {
    return SendJsonText(request,
                        "{\"ok\":false,\"error\":\"save_failed\",\"message\":\"Nothing was saved: the database is not "
                        "connected.\"}");
  }
  // The sequence lock the settings load needs is taken first, as every
  // other holder of both takes them.
  db->LockSequence();
  db->LockConnection();
  std::string failure;
  {
    CDBUTransaction tx(db);
    int rc = tx.Begin();
    if (rc >= 0) rc = AppStateWrite(&tx, "evalert_floor", floor, "saving the alert floor");
    if (rc >= 0) rc = AppStateWrite(&tx, "evalert_kinds_off", list, "saving the source switches");
    if (rc >= 0) rc = tx.Commit();
    if (rc < 0 || !tx.Committed()) {
      failure = tx.FailureText().empty() ? std::string("the change could not be stored") : tx.FailureText();
    }
  }
  if (!failure.empty()) {
    db->UnlockConnection();
    db->UnlockSequence();
    std::string out = "{\"ok\":false,\"error\":\"save_failed\",\"message\":\"";
    JsonEscapeAppend(&out, "Nothing was saved: " + failure + (failure.back() == '.' ? "" : "."));
    out += "\"}";
    return SendJsonText(request, out);
  }
  bool fromSettings = false;
  if (sink_) (void)LoadEventAlertSettings(db, sink_, &fromSettings);
  const std::string detail = "event alert floor \"" + floor + "\", sources off: \"" +
                             (list.empty() ? std::string("none") : list) + "\"";
  AuditLogWrite(db, "settings.save", uid, "setting", "evalert_floor", detail, Now());
  db->UnlockConnection();
  db->UnlockSequence();
  std::string out;
  EventAlertFloorJson(sink_, fromSettings, list, &out);
  return SendJsonText(request, out);
}

int CWGUIModelViewControllerNV_Events::AnswerRuleList(CWebRequest* request, bool reloadFailed) {
  std::string list;
  if (EventAlertRulesJson(Database(), &list) < 0) return SendJsonText(request, ErrorJson("list failed"));
  if (reloadFailed && !list.empty() && list[0] == '{') list.insert(1, kReloadFailed);
  return SendJsonText(request, list);
}

int CWGUIModelViewControllerNV_Events::ApiRules(CWebRequest* request) {
  // A list that could not be read is not an empty one: the settings page
  // shows the reason and a retry.
  std::string list;
  if (EventAlertRulesJson(Database(), &list) < 0) return SendDbReadFailure(request, Database());
  return SendJsonText(request, list);
}

int CWGUIModelViewControllerNV_Events::ApiRuleSave(CWebRequest* request, int64_t uid) {
  if (request->ReadForm() == 1 && request->Status() >= 400) return 0;  // refused and answered
  EventAlertRule rule;
  const int64_t erid = FormInt64(request, "erid", 0);
  rule.erid = erid;
  rule.rname = GetFormFieldString(request, "rname");
  rule.priority = Clamp32(FormInt64(request, "priority", 100));
  rule.kind = Clamp32(FormInt64(request, "kind", -1));
  rule.app = GetFormFieldString(request, "app");
  rule.msgid = GetFormFieldString(request, "msgid");
  rule.host = GetFormFieldString(request, "host");
  rule.source_ip = GetFormFieldString(request, "source_ip");
  rule.sev_floor = Clamp32(FormInt64(request, "floor", 3));
  rule.sev_override = Clamp32(FormInt64(request, "sev_override", -1));
  rule.suppress = FormInt64(request, "suppress", 0) != 0;
  const bool enabled = FormInt64(request, "enabled", 1) != 0;
  CDBU* db = Database();
  std::string error;
  int64_t newId = 0;
  if (!db) return SendJsonText(request, ErrorJson("the database is not connected"));
  if (EventAlertRuleSave(db, rule, enabled, &error, &newId) < 0) {
    return SendJsonText(request, ErrorJson(error.empty() ? std::string("save failed") : error));
  }
  bool reloadFailed = false;
  if (sink_) {
    db->LockSequence();
    reloadFailed = sink_->LoadRules(db) < 0;
    db->UnlockSequence();
  }
  const int64_t id = erid > 0 ? erid : newId;
  AuditLogWrite(db, erid > 0 ? "rule.update" : "rule.create", uid, "rule", std::to_string(id),
                std::string(erid > 0 ? "updated" : "created") + " event alert rule \"" + rule.rname + "\"", Now());
  return AnswerRuleList(request, reloadFailed);
}

int CWGUIModelViewControllerNV_Events::ApiRuleRemove(CWebRequest* request, int64_t uid) {
  if (request->ReadForm() == 1 && request->Status() >= 400) return 0;  // refused and answered
  const int64_t erid = FormInt64(request, "erid", 0);
  if (erid <= 0) return SendJsonText(request, ErrorJson("missing rule id"));
  CDBU* db = Database();
  int64_t removed = 0;
  if (!db || EventAlertRuleDelete(db, &removed, erid) < 0) {
    return SendJsonText(request,
                        "{\"ok\":false,\"error\":\"delete_failed\",\"message\":\"The rule could not be removed. Try "
                        "again.\"}");
  }
  bool reloadFailed = false;
  if (sink_) {
    db->LockSequence();
    reloadFailed = sink_->LoadRules(db) < 0;
    db->UnlockSequence();
  }
  if (removed > 0) {
    AuditLogWrite(db, "rule.delete", uid, "rule", std::to_string(erid),
                  "deleted event alert rule " + std::to_string(erid), Now());
  }
  return AnswerRuleList(request, reloadFailed);
}

int CWGUIModelViewControllerNV_Events::ApiRuleTest(CWebRequest* request) {
  EventAlertSample sample;
  sample.severity = Clamp32(QueryInt64(request, "severity", 3));
  sample.kind = Clamp32(QueryInt64(request, "kind", -1));
  sample.app = QueryText(request, "app");
  sample.msgid = QueryText(request, "msgid");
  sample.host = QueryText(request, "host");
  sample.source_ip = QueryText(request, "source_ip");
  const int32_t floor = sink_ ? sink_->Floor() : 3;
  std::string out;
  if (EventAlertRuleTest(Database(), sample, floor, &out) < 0) return SendJsonText(request, ErrorJson("test failed"));
  return SendJsonText(request, out);
}
