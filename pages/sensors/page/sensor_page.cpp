// The sensor detail page's document: head, console header, breadcrumb,
// title bar with the status chip, the history card (pan and zoom, range
// links, stat strip and the chart of sensor_chart.h), the readings card
// (readings_card.h), the rail and the thresholds dialog (sensor_rail.h).
// Every text from the view passes through HtmlEscapeFull before it reaches
// HTML or an attribute.
#include "pages/sensors/page/sensor_page.h"

#include <cmath>

#include "alerts/incidents/incident_texts.h"
#include "alerts/incidents/severity_words.h"
#include "pages/sensors/page/page_markup.h"
#include "pages/sensors/page/sensor_chart.h"
#include "pages/sensors/page/sensor_rail.h"
#include "pages/sensors/view/gap_spans.h"
#include "pages/sensors/view/sensor_texts.h"
#include "pages/sensors/view/sensor_view.h"
#include "pages/tabs/device_tabs.h"
#include "web/access/audit_trail.h"
#include "web/format/value_format.h"
#include "web/server/db_read_failure.h"
#include "web/server/web_assets.h"

using sensorpage::Asset;
using sensorpage::Esc;
using sensorpage::OpenFailure;
using sensorpage::WindowSuffix;

namespace {

const char* HeadlineColour(const std::string& word) {
  return word == "CRITICAL" || word == "ERROR" ? "#b50909" : word == "WARNING" ? "#e5a000" : "#2e6ea6";
}

int64_t WindowFrom(const SensorView& v, int64_t now) { return v.from > 0 ? v.from : now - v.span_s; }
int64_t WindowTo(const SensorView& v, int64_t now) { return v.to > 0 ? v.to : now; }

std::string Heading(const SensorView& v) {
  std::string h = v.pname.empty() ? v.code : v.pname;
  if (v.primary_dpid > 0 && !v.place_label.empty()) h += " from " + v.place_label;
  return Esc(h);
}

std::string DevicesLink(const std::string& tabsSuffix) {
  // the suffix is "&amp;tabs=..."; the link takes it without its "&amp;"
  if (tabsSuffix.size() <= 5) return "/devices";
  return "/devices?" + tabsSuffix.substr(5);
}

std::string LevelText(const ThresholdLevel& level, const std::string& unit) {
  return level.set ? Esc(FormatValueWithUnit(unit, level.value)) : std::string("—");
}

void Stat(std::string* out, const char* label, bool red, const std::string& value) {
  *out += "<span class=\"sd-stat\"><b>";
  *out += label;
  *out += red ? "</b><i class=\"red\">" : "</b><i>";
  *out += value;
  *out += "</i></span>";
}

void AppendHeader(std::string* out, const std::string& userName, const std::string& version) {
  *out += "<header class=\"nv-hdr\"><span class=\"nv-brand\"><img class=\"nv-bnr\" src=\"/nv-bnr.png?v=" + Esc(version) +
          "\" alt=\"Norvane\" width=\"157\" height=\"36\"></span><nav class=\"nv-nav\" aria-label=\"Primary\">"
          "<a href=\"/\">Dashboard</a><a href=\"/devices\" aria-current=\"page\">Devices</a>"
          "<a href=\"/alerts\">Alerts</a><a href=\"/events\">Events</a><a href=\"/flows\">Flows</a>"
          "<a href=\"/reports\">Reports</a></nav><div class=\"nv-hdr-right\"><a class=\"nv-hset\" href=\"/settings\">"
          "&#9881; Settings</a><div class=\"nv-textsize\" role=\"group\" aria-label=\"Text size\"><span>Text</span>"
          "<button type=\"button\" data-textsize=\"normal\" title=\"Normal text size\" aria-pressed=\"true\">A</button>"
          "<button type=\"button\" data-textsize=\"large\" title=\"Large text size\" aria-pressed=\"false\">A</button>"
          "<button type=\"button\" data-textsize=\"xlarge\" title=\"Extra large text size\" aria-pressed=\"false\">A"
          "</button></div><div class=\"nv-user\">" +
          Esc(userName) +
          "</div><a class=\"nv-hset\" href=\"/logout\" title=\"Sign out of the console\">Sign out</a></div></header>";
}

// The title bar: the status chip, why a failing sensor has no value (or
// its last value), the export and the thresholds button, and the banner of
// what could not be read.
void AppendTitleBar(std::string* out, const SensorView& v, const std::string& word, const std::string& heading,
                    int64_t from, int64_t to) {
  *out += "<div class=\"sd-title\"><span class=\"m\" style=\"background:" + std::string(PageStatusColour(word)) +
          "\" aria-hidden=\"true\"></span><h1>" + heading + "</h1><span class=\"sd-chip\" style=\"" + BadgeStyle(word) +
          "\">" + word + "</span>";
  if (word == "ERROR" && v.last_value.empty()) {
    // Why it fails, from its open alert, in place of a value it has not.
    const SensorAlertRow* failure = OpenFailure(v);
    *out += "<span class=\"sd-last\" data-sd-failing>" +
            (failure ? Esc(IncidentCauseText(failure->message)) + " \xE2\x80\x94 failing since " +
                           FormatLocalTime("%H:%M", failure->raised_at)
                     : "collection failed at " + FormatLocalTime("%H:%M", v.last_polled_at)) +
            "</span>";
  } else if (!v.last_value.empty()) {
    // The reading's own time, from the series (the sensor row keeps the
    // poll's slot, which may lie up to an interval before it).
    const bool current = !v.custom_window && !v.anchored;
    const int64_t at = current && v.headline_folded && v.headline.count > 0 ? v.headline.last_at
                       : current && !v.times.empty()                       ? v.times.back()
                                                                           : v.last_polled_at;
    *out += "<span class=\"sd-last\">last value " + Esc(FormatValueText(v.last_value, v.unit)) + " at " +
            FormatLocalTime("%H:%M", at) + "</span>";
  }
  *out += "<span class=\"sd-acts\"><a class=\"st-btn\" href=\"/api/sensor.csv?dpid=" + Int64ToText(v.dpid) +
          "&amp;range=" + Esc(v.range) + WindowSuffix(v, from, to) +
          "\">Export CSV</a><button type=\"button\" class=\"st-btn st-btn-primary\" data-sd-open>Edit thresholds…"
          "</button></span></div>";
  if (v.read.Failed()) {
    *out += DbReadFailureBannerHtml(v.read.Failure(),
                                    "Part of this sensor could not be read (its thresholds, alerts, places or "
                                    "notification channels), so what is shown below may be incomplete. Reload the "
                                    "page once the database answers.");
  }
}

// A stopped place and the other places the sensor is monitored from.
void AppendPlaceNotes(std::string* out, const SensorView& v, const std::string& tabsSuffix) {
  if (!v.place_note.empty())
    *out += "<p class=\"sd-place\">This place is stopped: " + Esc(v.place_note) +
            ". Remove it on the <a href=\"/device/sensors?did=" + Int64ToText(v.did) + tabsSuffix +
            "\">Manage sensors</a> page.</p>";
  if (!v.other_places.empty()) {
    *out += "<p class=\"sd-place\" data-sd-also>Also monitored from: ";
    for (size_t i = 0; i < v.other_places.size(); ++i) {
      if (i) *out += ", ";
      *out += "<a href=\"/sensor?dpid=" + Int64ToText(v.other_places[i].dpid) + "&amp;did=" + Int64ToText(v.did) +
              tabsSuffix + "\">" + Esc(v.other_places[i].label) + "</a>";
    }
    *out += "</p>";
  }
}

}  // namespace

