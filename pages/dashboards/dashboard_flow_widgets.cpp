// The dashboards' flow widgets: the top talkers of the last hours with
// their bars, source and coverage notes, and the hourly heat lines per
// exporter from the flow heat map builder, with axis, legend and notes.
#include <algorithm>
#include <cstdio>
#include <ctime>
#include <string>
#include <vector>

#include "flows/figures/flow_figure_queries.h"
#include "flows/flow_store.h"
#include "inventory/status/observe_state.h"
#include "pages/dashboards/dashboard_render.h"
#include "pages/dashboards/dashboard_widgets.h"
#include "pages/flows/flow_coverage.h"
#include "pages/flows/flow_heat_map.h"
#include "pages/frame/page_escape.h"
#include "pages/frame/page_routines.h"
#include "web/format/value_format.h"

namespace {

std::string Frozen(const ObserveState &s) {
  return s.observing != 0 ? std::string() : " dashw-frozen-card";
}

std::string Note(const std::string &escapedText) {
  return "<div class=\"dashw-note\">" + escapedText + "</div>";
}

std::string Head(const std::string &cls, const std::string &title,
                 int32_t hours, const ObserveState &s) {
  return "<div class=\"" + cls + Frozen(s) + "\"><div class=\"dashw-title\">" +
         HtmlEscape(title) + " <span class=\"dashw-sub\">last " +
         std::to_string(hours) + "h</span></div>";
}

std::string Bytes(int64_t bytes) {
  return FormatValueWithUnit("bytes", static_cast<double>(bytes));
}

} // namespace

std::string FlowHeatTimeLabel(bool withDate, int64_t t) {
  static const char *const kMonths[] = {"Jan", "Feb", "Mar", "Apr",
                                        "May", "Jun", "Jul", "Aug",
                                        "Sep", "Oct", "Nov", "Dec"};
  const time_t tt = static_cast<time_t>(t);
  struct tm local {};
  if (!localtime_r(&tt, &local))
    return std::string();
  char out[32];
  if (withDate)
    snprintf(out, sizeof out, "%s %d %02d:%02d", kMonths[local.tm_mon % 12],
             local.tm_mday, local.tm_hour, local.tm_min);
  else
    snprintf(out, sizeof out, "%02d:%02d", local.tm_hour, local.tm_min);
  return out;
}

int64_t LocalDayKey(int64_t t) {
  const time_t tt = static_cast<time_t>(t);
  struct tm local {};
  if (!localtime_r(&tt, &local))
    return 0;
  return static_cast<int64_t>(local.tm_year + 1900) * 400 + local.tm_yday;
}

std::string RenderTopTalkersWidget(const nv_dash_widget_context_t &ctx,
                                   const nv_dash_widget_t &w) {
  const ObserveState &s = *ctx.observe;
  const std::string title =
      w.title.empty() ? std::string("Top talkers") : w.title;
  const int64_t since = ctx.now - static_cast<int64_t>(w.hours) * 3600;
  const int limit = w.limit < 1 ? 20 : w.limit;
  std::vector<FlowFigureRow> rows;
  bool fromSummaries = false;
  const char *listener = "unknown";
  int64_t floor = 0;
  if (ctx.flows != nullptr) {
    CFlowFigures(ctx.flows).TopTalkers(since, std::string(), limit, &rows, 0, -1);
    if (rows.empty()) {
      CFlowFigures(ctx.flows).SummaryTopTalkers(0, since, std::string(), limit, &rows);
      fromSummaries = !rows.empty();
    }
    std::sort(rows.begin(), rows.end(),
              [](const FlowFigureRow &x, const FlowFigureRow &y) {
                return x.bytes > y.bytes;
              });
    std::vector<FlowListenerState> listeners;
    ctx.flows->GetReceiverState(&listeners, nullptr);
    listener = ListenerStateWord(listeners);
    floor = ctx.flows->MinuteFloor();
  }
  FlowCoverage cov;
  ComputeFlowCoverage(ctx.db, &cov, since, ctx.now);
  if (cov.known != 0 && floor > cov.from)
    RaiseCoverageFloor(&cov, floor);
  const double pct = cov.known != 0 ? FlowCoveragePercent(cov) : 0;
  const std::string history =
      floor > 0 && floor > since
          ? Note(HtmlEscape("Top talkers cover the flow history, since " +
                            FlowHeatTimeLabel(true, floor) +
                            " (the Flow history setting)."))
          : std::string();
  const std::string pre = cov.known != 0 && cov.pre_history_s > 0
                              ? " (" + FormatDurationHm(cov.pre_history_s) +
                                    " of it is before Norvane\u2019s run "
                                    "history \u2014 unverifiable)"
                              : std::string();
  std::string out = Head("dashw-talkers", title, w.hours, s);
  if (rows.empty()) {
    std::string text = ctx.flows != nullptr
                           ? "no flow data in this server\u2019s flow records "
                             "or in the probes\u2019 summaries"
                           : "no flow data: the flow store is not available";
    if (std::string(listener) == "failed")
      text +=
          " \u2014 the flow listener failed to bind, so no export can arrive";
    else if (cov.known != 0 && pct < 0)
      text += " \u2014 this window is before Norvane\u2019s run history, so "
              "whether the collector was running then "
              "cannot be checked";
    else if (cov.known != 0 && pct == 0)
      text += " \u2014 Norvane\u2019s flow collector was not running during "
              "this window";
    return out + Note(HtmlEscape(text)) + history + WidgetFrozenNote(s) +
           "</div>";
  }
  const int64_t reference = rows[0].bytes > 0 ? rows[0].bytes : 1;
  out += "<table class=\"dashw-table\"><tbody>";
  for (const FlowFigureRow &r : rows) {
    const int bar = static_cast<int>(static_cast<double>(r.bytes) * 100.0 /
                                         static_cast<double>(reference) +
                                     0.5);
    out += "<tr><td class=\"dashw-ip\">" + HtmlEscape(r.src) +
           "</td><td class=\"dashw-bar\"><span style=\"width:" +
           std::to_string(bar) + "%\"></span></td><td class=\"dashw-mb\">" +
           HtmlEscape(Bytes(r.bytes)) + "</td></tr>";
  }
  out += "</tbody></table>";
  out += Note(HtmlEscape(fromSummaries
                             ? "read from the probes\u2019 summaries (this "
                               "server\u2019s flow records had none for this "
                               "window)"
                             : "read from this server\u2019s flow records"));
  if (cov.known != 0 && pct >= 0 && pct < 99.5) {
    char p[32];
    snprintf(p, sizeof p, "%.1f", pct);
    out += "<div class=\"dashw-note\"><span class=\"nv-hatch\" "
           "aria-hidden=\"true\"></span>" +
           HtmlEscape(std::string("totals cover the ") + p +
                      "% of this window the collector was observing \u2014 the "
                      "rest is not measured" +
                      pre) +
           "</div>";
  } else if (cov.known != 0 && pct >= 99.5 && cov.pre_history_s > 0) {
    out += Note(HtmlEscape(
        "totals cover all of the part of this window Norvane can vouch for" +
        pre));
  }
  return out + history + WidgetFrozenNote(s) + "</div>";
}

