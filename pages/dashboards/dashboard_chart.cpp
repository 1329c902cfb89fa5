// The chart widget: one sensor's series over the widget's window as a
// sparkline whose unmeasured spans are hatched, so a hole in the data never
// reads as a flat line.
#include <algorithm>
#include <cmath>
#include <cstdio>
#include <string>
#include <vector>

#include "collect/results/series_keys.h"
#include "inventory/status/device_status.h"
#include "inventory/status/observe_state.h"
#include "pages/dashboards/dashboard_render.h"
#include "pages/dashboards/dashboard_widgets.h"
#include "pages/frame/page_escape.h"
#include "pages/frame/page_routines.h"
#include "storage/dbu/dbu.h"
#include "storage/dbu/dbu_bind.h"
#include "storage/tsdb/tsdb_device_store.h"
#include "storage/tsdb/tsdb_row.h"
#include "storage/tsdb/tsdb_store_set.h"
#include "web/server/db_read_failure.h"

namespace {

struct Sample {
  int64_t t;
  double v;
};

// The widget's sensor as the chart reads it: its device, series key and
// interval.
struct ChartSensor {
  bool found = false;
  int64_t did = 0;
  std::string code;
  std::string key;
  int64_t interval = 0;
};

int ReadChartSensor(void* user, void* row, const unsigned long* lengths, int columns) {
  auto* out = static_cast<ChartSensor*>(user);
  if (columns < 8 || out->found) return 0;
  out->found = true;
  const int64_t own = CDBU::ColumnInt64(row, 0), fallback = CDBU::ColumnInt64(row, 1);
  out->interval = own > 0 ? own : fallback;
  out->did = CDBU::ColumnInt64(row, 2);
  out->code = CDBU::ColumnText(row, lengths, 3);
  out->key =
      SensorSeriesKey(out->code, CDBU::ColumnInt64(row, 4), CDBU::ColumnInt64(row, 5), CDBU::ColumnInt64(row, 6));
  return 0;
}

// 0 with *out read (found or not), -1 when the read failed.
int LoadChartSensor(CDBU* db, const nv_dash_widget_t& w, ChartSensor* out) {
  CDBUBindList values;
  const std::string sql =
      "SELECT COALESCE(dp.poll_interval,0), COALESCE(pd.default_poll_interval,0), dp.did, pd.code, " +
      SensorSeriesDpidSql("dp") +
      ", COALESCE(dp.vantage_pbid,0), COALESCE(dp.primary_dpid,0), dp.dpid FROM nrvn_s_device_parameter dp JOIN "
      "nrvn_s_parameter_def pd ON pd.pid = dp.pid" +
      WidgetSensorClause(w, &values);
  return db->SelectBound(sql.c_str(), static_cast<int32_t>(sql.size()), &values, ReadChartSensor, out) < 0 ? -1 : 0;
}

std::string Fmt(const char* format, double a, double b = 0) {
  char buf[160];
  snprintf(buf, sizeof buf, format, a, b);
  return buf;
}

std::string HatchedNote(const std::string& escapedText) {
  return "<div class=\"dashw-note dashw-asof\"><span class=\"nv-hatch\" aria-hidden=\"true\"></span>" + escapedText +
         "</div>";
}

}  // namespace