std::string SensorLinkBase(const SensorView& v, bool withInstance) {
  std::string s = "dpid=" + Int64ToText(v.dpid) + "&amp;did=" + Int64ToText(v.did);
  if (withInstance && !v.selected_instance.empty()) s += "&amp;inst=" + Esc(PercentEncode(v.selected_instance));
  return s;
}

std::string PageStatusWord(const SensorView& v, int64_t now) {
  const int64_t interval = v.interval_s > 0 ? v.interval_s : 60;
  const bool stale = v.last_polled_at > 0 && now - v.last_polled_at > 3 * interval;
  if (stale) return "NO DATA";
  // A failing sensor has no value to show: it is failing, not without data.
  if (v.last_status == "error" && v.last_polled_at > 0) return SeverityBadge("error").label;
  if (HeadlineCount(v) == 0) return "NO DATA";
  if (v.last_status == "critical" || v.last_status == "error" || v.last_status == "warning")
    return SeverityBadge(v.last_status).label;
  return "OK";
}

const char* PageStatusColour(const std::string& word) {
  if (word == "CRITICAL" || word == "ERROR") return "#b50909";
  if (word == "WARNING") return "#e5a000";
  if (word == "NO DATA") return "#8d9297";
  return "#008817";
}

std::string SensorStatStrip(const SensorView& v, const std::string& coverageNote) {
  std::string out = "<div class=\"sd-stats\">";
  auto stat = [&](double x) { return v.has_stats ? Esc(FormatValueWithUnit(v.unit, x)) : std::string("—"); };
  // The extreme is red only when it is beyond a level: a maximum of 0 % is not.
  auto beyond = [&](double x) { return v.has_stats && ValueBadge(v, x) != "OK"; };
  if (v.op == "<") {
    std::string current = "—";
    const bool folded = v.headline_folded;
    if (folded ? v.headline.count > 0 : !v.values.empty()) {
      const double last = folded ? v.headline.last_value : v.values.back();
      if (std::isnan(last)) {
        current = Esc(folded ? NoReadingForInstance(v, v.headline.last_mark.chosen)
                             : NoReadingForColumn(v, static_cast<int64_t>(v.values.size()) - 1));
      } else {
        current = Esc(FormatValueWithUnit(v.unit, last));
        if (UnitLabel(v.unit) == "d" && last > 0 && HeadlineCount(v) > 0) {
          const int64_t expires = (folded ? v.headline.last_at : v.times.back()) + static_cast<int64_t>(last * 86400);
          current += " <small>expires " + FormatLocalTime("%d %b %Y", expires) + "</small>";
        }
      }
    }
    Stat(&out, "Current", false, current + coverageNote);
    Stat(&out, "Minimum", beyond(v.min), stat(v.min));
  } else {
    Stat(&out, "Average", false, stat(v.avg) + coverageNote);
    Stat(&out, "Maximum", beyond(v.max), stat(v.max));
  }
  Stat(&out, "Alerts raised", false, Int64ToText(v.alerts_in_window));
  std::string levels;
  if (!v.warning.set && !v.critical.set &&
      (v.warn_unusual.set || v.crit_unusual.set || !v.other_thresholds.empty())) {
    levels = Esc(SeverityThresholdText(v, false)) + " <small>/</small> " + Esc(SeverityThresholdText(v, true));
  } else {
    levels = LevelText(v.warning, v.unit) + " <small>/</small> " + LevelText(v.critical, v.unit);
  }
  Stat(&out, "Thresholds", false, levels);
  out += "</div>";
  return out;
}