std::string RenderFlowHeatWidget(const nv_dash_widget_context_t &ctx,
                                 const nv_dash_widget_t &w,
                                 const std::string &key) {
  const ObserveState &s = *ctx.observe;
  const std::string title =
      w.title.empty() ? std::string("Traffic by exporter") : w.title;
  const int32_t hours = std::clamp<int32_t>(w.hours, 2, 168);
  const int32_t limit = std::clamp<int32_t>(w.limit, 1, 25);
  const int64_t since =
      ctx.now / 3600 * 3600 - static_cast<int64_t>(hours) * 3600;
  FlowHeatResult r;
  int rc = -1;
  if (ctx.flows != nullptr)
    rc = BuildFlowHeatMap(ctx.db, ctx.flows, kFlowHeatExporter, ctx.now, since,
                          3600, -1, std::string(), std::string(), limit, &r);
  const bool dense = rc == 0 && r.step > 0 && r.until > r.start &&
                     (r.until - r.start) / r.step > 48;
  std::string out =
      Head(std::string("dashw-flowheat") + (dense ? " dashw-fh-dense" : ""),
           title, hours, s);
  auto end = [&](std::string body) {
    return out + body + WidgetFrozenNote(s) + "</div>";
  };
  if (ctx.flows == nullptr)
    return end(Note(
        HtmlEscape("Hourly traffic appears after the page's first refresh.")));
  if (rc != 0)
    return end(Note("Hourly figures could not be read this time."));
  const double pct = r.coverage_known != 0 ? r.covered_percent : 0;
  if (r.rows.empty()) {
    std::string text = "No flow records from any exporter in this window.";
    if (r.coverage_known != 0 && pct < 0)
      text += " It is before Norvane's run history, so whether the collector "
              "was running then cannot be checked.";
    else if (r.coverage_known != 0 && pct == 0)
      text += " Norvane's flow collector was not running during it.";
    return end(Note(HtmlEscape(text)));
  }
  const std::string stepWord =
      r.step == 3600 ? "hour" : std::to_string(r.step / 60) + "-minute period";
  const bool dated = dense || LocalDayKey(r.start) != LocalDayKey(r.until - 1);
  bool preDrawn = false, anyDerived = false, anyRemote = false;
  for (const FlowHeatRow &row : r.rows) {
    anyDerived = anyDerived || row.derived;
    anyRemote = anyRemote || row.remote;
    out += "<div class=\"dashw-fh-line\"><span class=\"dashw-fh-lbl\">";
    if (row.did > 0)
      out += "<a href=\"/device?did=" + std::to_string(row.did) +
             "\" title=\"" + HtmlEscape(row.key) + "\">" +
             HtmlEscape(row.label) + "</a>";
    else
      out += HtmlEscape(row.label);
    out += "</span><div class=\"nv-heat-cells\" role=\"grid\" aria-label=\"" +
           HtmlEscape(row.label + ", one cell per " + stepWord) +
           "\"><div class=\"nv-heat-cellrow\" role=\"row\" "
           "style=\"grid-template-columns:repeat(" +
           std::to_string(row.cells.empty() ? 1 : row.cells.size()) +
           ",1fr)\">";
    int64_t busiest = 0;
    for (int64_t index : row.cells)
      if (index >= 0)
        busiest = std::max(busiest, r.cells[static_cast<size_t>(index)].a);
    for (size_t i = 0; i < row.cells.size(); ++i) {
      const int64_t t = r.start + static_cast<int64_t>(i) * r.step;
      std::string cls, text;
      if (row.cells[i] >= 0) {
        const FlowHeatCell &c = r.cells[static_cast<size_t>(row.cells[i])];
        int level = 0;
        if (c.a > 0 && busiest > 0) {
          const double ratio =
              static_cast<double>(c.a) / static_cast<double>(busiest);
          level = ratio < 0.01  ? 0
                  : ratio < 0.1 ? 1
                  : ratio < 0.5 ? 2
                  : ratio < 1   ? 3
                                : 4;
        }
        cls = "lv" + std::to_string(level);
        text = Bytes(c.a) + " in this " + stepWord + " (" +
               std::to_string(c.minutes) +
               (c.minutes == 1 ? " minute" : " minutes") + " with records)";
        if (c.origin == 2)
          text += ", from a remote site, derived from its interface rows "
                  "(input side)";
        else if (c.origin == 1)
          text += ", from a remote site";
      } else {
        const std::string &st = row.statuses[i];
        if (st == "nobs") {
          cls = "lv-none lv-unobs";
          text = "Norvane not observing";
        } else if (st == "prehist") {
          cls = "lv-none lv-pre";
          text = "before Norvane's run history, unverifiable: nothing says "
                 "whether the collector was running";
          preDrawn = true;
        } else if (st == "unknown") {
          cls = "lv-none";
          text = "no flow records (collector coverage at this site not known)";
        } else {
          cls = "lv-none";
          text = "no flow records";
        }
      }
      const std::string description =
          row.label + ", " + FlowHeatTimeLabel(dated, t) + "\u2013" +
          FlowHeatTimeLabel(false, t + r.step) + ": " + text;
      out += "<div role=\"gridcell\" tabindex=\"" +
             std::string(i == 0 ? "0" : "-1") + "\" class=\"nv-heat-cell " +
             cls + "\" data-hcell=\"" +
             HtmlEscape(key + "-ex-" + row.key + "h" + std::to_string(i)) +
             "\" aria-label=\"" + HtmlEscape(description) + "\" title=\"" +
             HtmlEscape(description) + "\"></div>";
    }
    out += "</div></div></div>";
  }
  const int64_t n = (r.until - r.start) / r.step;
  if (n >= 1) {
    out += "<div class=\"nv-heat-axis\" aria-hidden=\"true\"><div "
           "class=\"spacer\"></div><div class=\"labels\"><span>" +
           HtmlEscape(FlowHeatTimeLabel(dated, r.start)) + "</span>";
    if (n > 2)
      out += "<span>" +
             HtmlEscape(FlowHeatTimeLabel(dated, r.start + (n / 2) * r.step)) +
             "</span>";
    if (n >= 2)
      out += "<span>" +
             HtmlEscape(FlowHeatTimeLabel(dated, r.start + (n - 1) * r.step)) +
             "</span>";
    out += "</div></div>";
  }
  out += "<div class=\"nv-heat-legend\"><span>quiet</span>";
  for (int i = 0; i <= 4; ++i)
    out += "<span class=\"sw lv" + std::to_string(i) +
           "\" aria-hidden=\"true\"></span>";
  out += "<span>the row's busiest " + stepWord +
         "</span><span class=\"sw lv-none lv-unobs\" "
         "aria-hidden=\"true\"></span><span>Norvane not observing</span>"
         "<span class=\"sw lv-none\" aria-hidden=\"true\"></span><span>no flow "
         "records</span>";
  if (preDrawn)
    out +=
        "<span class=\"sw lv-none lv-pre\" "
        "aria-hidden=\"true\"></span><span>before Norvane's run history</span>";
  out += "</div>";
  out += Note(HtmlEscape("The current " + stepWord +
                         " is still collecting and is not shown."));
  if (r.rows_left_out > 0)
    out += Note(
        HtmlEscape(std::to_string(r.rows_left_out) +
                   (r.rows_left_out == 1 ? " more exporter is not shown."
                                         : " more exporters are not shown.")));
  if (anyDerived)
    out += Note(HtmlEscape("At a remote site the exporter total is derived "
                           "from interface rows (input side) and its "
                           "collector coverage is not known here."));
  else if (anyRemote)
    out += Note(HtmlEscape("A row with a remote site's records: its collector "
                           "coverage is not known here, so its "
                           "empty hours are never shown as not observed."));
  return out + WidgetFrozenNote(s) + "</div>";
}