std::string RenderChartWidget(CDBU* db, CTsdbStoreSet* stores, const nv_dash_widget_t& w, const ObserveState& state,
                              int64_t now) {
  // A widget of a sensor id reads that sensor's series; one of a device and
  // a code the code's series, as it did before sensors had ids in widgets
  // (the series of the device's sensor of the code made first). Its row
  // gives the interval, and for a sensor id the series: without the row
  // that widget cannot be drawn.
  ChartSensor sensor;
  CDbReadOutcome read;
  if (db && WidgetNamesSensor(w) && LoadChartSensor(db, w, &sensor) < 0) read.Fail(db);
  if (w.dpid <= 0) {
    sensor.did = w.did;
    sensor.code = w.code;
    sensor.key = w.code;
  }
  const std::string title = !w.title.empty() ? w.title : sensor.code.empty() ? w.code : sensor.code;
  const int64_t hours = w.hours;
  // In 64 bits: a stored hours near the 32-bit limit must not wrap.
  int64_t since = now - hours * 3600;
  if (since < 0) since = 0;
  const std::string h = std::to_string(hours);
  std::string out = "<div class=\"dashw-chart\"><div class=\"dashw-title\">" + HtmlEscape(title) +
                    " <span class=\"dashw-sub\">last " + h + "h</span></div>";
  std::vector<Sample> samples;
  bool exists = false;
  const std::string frozen = WidgetFrozenNote(state);
  if (w.dpid > 0 && read.Failed())
    return out + "<div class=\"dashw-note\">not known: " + std::string(read.Failure().reason) + "</div>" + frozen +
           "</div>";
  if (w.dpid > 0 && !sensor.found)
    return out + "<div class=\"dashw-note\">sensor not found</div>" + frozen + "</div>";
  if (stores && !sensor.key.empty() && sensor.did > 0 && sensor.did <= UINT32_MAX) {
    try {
      CTsdbDeviceStore* store = stores->GetOrOpen(static_cast<uint32_t>(sensor.did));
      if (store) {
        const std::vector<std::string> names = store->MetricNames();
        exists = std::find(names.begin(), names.end(), sensor.key) != names.end();
        TsdbQueryResult result;
        store->Query(&result, since, now + 1, {sensor.key});
        if (!result.values.empty()) {
          for (size_t i = 0; i < result.timestamps.size() && i < result.values[0].size(); ++i) {
            if (!std::isnan(result.values[0][i])) samples.push_back({result.timestamps[i], result.values[0][i]});
          }
        }
      }
    } catch (...) {
      samples.clear();
    }
  }
  if (samples.empty()) {
    out += exists ? HatchedNote(HtmlEscape("no samples in the last " + h +
                                           "h \u2014 the series exists, this window was not measured"))
                  : std::string("<div class=\"dashw-note\">no samples yet</div>");
    return out + frozen + "</div>";
  }
  if (samples.size() == 1) {
    out += HatchedNote(HtmlEscape("1 sample in the last " + h + "h \u2014 too few to chart \u00b7 " +
                                  FormatNumberCompact(samples[0].v) + " at ") +
                       HtmlEscape(FormatHourMinute(samples[0].t)) +
                       HtmlEscape("; the rest of the window was not measured"));
    return out + frozen + "</div>";
  }
  std::vector<int64_t> spacings;
  for (size_t i = 1; i < samples.size(); ++i) {
    const int64_t d = samples[i].t - samples[i - 1].t;
    if (d > 0) spacings.push_back(d);
  }
  std::sort(spacings.begin(), spacings.end());
  const int64_t median = spacings.empty() ? 0 : spacings[spacings.size() / 2];
  int64_t interval = std::max(sensor.interval, median);
  if (interval < 60) interval = 60;
  const int64_t threshold = interval * 3 / 2;
  double mn = samples[0].v, mx = samples[0].v;
  for (const Sample& s : samples) {
    mn = std::min(mn, s.v);
    mx = std::max(mx, s.v);
  }
  double lo = mn, hi = mx;
  if (hi - lo < 1e-9) {
    lo -= 0.5;
    hi += 0.5;
  }
  const double span = now - since > 0 ? static_cast<double>(now - since) : 1.0;
  auto x = [&](int64_t t) {
    double c = static_cast<double>(t - since) / span;
    c = c < 0 ? 0 : (c > 1 ? 1 : c);
    return 4 + c * 292;
  };
  auto y = [&](double v) { return 56 - (v - lo) / (hi - lo) * 52; };
  std::string body =
      "<defs><pattern id=\"dwgap\" patternUnits=\"userSpaceOnUse\" width=\"5\" height=\"5\" "
      "patternTransform=\"rotate(45)\"><rect width=\"1.8\" height=\"5\" fill=\"#8d9297\"></rect></pattern></defs>";
  int gaps = 0;
  int64_t unmeasured = 0;
  std::vector<std::string> pending;
  std::vector<std::pair<double, double>> pendingXY;
  auto addGap = [&](int64_t a, int64_t b) {
    if (b - a <= threshold) return;
    ++gaps;
    unmeasured += b - a;
    body += Fmt("<rect class=\"dashw-gap\" x=\"%.1f\" y=\"0\" ", x(a)) +
            Fmt("width=\"%.1f\" height=\"60\" fill=\"url(#dwgap)\"></rect>", x(b) - x(a));
  };
  auto flush = [&]() {
    if (pendingXY.size() == 1) {
      body += Fmt("<circle cx=\"%.1f\" cy=\"%.1f\" r=\"1.6\" fill=\"currentColor\"></circle>", pendingXY[0].first,
                  pendingXY[0].second);
    } else if (pendingXY.size() >= 2) {
      std::string points;
      for (size_t i = 0; i < pendingXY.size(); ++i) {
        if (i) points.push_back(' ');
        points += Fmt("%.1f,%.1f", pendingXY[i].first, pendingXY[i].second);
      }
      body += "<polyline fill=\"none\" stroke=\"currentColor\" stroke-width=\"1.5\" points=\"" + points +
              "\"></polyline>";
    }
    pendingXY.clear();
  };
  addGap(since, samples[0].t);
  for (size_t i = 0; i < samples.size(); ++i) {
    if (i > 0 && samples[i].t - samples[i - 1].t > threshold) {
      flush();
      addGap(samples[i - 1].t, samples[i].t);
    }
    pendingXY.emplace_back(x(samples[i].t), y(samples[i].v));
  }
  flush();
  addGap(samples.back().t, now);
  std::string label = title + " trend, last " + h + " h";
  if (gaps) {
    label += " \u2014 " + std::to_string(gaps) + " unmeasured span" + (gaps >= 2 ? "s" : "") + " (" +
             FormatDurationHm(unmeasured) + ") hatched";
  }
  out += "<svg class=\"dashw-spark\" viewBox=\"0 0 300 60\" preserveAspectRatio=\"none\" role=\"img\" aria-label=\"" +
         HtmlEscape(label) + "\">" + body + "</svg>";
  out += "<div class=\"dashw-sub\">min " + HtmlEscape(FormatNumberCompact(mn)) + " &middot; max " +
         HtmlEscape(FormatNumberCompact(mx)) + " &middot; " + std::to_string(samples.size()) + " samples";
  if (gaps) out += " &middot; <span class=\"dashw-asof\">" + HtmlEscape(FormatDurationHm(unmeasured)) + " unmeasured (hatched)</span>";
  out += "</div>";
  return out + frozen + "</div>";
}
