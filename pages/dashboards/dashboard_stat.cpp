// The stat widget: one sensor's last value, coloured by its status, with a
// plain line when the value cannot be trusted (not found, older than three
// poll intervals, never polled) and, for availability sensors, how much of
// the sensor's window the service measured.
#include <string>

#include "collect/settings/settings_text.h"
#include "history/coverage/watch_coverage.h"
#include "history/coverage/watch_coverage_cache.h"
#include "inventory/status/device_status.h"
#include "inventory/status/observe_state.h"
#include "pages/dashboards/dashboard_render.h"
#include "pages/dashboards/dashboard_widgets.h"
#include "pages/frame/page_escape.h"
#include "pages/frame/page_routines.h"
#include "storage/dbu/dbu.h"
#include "storage/dbu/dbu_bind.h"
#include "web/format/value_format.h"
#include "web/server/db_read_failure.h"

namespace {

struct StatSensorRow {
  std::string device, pname, unit, last_value, last_status, config;
  bool found = false;
  int64_t polled_at = 0;
  int32_t interval = 0;
  int32_t default_interval = 0;
  int64_t did = 0;
};

int ReadSensor(void* user, void* row, const unsigned long* lengths, int columns) {
  auto* s = static_cast<StatSensorRow*>(user);
  if (columns < 5 || s->found) return 0;
  s->device = CDBU::ColumnText(row, lengths, 0);
  s->pname = CDBU::ColumnText(row, lengths, 1);
  s->unit = CDBU::ColumnText(row, lengths, 2);
  s->last_value = CDBU::ColumnText(row, lengths, 3);
  s->last_status = CDBU::ColumnText(row, lengths, 4);
  s->found = true;
  if (columns >= 9) {
    s->polled_at = CDBU::ColumnInt64(row, 5);
    s->interval = static_cast<int32_t>(CDBU::ColumnInt64(row, 6));
    s->default_interval = static_cast<int32_t>(CDBU::ColumnInt64(row, 7));
    s->config = CDBU::ColumnText(row, lengths, 8);
  }
  if (columns >= 10) s->did = CDBU::ColumnInt64(row, 9);
  return 0;
}

std::string Hatched(const std::string& escapedText) {
  return "<div class=\"dashw-sub dashw-asof\"><span aria-hidden=\"true\" class=\"nv-hatch\"></span>" + escapedText +
         "</div>";
}

std::string CoverageLine(CDBU* db, CTsdbStoreSet* stores, CEventStore* events, const StatSensorRow& s,
                         int64_t now) {
  int64_t window = SettingGetInt(s.config, "window", 86400);
  if (window < 1) window = 86400;
  if (!stores && !events) return Hatched("measured share not available in this render");
  WatchCoverage coverage;
  WatchCoverageInit(&coverage);
  GetWatchCoverage(db, stores, events, now, &coverage);
  const int64_t first = FirstDataTime(coverage, s.did);
  std::string line;
  if (first <= 0) {
    line = Hatched(HtmlEscape("no monitoring evidence for this device yet \u2014 measured share unknown"));
  } else {
    const int64_t measured = coverage.ObservedSeconds(first, now - window, now, now, 0);
    if (measured <= 0) {
      line = Hatched(HtmlEscape("nothing measured in the last " + FormatDurationHm(window) +
                                " \u2014 not a current figure"));
    } else if (static_cast<double>(measured) < 0.995 * static_cast<double>(window)) {
      line = Hatched(HtmlEscape("of " + FormatDurationHm(measured) + " measured of the last " +
                                FormatDurationHm(window)));
    } else {
      line = "<div class=\"dashw-sub\">" +
             HtmlEscape("over the last " + FormatDurationHm(window) + ", fully measured") + "</div>";
    }
  }
  WatchCoverageDestroy(&coverage);
  return line;
}

}  // namespace

std::string RenderStatWidget(CDBU* db, CTsdbStoreSet* stores, CEventStore* events, const nv_dash_widget_t& w,
                             const ObserveState& state, int64_t now) {
  StatSensorRow s;
  // The sensor not read is never "not found".
  CDbReadOutcome read;
  if (db && WidgetNamesSensor(w)) {
    CDBUBindList values;
    const std::string sql =
        "SELECT COALESCE(d.display_name,''), COALESCE(pd.pname,''), COALESCE(pd.unit,''), "
        "COALESCE(dp.last_value,''), COALESCE(dp.last_status,''), COALESCE(dp.last_polled_at,0), "
        "COALESCE(dp.poll_interval,0), COALESCE(pd.default_poll_interval,0), COALESCE(pd.collection_config,''), "
        "dp.did FROM nrvn_s_device_parameter dp JOIN nrvn_s_parameter_def pd ON pd.pid = dp.pid "
        "JOIN nrvn_s_device d ON d.did = dp.did" +
        WidgetSensorClause(w, &values);
    if (db->SelectBound(sql.c_str(), static_cast<int32_t>(sql.size()), &values, ReadSensor, &s) < 0) read.Fail(db);
  }
  const std::string title =
      !w.title.empty() ? w.title : (s.found ? s.device + " \u00b7 " + s.pname : std::string("Sensor"));
  const int64_t interval = s.interval > 0 ? s.interval
                           : s.default_interval > 0 ? s.default_interval
                           : state.tick > 0         ? state.tick
                                                    : 30;
  const bool stale = s.found && s.polled_at > 0 && now - s.polled_at > 3 * interval;
  const bool storedOnly = s.found && s.polled_at <= 0 && !s.last_value.empty();
  const std::string& st = s.last_status;
  std::string cls;
  if (st == "warning") {
    cls = "warn";
  } else if (st == "down" || st == "degraded" || st == "critical" || st == "error") {
    cls = "crit";
  } else {
    cls = s.found && !s.last_value.empty() ? "ok" : "na";
  }
  if (stale || storedOnly) cls = "na";
  std::string out = "<div class=\"dashw-stat dashw-" + cls + (stale ? " dashw-stale" : "") +
                    (state.observing != 0 ? "" : " dashw-frozen-card") + "\"><div class=\"dashw-title\">" +
                    HtmlEscape(title) + "</div><div class=\"dashw-value\">";
  const bool hasValue = s.found && !s.last_value.empty();
  out += hasValue ? HtmlEscape(FormatValueText(s.last_value, s.unit)) : std::string("&mdash;");
  out += "</div>";
  if (read.Failed()) {
    out += "<div class=\"dashw-note\">not known: " + std::string(read.Failure().reason) + "</div>";
  } else if (!s.found) {
    out += "<div class=\"dashw-note\">sensor not found</div>";
  } else if (stale) {
    out += "<div class=\"dashw-sub dashw-asof\" title=\"Older than 3 poll intervals; this may not be the current "
           "value\">as of " +
           HtmlEscape(FormatHourMinute(s.polled_at)) + HtmlEscape(" \u00b7 not re-read for ") +
           HtmlEscape(FormatDurationHm(now - s.polled_at)) + "</div>";
  } else if (storedOnly) {
    out += "<div class=\"dashw-sub dashw-asof\">" + HtmlEscape("stored value \u00b7 no poll recorded") + "</div>";
  }
  if (hasValue && db && SettingGet(s.config, "mode", "") == "availability") {
    out += CoverageLine(db, stores, events, s, now);
  }
  out += WidgetFrozenNote(state) + "</div>";
  return out;
}
