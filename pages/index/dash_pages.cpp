// The custom dashboard pages and the wallboard over the dashboard store,
// the layout reader, the renderer and the forms of pages/dashboards/.
#include "pages/index/dash_pages.h"

#include <ctime>
#include <string>
#include <utility>
#include <vector>

#include "pages/dashboards/dashboard_edit.h"
#include "pages/dashboards/dashboard_forms.h"
#include "pages/dashboards/dashboard_layout.h"
#include "pages/dashboards/dashboard_render.h"
#include "pages/dashboards/dashboard_store.h"
#include "pages/frame/form_read.h"
#include "pages/frame/page_escape.h"
#include "pages/frame/page_routines.h"
#include "web/format/template_fill.h"
#include "pages/index/home_page.h"
#include "storage/audit_log_write.h"
#include "storage/dbu/dbu.h"
#include "web/access/accounts/tiers.h"
#include "web/access/request_gate.h"
#include "web/server/request_timing.h"
#include "web/server/web_assets.h"
#include "web/server/web_request.h"
#include "web/server/db_read_failure.h"

namespace {

constexpr char kDashTemplate[] = "dashboard.tmpl.html";
constexpr char kWallTemplate[] = "wall.tmpl.html";
constexpr int kSeniorRank = 3;

// What the editor's Device, Group and Sensor fields offer: at most this
// many of each (a larger inventory still takes any number typed).
constexpr int kDashChoicesMax = 2000;

int ReadDashIdChoice(void* user, void* row, const unsigned long* lengths, int columns) {
  if (columns < 2) return 0;
  std::string label = CDBU::ColumnText(row, lengths, 1);
  if (columns > 2) {
    const std::string address = CDBU::ColumnText(row, lengths, 2);
    if (!address.empty() && address != label) label += label.empty() ? address : " (" + address + ")";
  }
  static_cast<std::vector<std::pair<int64_t, std::string>>*>(user)->emplace_back(CDBU::ColumnInt64(row, 0), label);
  return 0;
}

int ReadDashCodeChoice(void* user, void* row, const unsigned long* lengths, int columns) {
  if (columns < 2) return 0;
  static_cast<std::vector<std::pair<std::string, std::string>>*>(user)->emplace_back(
      CDBU::ColumnText(row, lengths, 0), CDBU::ColumnText(row, lengths, 1));
  return 0;
}

int ReadDashSensorChoice(void* user, void* row, const unsigned long* lengths, int columns) {
  if (columns < 4) return 0;
  const int64_t dpid = CDBU::ColumnInt64(row, 0);
  const std::string label = CDBU::ColumnText(row, lengths, 1) + " \u00b7 " + CDBU::ColumnText(row, lengths, 2) + " (" +
                            CDBU::ColumnText(row, lengths, 3) + "), sensor " + std::to_string(dpid);
  static_cast<std::vector<std::pair<int64_t, std::string>>*>(user)->emplace_back(dpid, label);
  return 0;
}

// The choices; a read that fails offers none (the fields still take values).
nv_dash_edit_choices_t LoadDashEditChoices(CDBU* db) {
  nv_dash_edit_choices_t c;
  if (!db) return c;
  const std::string top = CDBU::TopClause(db, kDashChoicesMax), limit = CDBU::LimitClause(db, kDashChoicesMax);
  const std::string devices = "SELECT " + top +
                              "did, COALESCE(display_name,''), COALESCE(primary_address,'') FROM nrvn_s_device WHERE "
                              "COALESCE(node_kind,'device') <> 'group' ORDER BY display_name, did" +
                              limit;
  const std::string groups = "SELECT " + top +
                             "did, COALESCE(display_name,'') FROM nrvn_s_device WHERE node_kind='group' ORDER BY "
                             "display_name, did" +
                             limit;
  const std::string codes =
      "SELECT " + top + "code, COALESCE(pname,'') FROM nrvn_s_parameter_def ORDER BY pname, code" + limit;
  if (db->Select(devices.c_str(), -1, ReadDashIdChoice, &c.devices) < 0) c.devices.clear();
  if (db->Select(groups.c_str(), -1, ReadDashIdChoice, &c.groups) < 0) c.groups.clear();
  if (db->Select(codes.c_str(), -1, ReadDashCodeChoice, &c.codes) < 0) c.codes.clear();
  // Each sensor by its device, name and code (two of one definition on a
  // device differ by their ids).
  const std::string sensors = "SELECT " + top +
                              "dp.dpid, COALESCE(d.display_name,''), COALESCE(pd.pname,''), COALESCE(pd.code,'') FROM "
                              "nrvn_s_device_parameter dp JOIN nrvn_s_device d ON d.did = dp.did JOIN "
                              "nrvn_s_parameter_def pd ON pd.pid = dp.pid ORDER BY d.display_name, pd.pname, dp.dpid" +
                              limit;
  if (db->Select(sensors.c_str(), -1, ReadDashSensorChoice, &c.sensors) < 0) c.sensors.clear();
  return c;
}

int SendText(CWebRequest* request, const std::string& html) {
  return request->SendHtml(html.data(), static_cast<int>(html.size()));
}

int MissingTemplate(CWebRequest* request, const char* name) {
  return SendText(request, HtmlEscape(TemplateMissingText(name)) + "\n");
}

std::string ActionLink(const std::string& href, const char* text) {
  return "<a class=\"nv-btn nv-btn-outline nv-btn-sm\" href=\"" + HtmlEscape(href) + "\">" + text + "</a>";
}

void Audit(const nv_dash_page_ctx_t& ctx, const std::string& detail) {
  if (detail.empty()) return;
  (void)AuditLogWrite(ctx.db, "settings.save", ctx.uid, "setting", "dashboard", detail, ctx.now);
}

std::string NoteDiv(const std::string& text) {
  return "<div class=\"dashw-note\" role=\"alert\">" + HtmlEscape(text) + "</div>";
}

std::string NotStored(CDBU* db, const char* prefix) {
  return DbFailureSentence(prefix, "the database could not store the change",
                           db && CDBU::LostOnThisThread(db) != 0) +
         ".";
}

// The list page with an optional note ahead of it.
int SendList(CWebRequest* request, const nv_dash_page_ctx_t& ctx, const std::string& note) {
  std::vector<nv_dashboard_t> rows;
  std::string body;
  if (ListAllDashboards(ctx.db, &rows) < 0) {
    body = DbReadFailureBannerHtml(ctx.db, "The dashboards could not be read, so none are listed: this is not an "
                                           "empty list. Try again once the database answers.");
  } else {
    if (!note.empty()) body = "<section class=\"nv-card dashw-card\">" + NoteDiv(note) + "</section>";
    body += DashboardListHtml(rows, TierRank(ctx.tier) >= kSeniorRank);
  }
  return RenderDashShell(request, ctx, "Dashboards", std::string(), body);
}

// A POST of the list page: create, home, delete.
int DashListPost(CWebRequest* request, const nv_dash_page_ctx_t& ctx) {
  const std::string act = GetFormFieldString(request, "act");
  if (act == "create") {
    const std::string name = GetFormFieldString(request, "dname");
    if (DashboardNameUnits(name) > kDashboardNameMax) return SendList(request, ctx, DashNameTooLongMessage());
    if (!name.empty()) {
      const int64_t id = CreateDashboard(ctx.db, name);
      if (id <= 0) return SendList(request, ctx, NotStored(ctx.db, "The dashboard was not created: "));
      Audit(ctx, "created dashboard \"" + name + "\"");
    }
  } else if (act == "home" || act == "del") {
    const int64_t id = ParseDecimalInt64(GetFormFieldString(request, "id"));
    nv_dashboard_t row;
    if (id > 0 && !GetDashboard(ctx.db, &row, id)) return SendList(request, ctx, "No such dashboard.");
    if (id > 0 && act == "home") {
      if (SetHomeDashboard(ctx.db, id) != 0) {
        return SendList(request, ctx, NotStored(ctx.db, "The home dashboard was not changed: "));
      }
      Audit(ctx, "set dashboard " + std::to_string(id) + " as the home page");
    } else if (id > 0 && row.is_builtin == 0) {
      if (DeleteDashboard(ctx.db, id) != 0) {
        return SendList(request, ctx, NotStored(ctx.db, "The dashboard was not deleted: "));
      }
      Audit(ctx, "deleted dashboard " + std::to_string(id));
    }
  }
  return request->Redirect("/dash", nullptr);
}

}  // namespace

