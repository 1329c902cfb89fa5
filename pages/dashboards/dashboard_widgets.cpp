// Group counts from the device roll-up, and the dispatch of the data
// widgets to their renderers (the flow widgets are dashboard_flow_widgets.cpp).
#include "pages/dashboards/dashboard_widgets.h"

#include <vector>

#include "inventory/catalog/operator_texts.h"
#include "inventory/status/device_status.h"
#include "inventory/status/observe_state.h"
#include "pages/dashboards/dashboard_render.h"
#include "pages/frame/page_escape.h"
#include "storage/dbu/dbu.h"
#include "storage/dbu/dbu_bind.h"
#include "web/server/db_read_failure.h"

namespace {

std::string Frozen(const ObserveState& s) { return s.observing != 0 ? std::string() : " dashw-frozen-card"; }

std::string Note(const std::string& escapedText) { return "<div class=\"dashw-note\">" + escapedText + "</div>"; }

}  // namespace

std::string RenderGroupWidget(CDBU* db, const nv_dash_widget_t& w, const ObserveState& state, int64_t now) {
  std::string name;
  int64_t up = 0, warn = 0, down = 0, nodata = 0, other = 0, stale = 0;
  // The group not read is never "no members".
  CDbReadOutcome read;
  if (db && w.gid > 0) {
    const std::string gid = std::to_string(w.gid);
    if (CDBU::SelectFirstText(db, "SELECT display_name FROM nrvn_s_device WHERE did=" + gid, &name) < 0) read.Fail(db);
    std::vector<int64_t> members;
    if (CDBU::SelectInt64List(db, "SELECT did FROM nrvn_s_device WHERE parent_device_id=" + gid +
                                      " AND node_kind='device'",
                              &members) < 0) {
      read.Fail(db);
    }
    if (!members.empty()) {
      std::vector<DeviceStatusRow> rows;
      if (LoadDeviceStatuses(db, &rows, true) != 0) read.Fail(db);
      for (const DeviceStatusRow& r : rows) {
        bool member = false;
        for (const int64_t m : members) member = member || m == r.did;
        if (!member) continue;
        const std::string& st = r.status;
        if ((st == "monitored" || st == "warning" || st == "down" || st == "degraded") && r.observed_at > 0) {
          const int64_t iv = r.min_iv > 0 ? r.min_iv : (state.tick > 0 ? state.tick : 30);
          if (now - r.observed_at > 3 * iv) ++stale;
        }
        if (st == "monitored" && r.nparams > 0 && r.observed_at <= 0) {
          ++nodata;
        } else if (st == "monitored") {
          ++up;
        } else if (st == "warning" || st == "degraded") {
          ++warn;
        } else if (st == "down") {
          ++down;
        } else {
          ++other;
        }
      }
    }
  }
  const std::string title = !w.title.empty() ? w.title : (!name.empty() ? name : std::string("Group"));
  std::string out = "<div class=\"dashw-group" + Frozen(state) + "\"><div class=\"dashw-title\">" +
                    HtmlEscape(title) + "</div>";
  const int64_t total = up + warn + down + nodata + other;
  if (read.Failed()) return out + Note("not known: " + std::string(read.Failure().reason)) + "</div>";
  if (total == 0) return out + Note("no members") + "</div>";
  out += "<div class=\"dashw-gcounts\"><span class=\"dashw-g dashw-ok\">" + std::to_string(up) +
         " up</span><span class=\"dashw-g dashw-warn\">" + std::to_string(warn) +
         " warning</span><span class=\"dashw-g dashw-crit\">" + std::to_string(down) + " down</span>";
  if (nodata) {
    out += "<span class=\"dashw-g dashw-na\" title=\"Enabled sensors, no sample yet\">" + std::to_string(nodata) +
           " no data</span>";
  }
  if (other) out += "<span class=\"dashw-g dashw-na\">" + std::to_string(other) + " other</span>";
  out += "</div><div class=\"dashw-sub\">" + HtmlEscape(FormatCountNoun(total, "device", "devices"));
  if (stale) {
    out += " &middot; <span class=\"dashw-asof\">" + std::to_string(stale) + " not re-observed for 3+ intervals</span>";
  }
  out += "</div>" + WidgetFrozenNote(state) + "</div>";
  return out;
}

bool WidgetNamesSensor(const nv_dash_widget_t& w) {
  return w.dpid > 0 || (w.did > 0 && !w.code.empty());
}

std::string WidgetSensorClause(const nv_dash_widget_t& w, CDBUBindList* values) {
  if (w.dpid > 0) return " WHERE dp.dpid = " + std::to_string(w.dpid);
  values->AddText(w.code.data(), static_cast<int32_t>(w.code.size()));
  return " WHERE dp.did = " + std::to_string(w.did) +
         " AND pd.code = ? AND COALESCE(dp.primary_dpid,0) = 0 ORDER BY dp.dpid";
}

bool RenderDataWidget(const nv_dash_widget_context_t& ctx, const nv_dash_widget_t& w, const std::string& key,
                      std::string* body) {
  if (w.type == "group") {
    *body = RenderGroupWidget(ctx.db, w, *ctx.observe, ctx.now);
  } else if (w.type == "toptalkers") {
    *body = RenderTopTalkersWidget(ctx, w);
  } else if (w.type == "flowheat") {
    *body = RenderFlowHeatWidget(ctx, w, key);
  } else if (w.type == "stat") {
    *body = RenderStatWidget(ctx.db, ctx.stores, ctx.events, w, *ctx.observe, ctx.now);
  } else if (w.type == "chart") {
    *body = RenderChartWidget(ctx.db, ctx.stores, w, *ctx.observe, ctx.now);
  } else {
    return false;
  }
  return true;
}
