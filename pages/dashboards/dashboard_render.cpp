// Rendering a dashboard's widgets and placing them into the page zones.
// Every text from a user or the database passes the escape of its context;
// the widgets are filled into the template in the same one pass as every
// other value, so a placeholder typed into a widget shows as typed.
#include "pages/dashboards/dashboard_render.h"

#include <ctime>

#include "inventory/status/observe_state.h"
#include "inventory/status/observe_status.h"
#include "pages/dashboards/dashboard_widgets.h"
#include "pages/frame/page_escape.h"
#include "pages/frame/page_routines.h"
#include "web/format/template_fill.h"
#include "pages/home/home_panels.h"
#include "pages/home/home_snapshot.h"
#include "web/server/web_assets.h"

namespace {

struct BuiltinCard {
  const char* type;
  const char* label;
};

const BuiltinCard kCards[] = {
    {"attention", "Devices needing attention"}, {"events", "Recent events"},
    {"alerts", "Active alerts"},                {"links", "Top links by utilization"},
    {"health", "Monitoring health"},
};

std::string UnknownTypeNote(const nv_dash_widget_t& w) {
  return "<div class=\"dashw-label\"><div class=\"dashw-note\">unknown widget type \"" + HtmlEscape(w.type) +
         "\" (kept; edit to change)</div></div>";
}

}  // namespace

bool IsBuiltinPanelType(const std::string& t) {
  return t == "kpis" || t == "hygiene" || t == "heatmap" || t == "attention" || t == "events" || t == "alerts" ||
         t == "links" || t == "health";
}

std::string WidgetFrozenNote(const ObserveState& state) {
  if (state.observing != 0) return std::string();
  return "<div class=\"dashw-note dashw-frozen\" role=\"status\"><span aria-hidden=\"true\" class=\"nv-hatch\">"
         "</span>" +
         HtmlEscape(ObserveStatusLine(state)) + "</div>";
}

std::string RenderLabelWidget(const nv_dash_widget_t& w) {
  std::string out = "<div class=\"dashw-label\">";
  if (!w.title.empty()) out += "<div class=\"dashw-title\">" + HtmlEscape(w.title) + "</div>";
  out += "<div class=\"dashw-text\">" + HtmlEscape(w.text) + "</div></div>";
  return out;
}

std::string RenderBuiltinPanel(const nv_dash_widget_t& w, const nv_home_snapshot_t& s) {
  const std::string& t = w.type;
  if (t == "kpis") return RenderKpisPanel(s);
  if (t == "hygiene") return RenderHygienePanel(s);
  if (t == "heatmap") return RenderHeatmapPanel(s);
  if (t == "attention") return RenderAttentionPanel(s);
  if (t == "events") return RenderEventsPanel(s);
  if (t == "alerts") return RenderHomeAlertsPanel(s);
  if (t == "links") return RenderLinksPanel(s);
  if (t == "health") return RenderHealthPanel(s);
  return std::string();
}

std::string WrapWidgetCard(const std::string& key, const nv_dash_widget_t& w, const std::string& body) {
  const std::string& t = w.type;
  if (t == "kpis") {
    return "<section class=\"nv-kpis\" aria-labelledby=\"nv-kpis-h\" data-panel=\"kpis\"><h2 class=\"nv-sr-only\" "
           "id=\"nv-kpis-h\">Fleet status</h2>" +
           body + "</section>";
  }
  if (t == "hygiene") {
    return "<section class=\"nv-hygiene\" aria-labelledby=\"nv-hyg-h\" data-panel=\"hygiene\"><h2 "
           "class=\"nv-sr-only\" id=\"nv-hyg-h\">Hygiene checks</h2>" +
           body + "</section>";
  }
  if (t == "heatmap") return "<div class=\"nv-heat-wrap\" data-panel=\"heatmap\">" + body + "</div>";
  for (const BuiltinCard& c : kCards) {
    if (t == c.type) {
      return std::string("<section class=\"nv-card\" aria-label=\"") + c.label + "\" data-panel=\"" + c.type +
             "\">" + body + "</section>";
    }
  }
  return "<section class=\"nv-card dashw-card dashw-" + HtmlEscape(w.w) + "\" data-panel=\"" + HtmlEscape(key) +
         "\">" + body + "</section>";
}

void RenderDashboardWidgets(CDBU* db, CTsdbStoreSet* stores, CEventStore* events, FlowStore* flows,
                            const nv_dashboard_t& row, const std::string& heatMode,
                            std::vector<nv_dash_widget_t>* widgets, std::vector<nv_dash_card_t>* cards, bool* hasKpis,
                            nv_home_snapshot_t* snapshot) {
  std::string error;
  if (!ParseDashboardLayout(row.layout, widgets, &error)) {
    nv_dash_widget_t e;
    e.type = "label";
    e.w = "xl";
    e.slot = "strip";
    e.title = "Layout error";
    e.text = "This dashboard's stored layout could not be read (" + error + "). Edit and save to repair.";
    widgets->assign(1, e);
  }
  bool builtin = false;
  for (const nv_dash_widget_t& w : *widgets) {
    if (w.type == "kpis" && hasKpis) *hasKpis = true;
    if (IsBuiltinPanelType(w.type)) builtin = true;
  }
  if (builtin) {
    if (!heatMode.empty()) snapshot->heat_mode = heatMode;
    if (db) GatherHomeSnapshot(db, stores, events, snapshot);
  }
  const int64_t now = static_cast<int64_t>(time(nullptr));
  ObserveState state;
  LoadObserveState(db, &state, now);
  nv_dash_widget_context_t ctx{db, stores, events, flows, &state, now};
  for (size_t i = 0; i < widgets->size(); ++i) {
    const nv_dash_widget_t& w = (*widgets)[i];
    nv_dash_card_t c;
    c.key = IsBuiltinPanelType(w.type) ? w.type : "w" + std::to_string(i);
    if (IsBuiltinPanelType(w.type)) {
      c.body = RenderBuiltinPanel(w, *snapshot);
    } else if (w.type == "label") {
      c.body = RenderLabelWidget(w);
    } else if (!RenderDataWidget(ctx, w, c.key, &c.body)) {
      c.body = UnknownTypeNote(w);
    }
    c.card = WrapWidgetCard(c.key, w, c.body);
    cards->push_back(std::move(c));
  }
}