std::string SensorRangeLinks(const SensorView& v, const std::string& tabsSuffix) {
  static const struct {
    const char* key;
    const char* label;
  } kRanges[] = {{"24h", "24 h"}, {"7d", "7 d"}, {"30d", "30 d"}, {"90d", "90 d"}, {"1y", "1 y"}};
  std::string out = "<div class=\"dd-range\" role=\"group\" aria-label=\"History range\" style=\"margin-left:12px\">";
  for (const auto& r : kRanges) {
    const bool current = !v.custom_window && v.range == r.key;
    out += "<a";
    if (current) out += " aria-current=\"true\"";
    out += " aria-label=\"Show " + std::string(r.label) + " of history" + (current ? " (showing now)" : "") +
           "\" href=\"/sensor?" + SensorLinkBase(v, true) + "&amp;range=" + r.key + tabsSuffix + "\">" + r.label + "</a>";
  }
  out += "</div>";
  return out;
}

std::string SensorPanZoomGroup(const SensorView& v, const std::string& tabsSuffix) {
  std::string out =
      "<div class=\"dd-range sd-panzoom\" role=\"group\" aria-label=\"Pan and zoom\" style=\"margin-left:auto\">"
      "<button type=\"button\" data-sd-pl title=\"Pan back in time (half a window)\" aria-label=\"Pan left\">&#9664;"
      "</button><button type=\"button\" data-sd-pr title=\"Pan forward in time (half a window)\" aria-label=\"Pan "
      "right\">&#9654;</button><button type=\"button\" data-sd-zout title=\"Zoom out (double the window)\" "
      "aria-label=\"Zoom out\">\xE2\x88\x92</button><button type=\"button\" data-sd-zin title=\"Zoom in (halve the "
      "window)\" aria-label=\"Zoom in\">+</button>";
  if (v.custom_window)
    out += "<a href=\"/sensor?" + SensorLinkBase(v, true) + "&amp;range=" + Esc(v.range) + "&amp;res=" + Esc(v.res) +
           tabsSuffix + "\">Reset</a>";
  else
    out += "<span class=\"dis\" aria-disabled=\"true\">Reset</span>";
  return out + "</div>";
}