int RenderDashShell(CWebRequest* request, const nv_dash_page_ctx_t& ctx, const std::string& title,
                    const std::string& actionsHtml, const std::string& bodyHtml) {
  std::string page;
  if (!WebAssetText(kDashTemplate, &page)) return MissingTemplate(request, kDashTemplate);
  const time_t now = time(nullptr);
  char hms[16] = "";
  struct tm local;
  if (localtime_r(&now, &local)) strftime(hms, sizeof hms, "%H:%M:%S", &local);
  const std::string name = HtmlEscape(title);
  const std::string actions =
      std::string("<span class=\"nv-feed-stamp\" data-feed-stamp role=\"status\" title=\"When this page was built "
                  "by the server. This page does not refresh itself.\">Rendered ") +
      hms + "</span>" + actionsHtml;
  const std::string renderedAt = std::to_string(static_cast<long long>(now));
  const std::string version = WebAssetsVersion();
  const std::string user = HtmlEscape(ctx.userName);
  const std::string tier = HtmlEscape(ctx.tier);
  TemplateFill(&page, {{"{{DASH_NAME}}", name},
                       {"{{RENDERED_AT}}", renderedAt},
                       {"{{RENDERED_HMS}}", hms},
                       {"{{DASH_ACTIONS}}", actions},
                       {"{{WIDGETS}}", bodyHtml},
                       {"{{DASH_API}}", ""},
                       {"{{DASH_ID}}", "0"},
                       {"{{V}}", version},
                       {"{{BRAND_INITIAL}}", "N"},
                       {"{{BRAND_NAME}}", "Norvane"},
                       {"{{BRAND_TAG}}", "PROD"},
                       {"{{USER}}", user},
                       {"{{TIER}}", tier}});
  return SendText(request, page);
}

