// The home page and its refresh answer.
#include "pages/index/home_page.h"

#include <strings.h>

#include <cstdlib>

#include "pages/frame/page_escape.h"
#include "pages/frame/page_frame.h"
#include "pages/frame/page_routines.h"
#include "pages/home/home_panels.h"
#include "pages/home/home_panels_unread.h"
#include "pages/home/home_refresh_share.h"
#include "pages/dashboards/dashboard_render.h"
#include "pages/dashboards/dashboard_store.h"
#include "pages/frame/form_read.h"
#include "service/datahome/data_home_write_watch.h"
#include "web/server/web_request.h"

std::string HeatModeOf(const CWebRequest* request) {
  const std::string heat = QueryParamString(request, "heat");
  return strcasecmp(heat.c_str(), "loss") == 0 ? "loss" : "latency";
}

namespace {

std::string DataHomeFaultHtml() {
  const std::string fault = DataHomeWriteFault();
  if (fault.empty()) return std::string();
  return "<div class=\"nv-span-12\" data-panel=\"datahome\"><div class=\"nv-banner nv-banner-warn\" "
         "role=\"alert\">" + HtmlEscape(fault) + "</div></div>";
}

void Gather(CDBU* db, CTsdbStoreSet* stores, CEventStore* events, const std::string& heat, int64_t now,
            nv_home_snapshot_t* s) {
  HomeSnapshotInit(s);
  s->heat_mode = heat;
  // A snapshot that cannot be read keeps its initial figures: the panels say
  // that nothing can be established.
  if (db) (void)GatherHomeSnapshot(db, stores, events, s, now);
}

}  // namespace

std::string HomePageHtml(const nv_home_snapshot_t& s, const std::string& userName, const std::string& tier,
                         int64_t now, int64_t dashboardId) {
  std::string actions = "<a class=\"nv-btn nv-btn-outline nv-btn-sm\" href=\"/dash\">Dashboards</a>";
  if (dashboardId > 0) {
    actions += "<a class=\"nv-btn nv-btn-outline nv-btn-sm\" href=\"/dash/edit?id=" + std::to_string(dashboardId) +
               "\">Edit</a>";
  }
  std::string page =
      "<!DOCTYPE html><html lang=\"en\"><head><meta charset=\"utf-8\">"
      "<meta name=\"viewport\" content=\"width=device-width, initial-scale=1\">"
      "<title>Home - Norvane Monitor</title><link rel=\"icon\" href=\"data:,\">"
      "<link rel=\"stylesheet\" href=\"/nv-fonts.css\"><link rel=\"stylesheet\" href=\"/nv-monitor.css\">"
      "<link rel=\"stylesheet\" href=\"/nv-dashboard.css\"><link rel=\"stylesheet\" href=\"/nv-heat.css\">" +
      FrameTextSizeScript() + "</head><body data-nv-login=\"/login\" data-nv-tier=\"" + HtmlEscape(tier) + "\">" +
      FrameHeaderHtml("dashboard", userName) +
      "<main class=\"nv-main nv-dash\" id=\"main\" data-home-refresh=\"/api/dashboard\" data-refresh-seconds=\"30\""
      " data-heat-mode=\"" + HtmlEscape(s.heat_mode) + "\">"
      "<div class=\"dash-bar nv-span-12\"><h1>Home</h1><div class=\"dash-actions\">" + actions +
      "</div></div>" +
      // What could not be read, above the panels; the refresh empties it
      // once the database answers.
      (s.read.Failed() ? "<div class=\"nv-span-12\" data-panel=\"dbstate\">" + HomeDbStateHtml(s) + "</div>"
                       : std::string()) +
      // A data home that takes no writes: what the panels show is not kept.
      DataHomeFaultHtml() +
      "<div class=\"nv-span-12\" data-panel=\"firstrun\">" + RenderFirstRunPanel(s) + "</div>"
      "<div class=\"nv-kpis nv-span-12\" data-panel=\"kpis\">" + RenderKpisPanel(s) + "</div>"
      "<div class=\"nv-card nv-span-12\"><div class=\"nv-hygiene\" data-panel=\"hygiene\">" + RenderHygienePanel(s) +
      "</div></div>"
      "<div class=\"nv-span-8\" data-panel=\"heatmap\">" + RenderHeatmapPanel(s) + "</div>"
      "<div class=\"nv-card nv-span-4\"><div data-panel=\"health\">" + RenderHealthPanel(s) + "</div></div>"
      "<div class=\"nv-card nv-span-12\"><div data-panel=\"attention\">" + RenderAttentionPanel(s, now) +
      "</div></div>"
      "<div class=\"nv-card nv-span-4\"><div data-panel=\"events\">" + RenderEventsPanel(s) + "</div></div>"
      "<div class=\"nv-card nv-span-4\"><div data-panel=\"alerts\">" + RenderHomeAlertsPanel(s, now) +
      "</div></div>"
      "<div class=\"nv-card nv-span-4\"><div data-panel=\"links\">" + RenderLinksPanel(s) + "</div></div>"
      "</main><script src=\"/nv-dash.js\"></script></body></html>\n";
  return page;
}

int HandleHomePage(CWebRequest* request, CDBU* db, CTsdbStoreSet* stores, CEventStore* events,
                   const std::string& userName, const std::string& tier, int64_t now, int64_t dashboardId) {
  nv_home_snapshot_t s;
  Gather(db, stores, events, HeatModeOf(request), now, &s);
  const std::string page = HomePageHtml(s, userName, tier, now, dashboardId);
  request->SendHtml(page.data(), static_cast<int>(page.size()));
  return 0;
}

int HandleDashboardRefresh(CWebRequest* request, CDBU* db, CTsdbStoreSet* stores, CEventStore* events,
                           FlowStore* flows, int64_t now) {
  if (request->QueryVar("d")) {
    const int64_t dbid = ParseDecimalInt64(QueryParamString(request, "d"));
    nv_dashboard_t row;
    if (dbid <= 0 || !GetDashboard(db, &row, dbid)) {
      static const char kNone[] = "{\"error\":\"no such dashboard\"}";
      return request->SendJson(kNone, static_cast<int>(sizeof kNone - 1));
    }
    std::string body;
    DashboardPanelsJson(db, stores, events, flows, row, HeatModeOf(request), &body);
    return request->SendJson(body.data(), static_cast<int>(body.size()));
  }
  const std::shared_ptr<const std::string> body = SharedHomeRefreshJson(db, stores, events, HeatModeOf(request), now);
  return request->SendJson(body->data(), static_cast<int>(body->size()));
}