void SensorPage(const std::string& userName, const SensorView& v, const std::string& tabsSuffix, std::string* out,
                const std::string& tabsBar, int64_t now, const SensorPageReadings& readings) {
  if (!out) return;
  const std::string version = WebAssetsVersion();
  const int64_t from = WindowFrom(v, now), to = WindowTo(v, now);
  const std::string heading = Heading(v);
  const std::string devices = DevicesLink(tabsSuffix);
  *out += "<!DOCTYPE html><html lang=\"en\"><head><meta charset=\"utf-8\"><meta name=\"viewport\" "
          "content=\"width=device-width, initial-scale=1\"><title>";
  *out += (v.found ? heading + " — " + Esc(v.device_name) : std::string("Sensor")) + " — Norvane</title>";
  *out += "<link rel=\"stylesheet\" href=\"/nv-fonts.css?v=" + Esc(version) + "\"><style>" + Asset("nv-sensor.css") +
          "</style><script>" + Asset("nv-textsize.js") + "</script>";
  if (v.found) AppendDeviceTabsScript(out);
  *out += "</head><body data-nv-login=\"/login\"><a class=\"skip-link\" href=\"#sd-content\">Skip to content</a>"
          "<div class=\"nv-shell\">";
  AppendHeader(out, userName, version);
  *out += "<main id=\"sd-content\" class=\"sd-wrap\" tabindex=\"-1\">" + tabsBar;
  if (!v.found && v.read.Failed()) {
    *out += DbReadFailureBannerHtml(v.read.Failure(),
                                    "This sensor could not be read, so it is not shown; it was not removed. Reload "
                                    "the page once the database answers.") +
            "<p><a href=\"" + devices + "\">Back to Devices</a></p></main></div></body></html>";
    return;
  }
  if (!v.found) {
    *out += "<p>Sensor not found. <a href=\"" + devices + "\">Back to Devices</a></p></main></div></body></html>";
    return;
  }
  *out += "<nav class=\"dd-crumb\" aria-label=\"Breadcrumb\"><a href=\"" + devices + "\">Devices</a>";
  if (!v.group_name.empty()) *out += " › <span>" + Esc(v.group_name) + "</span>";
  *out += " › <a href=\"/device?did=" + Int64ToText(v.did) + tabsSuffix + "\">" + Esc(v.device_name) + "</a> › <b>" +
          heading + "</b></nav>";
  const std::string word = PageStatusWord(v, now);
  AppendTitleBar(out, v, word, heading, from, to);
  AppendPlaceNotes(out, v, tabsSuffix);
  *out += "<div class=\"sd-grid\"><div class=\"sd-main\"><section class=\"sd-card\" aria-labelledby=\"sd-hist-h\">"
          "<div class=\"sd-card-h\"><h2 id=\"sd-hist-h\">History</h2>" +
          SensorPanZoomGroup(v, tabsSuffix) + SensorRangeLinks(v, tabsSuffix) + "</div>";
  ChartGaps gaps;
  AnalyzeChartGaps(v, &gaps);
  *out += SlowCollectionNoticeHtml(v, gaps) + SensorStatStrip(v, CoverageNoteHtml(v, gaps)) +
          SensorHistorySvg(v, readings.plot, from, to, &gaps, tabsSuffix, HeadlineColour(word)) + "</section>";
  AppendReadingsCard(out, v, readings, tabsSuffix, from, to, gaps);
  *out += "</div><div class=\"sd-rail\">" + SensorRailCards(v, now) + "</div></div>" + SensorThresholdDialog(v, heading) + "</main></div><script src=\"/nv-ui.js?v=" +
          Esc(version) + "\"></script><script>" + Asset("nv-sensor-dialog.js") + "</script><script>" +
          Asset("nv-sensor-plot.js") + "</script></body></html>";
}