int SendDashboardPage(CWebRequest* request, const nv_dash_page_ctx_t& ctx, const nv_dashboard_t& row) {
  std::string tmpl;
  if (!WebAssetText(kDashTemplate, &tmpl)) return MissingTemplate(request, kDashTemplate);
  const std::string actions =
      ActionLink("/dash", "Dashboards") + ActionLink("/dash/edit?id=" + std::to_string(row.dbid), "Edit");
  std::string page;
  FillDashboardPage(ctx.db, ctx.stores, ctx.events, ctx.flows, row, 0, tmpl, "Norvane", ctx.userName, ctx.tier,
                    HeatModeOf(request), actions, &page);
  return SendText(request, page);
}

int DashPage(CWebRequest* request, const nv_dash_page_ctx_t& ctx) {
  if (request->Method() == 2) {
    if (TierRank(ctx.tier) < kSeniorRank) return RequireTier(request, kSeniorRank);
    return DashListPost(request, ctx);
  }
  const std::string idText = QueryParamString(request, "id");
  if (idText.empty()) return SendList(request, ctx, std::string());
  nv_dashboard_t row;
  const int64_t id = ParseDecimalInt64(idText);
  if (id > 0 && GetDashboard(ctx.db, &row, id)) return SendDashboardPage(request, ctx, row);
  return RenderDashShell(request, ctx, "Dashboards", ActionLink("/dash", "Dashboards"),
                         "<section class=\"nv-card dashw-card\"><div class=\"dashw-note\">No such dashboard.</div>"
                         "</section>");
}