int FillDashboardPage(CDBU* db, CTsdbStoreSet* stores, CEventStore* events, FlowStore* flows,
                      const nv_dashboard_t& row, int mode, const std::string& templateText,
                      const std::string& brandName, const std::string& userName, const std::string& tier,
                      const std::string& heatMode, const std::string& actionsHtml, std::string* page) {
  nv_home_snapshot_t snapshot;
  HomeSnapshotInit(&snapshot);
  std::vector<nv_dash_widget_t> widgets;
  std::vector<nv_dash_card_t> cards;
  bool hasKpis = false;
  RenderDashboardWidgets(db, stores, events, flows, row, heatMode, &widgets, &cards, &hasKpis, &snapshot);
  std::string strip, left, rail;
  for (size_t i = 0; i < cards.size(); ++i) {
    const std::string& slot = widgets[i].slot;
    (slot == "strip" ? strip : (slot == "rail" ? rail : left)) += cards[i].card;
  }
  std::string html = strip;
  if (!left.empty() || !rail.empty()) {
    html += "<div class=\"nv-main\"><div class=\"nv-col-left\">" + left + "</div><div class=\"nv-rail\">" + rail +
            "</div></div>";
  }
  const time_t now = time(nullptr);
  char hms[16] = "";
  struct tm local;
  if (localtime_r(&now, &local)) strftime(hms, sizeof hms, "%H:%M:%S", &local);
  const std::string name = HtmlEscape(row.dname);
  const std::string id = std::to_string(row.dbid);
  const std::string initial = brandName.empty() ? std::string("N") : HtmlEscape(brandName.substr(0, 1));
  const std::string version = WebAssetsVersion();
  const std::string brand = HtmlEscape(brandName);
  const std::string api = "/api/dashboard?d=" + id;
  const std::string renderedAt = std::to_string(static_cast<int64_t>(now));
  const std::string refresh = std::to_string(row.refresh_s < 1 ? 30 : row.refresh_s);
  const std::string user = HtmlEscape(userName);
  const std::string rank = HtmlEscape(tier);
  std::string out = templateText;
  if (mode == kDashboardWallMode) {
    TemplateFill(&out, {{"{{WIDGETS}}", html},
                        {"{{DASH_NAME}}", name},
                        {"{{DASH_ID}}", id},
                        {"{{BRAND_INITIAL}}", initial},
                        {"{{V}}", version},
                        {"{{BRAND_NAME}}", brand},
                        {"{{BRAND_TAG}}", "PROD"},
                        {"{{DASH_ACTIONS}}", actionsHtml},
                        {"{{DASH_API}}", api},
                        {"{{RENDERED_AT}}", renderedAt},
                        {"{{RENDERED_HMS}}", hms},
                        {"{{REFRESH_S}}", refresh}});
  } else {
    TemplateFill(&out, {{"{{WIDGETS}}", html},
                        {"{{DASH_NAME}}", name},
                        {"{{DASH_ID}}", id},
                        {"{{BRAND_INITIAL}}", initial},
                        {"{{V}}", version},
                        {"{{BRAND_NAME}}", brand},
                        {"{{BRAND_TAG}}", "PROD"},
                        {"{{DASH_ACTIONS}}", actionsHtml},
                        {"{{DASH_API}}", api},
                        {"{{RENDERED_AT}}", renderedAt},
                        {"{{RENDERED_HMS}}", hms},
                        {"{{USER}}", user},
                        {"{{TIER}}", rank}});
  }
  *page = std::move(out);
  return 0;
}

int DashboardPanelsJson(CDBU* db, CTsdbStoreSet* stores, CEventStore* events, FlowStore* flows,
                        const nv_dashboard_t& row, const std::string& heatMode, std::string* json) {
  nv_home_snapshot_t snapshot;
  HomeSnapshotInit(&snapshot);
  std::vector<nv_dash_widget_t> widgets;
  std::vector<nv_dash_card_t> cards;
  bool hasKpis = false;
  RenderDashboardWidgets(db, stores, events, flows, row, heatMode, &widgets, &cards, &hasKpis, &snapshot);
  std::string out = "{";
  for (size_t i = 0; i < cards.size(); ++i) {
    if (i) out.push_back(',');
    out.push_back('"');
    JsonEscapeHtmlSafeAppend(&out, cards[i].key + "_html");
    out.append("\":\"");
    JsonEscapeHtmlSafeAppend(&out, cards[i].body);
    out.push_back('"');
  }
  out.push_back('}');
  *json = std::move(out);
  return 0;
}