int DashEditPage(CWebRequest* request, const nv_dash_page_ctx_t& ctx) {
  const int64_t id = ParseDecimalInt64(QueryParamString(request, "id"));
  nv_dashboard_t row;
  if (id <= 0 || !GetDashboard(ctx.db, &row, id)) {
    request->Redirect("/dash", nullptr);
    return 0;
  }
  std::string message;
  bool problem = false;
  if (request->Method() == 2) {
    if (TierRank(ctx.tier) < kSeniorRank) return RequireTier(request, kSeniorRank);
    const std::string act = GetFormFieldString(request, "act");
    const nv_dash_edit_result_t done = ApplyDashboardEditAct(
        ctx.db, row, act, [request](const std::string& name) { return GetFormFieldString(request, name.c_str()); });
    Audit(ctx, done.auditDetail);
    if (done.deleted) return request->Redirect("/dash", nullptr);
    message = done.messageHtml;
    problem = done.problem;
    // The page shows what is stored now.
    if (!GetDashboard(ctx.db, &row, id)) return request->Redirect("/dash", nullptr);
  }
  std::vector<nv_dash_widget_t> widgets;
  std::string error;
  const bool readable = ParseDashboardLayout(row.layout, &widgets, &error);
  const std::string idText = std::to_string(id);
  const bool canEdit = TierRank(ctx.tier) >= kSeniorRank;
  const nv_dash_edit_choices_t choices = canEdit ? LoadDashEditChoices(ctx.db) : nv_dash_edit_choices_t();
  const std::string body = DashboardEditHtml(row, widgets, readable, error, message, "/dash/edit?id=" + idText,
                                             canEdit, problem, &choices);
  const std::string actions = ActionLink("/dash", "Dashboards") + ActionLink("/dash?id=" + idText, "View");
  return RenderDashShell(request, ctx, row.dname + " - edit", actions, body);
}

int WallPage(CWebRequest* request, const nv_dash_page_ctx_t& ctx) {
  const std::string token = QueryParamString(request, "t");
  nv_dashboard_t row;
  int64_t dashboards = 0;
  if (!token.empty() && !FindDashboardByWallToken(ctx.db, token, &row) &&
      (!ctx.db || CDBU::SelectFirstInt64(ctx.db, "SELECT COUNT(*) FROM nrvn_s_dashboard", &dashboards) < 0)) {
    // The wallboard not read is no wallboard that is not there: the screen
    // says so and tries again by itself.
    const std::string page =
        std::string("<!DOCTYPE html><html lang=\"en\"><head><meta charset=\"utf-8\"><meta name=\"referrer\" "
                    "content=\"no-referrer\"><meta http-equiv=\"refresh\" content=\"30\"><title>Wallboard not "
                    "shown</title></head><body><p role=\"alert\">The wallboard could not be shown: ") +
        DbReadFailureReason(ctx.db) + ". This page tries again every 30 seconds.</p></body></html>\n";
    return request->SendHtmlStatus(page.data(), static_cast<int>(page.size()), 503);
  }
  if (token.empty() || row.dbid <= 0) {
    static const char kNotFound[] =
        "<!DOCTYPE html><html lang=\"en\"><head><meta charset=\"utf-8\"><meta name=\"referrer\" "
        "content=\"no-referrer\"><title>Not found</title></head><body><p>Not found.</p></body></html>\n";
    return request->SendHtml(kNotFound, static_cast<int>(sizeof kNotFound - 1));
  }
  std::string tmpl;
  if (!WebAssetText(kWallTemplate, &tmpl)) return MissingTemplate(request, kWallTemplate);
  std::string page;
  FillDashboardPage(ctx.db, ctx.stores, ctx.events, ctx.flows, row, kDashboardWallMode, tmpl, "Norvane",
                    std::string(), std::string(), std::string(), std::string(), &page);
  return SendText(request, page);
}
