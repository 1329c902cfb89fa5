// The sensor page's history chart: scale, axes, levels, instance lines, the
// headline line with its points, and the plot block the page script reads.
// Everything is drawn in the 600 x 200 units of the SVG's view box.
#include "pages/sensors/page/sensor_chart.h"

#include <algorithm>
#include <cmath>

#include "pages/sensors/page/page_markup.h"
#include "pages/sensors/page/sensor_page.h"
#include "pages/sensors/view/chart_fold.h"
#include "pages/sensors/view/gap_spans.h"
#include "pages/sensors/view/readings_table.h"
#include "pages/sensors/view/sensor_texts.h"
#include "pages/sensors/view/sensor_view.h"
#include "web/access/audit_trail.h"
#include "web/format/value_format.h"

using sensorpage::Asset;
using sensorpage::Esc;
using sensorpage::Fmt;

namespace {

const char* const kInstancePalette[8] = {"#2a78d6", "#eb6834", "#1baf7a", "#4a3aa7",
                                         "#e87ba4", "#008300", "#b3389a", "#8c510a"};

std::string F1(double value) { return Fmt("%.1f", value); }

// One SVG line; the coordinates as they are to be written, attrs what
// follows them.
std::string SvgLine(const std::string& x1, const std::string& y1, const std::string& x2, const std::string& y2,
                    const std::string& attrs) {
  return "<line x1=\"" + x1 + "\" y1=\"" + y1 + "\" x2=\"" + x2 + "\" y2=\"" + y2 + "\" " + attrs + "></line>";
}

// One SVG polyline without fill; extra: the attributes after its width.
std::string SvgPolyline(const std::string& points, const std::string& stroke, const std::string& width,
                        const std::string& extra) {
  return "<polyline points=\"" + points + "\" fill=\"none\" stroke=\"" + stroke + "\" stroke-width=\"" + width + "\"" +
         extra + "></polyline>";
}

// Where a time and a value fall in the view box.
struct ChartGeometry {
  int64_t from = 0;
  double window = 1;
  ChartScale scale;
  double Span() const { return scale.top - scale.bottom; }
  double X(int64_t t) const { return (t - from) / window * 600; }
  // Readings stay 3 units inside the top and bottom edges.
  double ReadingY(double value) const { return 200 - (value - scale.bottom) / Span() * 194 - 3; }
  // Grid and level lines run over the whole height.
  double LineY(double value) const { return 200 - (value - scale.bottom) / Span() * 200; }
};

// The readings a line is drawn through: every one up to 239 of them; past
// that, in each of about 240 runs of readings, the lowest and the highest in
// time order (the run's first when it has no number), so that thinning never
// drops a spike and at most two points fall in one run.
std::vector<size_t> ThinnedIndices(const std::vector<double>& values, size_t n) {
  n = std::min(n, values.size());
  const size_t k = n / 240 + 1;
  std::vector<size_t> out;
  out.reserve(2 * (n / k + 1));
  for (size_t b = 0; b < n; b += k) {
    const size_t e = std::min(n, b + k);
    size_t lo = e, hi = e;
    for (size_t j = b; j < e; ++j) {
      if (std::isnan(values[j])) continue;
      if (lo == e || values[j] < values[lo]) lo = j;
      if (hi == e || values[j] > values[hi]) hi = j;
    }
    if (lo == e) {
      out.push_back(b);
      continue;
    }
    out.push_back(std::min(lo, hi));
    if (hi != lo) out.push_back(std::max(lo, hi));
  }
  return out;
}

struct PlotPoint {
  int64_t t = 0;
  double value = 0;
  std::string text;
};

// What the headline reading of a column says besides its number.
ChartFoldMark MarkOfColumn(const SensorView& v, size_t c) {
  ChartFoldMark m;
  m.chosen = c < v.chosen_instance.size() ? v.chosen_instance[c] : -1;
  m.in_alarm = c < v.in_alarm.size() ? v.in_alarm[c] : 0;
  m.reporting = c < v.reporting.size() ? v.reporting[c] : 0;
  m.failing_quiet = c < v.failing_quiet.size() ? v.failing_quiet[c] : 0;
  return m;
}

// The drawn headline point's text: the value, which instance or total it
// is, and how many instances fail (mark null: a point of another series);
// ";" and ":" become blanks.
std::string PointText(const SensorView& v, double value, const ChartFoldMark* mark) {
  std::string text = FormatValueWithUnit(v.unit, value);
  if (v.instances.size() > 1) {
    if (v.polarity_kind == 1) {
      text += " (Total)";
    } else if (mark && mark->chosen >= 0 && static_cast<size_t>(mark->chosen) < v.instances.size()) {
      text += " (" + v.instances[static_cast<size_t>(mark->chosen)] + ")";
    }
    if (v.polarity_kind == 2 && mark && mark->reporting > 1) {
      text += ", " + Int64ToText(mark->in_alarm) + " of " + Int64ToText(mark->reporting) + " failing";
      if (mark->failing_quiet > 0) text += ", " + Int64ToText(mark->failing_quiet) + " unread";
    }
  }
  for (char& ch : text)
    if (ch == ';' || ch == ':') ch = ' ';
  return text;
}

// Whether the chart's gap analysis found a gap after a reading in [from, to).
bool GapStartsIn(const ChartGaps& gaps, int64_t from, int64_t to) {
  const auto it = std::lower_bound(gaps.gap_starts.begin(), gaps.gap_starts.end(), from);
  return it != gaps.gap_starts.end() && *it < to;
}

// The value labels (into the y column) and the grid lines above the bottom.
void ValueAxis(const SensorView& v, const ChartGeometry& g, std::string* labels, std::string* body) {
  const ChartScale& s = g.scale;
  *labels = "<div class=\"sd-yax\" aria-hidden=\"true\">";
  for (double y = s.bottom; y <= s.top + 0.01 * s.step; y += s.step) {
    const double frac = (y - s.bottom) / g.Span();
    if (frac > 1) break;
    if (y > s.bottom) {
      const std::string at = F1(200 - frac * 200);
      *body += SvgLine("0", at, "600", at, "stroke=\"#eef0f3\" stroke-width=\"1\"");
    }
    *labels += "<span style=\"top:" + Fmt("%.2f", (1 - frac) * 100) + "%\">" +
               Esc(FormatValueOnScale(true, s.top, s.step, v.unit, y)) + "</span>";
  }
  *labels += "</div>";
}

// The time labels (into the x row) and the grid lines of the ticks.
void TimeAxis(const ChartGeometry& g, int64_t to, std::string* labels, std::string* body) {
  *labels = "<div class=\"sd-xax\" aria-hidden=\"true\">";
  const char* pattern = SensorTimeLabelPattern(SensorTimeStep(g.from, to));
  for (int64_t tick : SensorTimeTicks(g.from, to)) {
    const double frac = (tick - g.from) / g.window;
    if (frac <= 0.005 || frac >= 0.995) continue;
    *body += SvgLine(F1(frac * 600), "0", F1(frac * 600), "200", "stroke=\"#eef0f3\" stroke-width=\"1\"");
    *labels += "<span style=\"left:" + Fmt("%.2f", frac * 100) + "%\">" + FormatLocalTime(pattern, tick) + "</span>";
  }
  *labels += "</div>";
}

// The warning and critical levels, to where the data ends, each over a dark
// underlay that keeps it visible on the hatching.
std::string LevelLines(const SensorView& v, const ChartGeometry& g, const ChartGaps& gaps) {
  std::string body;
  const ThresholdLevel* levels[2] = {&v.warning, &v.critical};
  const std::string end = F1(gaps.data_end_x);
  for (int i = 0; i < 2; ++i) {
    if (!levels[i]->set) continue;
    const std::string y = F1(g.LineY(levels[i]->value));
    body += SvgLine("0", y, end, y, "stroke=\"#1b1b1b\" stroke-width=\"3.5\" stroke-dasharray=\"5 4\" opacity=\"0.55\"");
    body += SvgLine("0", y, end, y,
                    std::string("stroke=\"") + (i ? "#b50909" : "#e5a000") +
                        "\" stroke-width=\"1.5\" stroke-dasharray=\"5 4\" opacity=\"0.9\" data-sd-level=\"" +
                        (i ? "critical" : "warning") + "\"");
  }
  return body;
}

// One instance's line, over the view's own columns, as its <g> group.
std::string InstanceLine(const SensorView& v, size_t i, const ChartGeometry& g, ChartGaps* gaps) {
  const std::vector<double>& series = v.instance_values[i];
  const size_t n = v.times.size();
  std::string group = "<g data-sd-line=\"" + Int64ToText(static_cast<int64_t>(i)) + "\">";
  std::string points;
  int count = 0;
  size_t lastJ = 0;
  double lastX = 0, lastY = 0;
  const char* colour = kInstancePalette[i % 8];
  const bool dashed = i >= 8;
  auto flush = [&]() { FlushInstanceLine(&count, lastY, colour, dashed, &group, &points, lastX); };
  auto add = [&](double x, double y) {
    points += F1(x) + "," + F1(y) + " ";
    ++count;
    lastX = x;
    lastY = y;
  };
  // a long window's line: at most two points a bucket of the window, from
  // the buckets the view kept or, when it kept the numbers, folded here
  const ChartFold* kept =
      v.lines_folded && i < v.instance_lines.size() && v.instance_lines[i].Started() ? &v.instance_lines[i] : nullptr;
  ChartFold local;
  if (!kept && v.to - v.from > kChartFoldLongestRawS) {
    local.Start(v.from, v.to);
    for (size_t c = 0; c < n && c < series.size(); ++c) local.Add(v.times[c], series[c]);
    kept = &local;
  }
  if (kept) {
    int64_t lastT = 0;
    for (const ChartFoldPoint& p : kept->Points()) {
      if (p.break_before || (count > 0 && GapStartsIn(*gaps, lastT, p.t))) flush();
      add(std::max(0.0, g.X(p.t)), g.ReadingY(p.value));
      lastT = p.t;
    }
  } else {
    for (size_t j : ThinnedIndices(series, std::min(n, series.size()))) {
      if (std::isnan(series[j])) {
        flush();
        continue;
      }
      // a gap or a missing value since the run's last point breaks it
      for (size_t c = lastJ; count > 0 && c < j; ++c) {
        if ((c < gaps->gap_after.size() && gaps->gap_after[c]) || std::isnan(series[c])) {
          flush();
          break;
        }
      }
      add(std::max(0.0, g.X(v.times[j])), g.ReadingY(series[j]));
      lastJ = j;
    }
  }
  flush();
  auto yOf = [&g](double value) { return g.ReadingY(value); };
  return group + InstanceFailureMarksHtml(v, static_cast<int64_t>(i), yOf, gaps) + "</g>";
}

// The headline: runs of numeric readings, broken where a value is missing
// or a no-data stretch lies between, with the points the page script steps
// through and, for few points, their dots.
struct HeadlineDrawing {
  std::string body, dots;
  std::vector<PlotPoint> points;
};

class HeadlineRuns {
 public:
  HeadlineRuns(const SensorView& v, const ChartGeometry& g, const std::string& colour, bool withDots,
               HeadlineDrawing* out)
      : v_(v), g_(g), colour_(colour), withDots_(withDots), out_(out) {
    const bool multi = v.instances.size() > 1;
    width_ = multi ? "3" : "2";
    extra_ = std::string(multi && v.polarity_kind == 1 ? " stroke-dasharray=\"7 4\"" : "") +
             (multi ? " data-sd-headline" : "");
  }
  bool Open() const { return count_ > 0; }
  // A point outside the plotted readings (before or after the window).
  void Add(int64_t at, double value) {
    if (count_) run_ += " ";
    run_ += F1(g_.X(at)) + "," + F1(g_.ReadingY(value));
    ++count_;
  }
  // A plotted reading: a point, an entry of the points list, maybe a dot.
  void Point(int64_t at, double value, const ChartFoldMark* mark) {
    Add(at, value);
    out_->points.push_back({at, value, PointText(v_, value, mark)});
    if (withDots_)
      out_->dots += "<span class=\"sd-dot\" style=\"left:" + Fmt("%.2f", g_.X(at) / 600 * 100) + "%;top:" +
                    Fmt("%.2f", g_.ReadingY(value) / 200 * 100) + "%;background:" + colour_ + "\"></span>";
  }
  // Closes the run: a polyline of two or more points, a short line for one.
  void Flush() {
    if (count_ >= 2) {
      out_->body += SvgPolyline(run_, colour_, width_, extra_);
    } else if (count_ == 1) {
      double x = 0, y = 0;
      ParseValuePair(run_.c_str(), &x, &y);
      out_->body += SvgLine(F1(x - 1.2), F1(y), F1(x + 1.2), F1(y),
                            "stroke=\"" + colour_ + "\" stroke-width=\"" + width_ + "\" data-sd-lone");
    }
    run_.clear();
    count_ = 0;
  }

 private:
  const SensorView& v_;
  const ChartGeometry& g_;
  const std::string& colour_;
  const bool withDots_;
  HeadlineDrawing* out_;
  std::string width_, extra_, run_;
  int count_ = 0;
};

HeadlineDrawing HeadlineLine(const SensorView& v, const PlotSeries& plot, const ChartGeometry& g, int64_t to,
                             const ChartGaps& gaps, const std::string& colour) {
  HeadlineDrawing out;
  const auto& t = *plot.times;
  const auto& val = *plot.values;
  // the columns the gap analysis reads are the view's own
  const bool ownColumns = plot.times == &v.times;
  const HeadlineDigest* folded = plot.folded;
  const size_t n = folded ? static_cast<size_t>(folded->count) : std::min(t.size(), val.size());
  const double firstValue = folded ? folded->first_value : n > 0 ? val[0] : 0;
  const double lastValue = folded ? folded->last_value : n > 0 ? val[n - 1] : 0;
  const size_t k = n / 240 + 1;
  HeadlineRuns runs(v, g, colour, (n + k - 1) / k <= 150, &out);
  // the line starts at the reading before the window when there is one
  if (v.has_before && !gaps.gap_before && !std::isnan(v.before_value) && n > 0 && !std::isnan(firstValue))
    runs.Add(v.before_at, v.before_value);
  bool haveLast = false;
  if (to - g.from > kChartFoldLongestRawS) {
    // a long window: the lowest and the highest reading of each of the
    // chart's buckets, from the view's buckets when it kept the series so,
    // else folded here
    MarkedChartFold local;
    if (!folded) {
      local.Start(g.from, to);
      for (size_t c = 0; c < n; ++c) local.Add(t[c], val[c], ownColumns ? MarkOfColumn(v, c) : ChartFoldMark{});
    }
    int64_t lastT = 0;
    for (const MarkedChartFold::Point& p : (folded ? folded->line : local).Points()) {
      if (haveLast && (p.point.break_before || GapStartsIn(gaps, lastT, p.point.t))) runs.Flush();
      runs.Point(p.point.t, p.point.value, ownColumns ? &p.mark : nullptr);
      lastT = p.point.t;
      haveLast = true;
    }
  } else {
    size_t lastJ = 0;
    for (size_t j : ThinnedIndices(val, n)) {
      if (std::isnan(val[j])) {
        runs.Flush();
        continue;
      }
      for (size_t c = lastJ; haveLast && runs.Open() && c < j; ++c) {
        if ((ownColumns && c < gaps.gap_after.size() && gaps.gap_after[c]) || std::isnan(val[c])) {
          runs.Flush();
          break;
        }
      }
      const ChartFoldMark mark = MarkOfColumn(v, j);
      runs.Point(t[j], val[j], ownColumns ? &mark : nullptr);
      lastJ = j;
      haveLast = true;
    }
  }
  if (v.has_after && !gaps.gap_after_window && !std::isnan(v.after_value) && n > 0 && !std::isnan(lastValue) &&
      runs.Open())
    runs.Add(v.after_at, v.after_value);
  runs.Flush();
  return out;
}

// The plot area's attributes for the page script: the window, the scale,
// the stored extent, the points and the links it follows.
std::string PlotAttributes(const SensorView& v, const ChartGeometry& g, int64_t to, const std::vector<PlotPoint>& points,
                           const std::string& tabsSuffix) {
  std::string pts;
  for (const PlotPoint& p : points) {
    if (!pts.empty()) pts += ";";
    pts += Int64ToText(p.t) + ":" + Fmt("%.6g", p.value) + ":" + p.text;
  }
  const std::string base =
      "/sensor?" + SensorLinkBase(v, true) + "&amp;range=" + Esc(v.range) + "&amp;res=" + Esc(v.res);
  const std::string position = v.custom_window ? "&amp;from=" + Int64ToText(g.from) + "&amp;to=" + Int64ToText(to)
                                               : "&amp;anchor=" + Int64ToText(to);
  std::string out = " data-t0=\"" + Int64ToText(g.from) + "\" data-t1=\"" + Int64ToText(to) + "\" data-scale=\"" +
                    Fmt("%.6g", g.scale.bottom) + ":" + Fmt("%.6g", g.scale.top) + "\" data-ext=\"" +
                    (v.has_history ? Int64ToText(v.first_sample_at) + ":" + Int64ToText(v.last_sample_at)
                                   : std::string()) +
                    "\" data-unit=\"" + Esc(v.unit) + "\" data-pts=\"" + Esc(pts) + "\" data-zoom-url=\"" + base +
                    tabsSuffix + "\" data-at-url=\"" + base + position + tabsSuffix + "\" data-bucket=\"" +
                    Int64ToText(ResolutionSeconds(v.res)) + "\"";
  if (!points.empty()) {
    const PlotPoint& newest = points.back();
    const std::string last = Int64ToText(static_cast<int64_t>(points.size()) - 1);
    out += " tabindex=\"0\" role=\"slider\" aria-label=\"Reading on the history plot\" aria-describedby=\"sd-plot-help "
           "sd-hist-img\" aria-valuemin=\"0\" aria-valuemax=\"" +
           last + "\" aria-valuenow=\"" + last + "\" aria-valuetext=\"" +
           Esc(FormatValueWithUnit(v.unit, newest.value) + " at " + FormatLocalTime("%d %b %H:%M:%S", newest.t)) +
           "\"";
  }
  return out;
}

}  // namespace

ChartBounds SensorChartBounds(const SensorView& v) {
  ChartBounds b;
  if (v.has_stats) {
    b.low = std::min(v.min, 0.0);
    b.high = v.max;
  }
  if (v.instances.size() > 1 && v.has_instance_range) {
    if (v.has_stats) {
      b.low = std::min(v.instance_min, b.low);
      b.high = std::max(v.instance_max, b.high);
    } else {
      b.low = std::min(v.instance_min, 0.0);
      b.high = v.instance_max;
    }
  }
  if (v.critical.set) b.high = std::max(b.high, v.critical.value);
  if (v.warning.set) b.high = std::max(b.high, v.warning.value);
  return b;
}

ChartScale SensorChartScale(double low, double high, const std::string& unit) {
  ChartScale s;
  if (UnitClass(unit) == kUnitBool) {
    // No, yes: a step between them would name one of them twice.
    s.bottom = 0;
    s.top = 1;
    s.step = 1;
    return s;
  }
  if (!(low < high)) high = low + 1;
  s.bottom = low;
  s.top = high * 1.06;
  s.step = NiceStep(s.top - s.bottom);
  return s;
}

int64_t SensorTimeStep(int64_t from, int64_t to) { return TimeAxisStep(to > from ? to - from : 1); }

const char* SensorTimeLabelPattern(int64_t step) {
  return step >= 2592000 ? "%b %Y" : step >= 86400 ? "%d %b" : "%d %b %H:%M";
}

std::vector<int64_t> SensorTimeTicks(int64_t from, int64_t to) {
  std::vector<int64_t> ticks;
  const int64_t step = SensorTimeStep(from, to);
  if (step >= 86400) {
    // local midnights: the one after from's day, then each a step later,
    // found again from noon so that a clock change does not shift them
    for (int64_t t = LocalMidnight(LocalMidnight(from) + 129600); t < to; t = LocalMidnight(t + step + 43200))
      ticks.push_back(t);
  } else {
    for (int64_t t = from > 0 ? (from + step - 1) / step * step : 0; t < to; t += step) ticks.push_back(t);
  }
  return ticks;
}

std::vector<size_t> DrawnInstances(const SensorView& v) {
  std::vector<size_t> drawn;
  if (v.instances.size() <= 1) return drawn;
  if (v.instances.size() <= 12) {
    for (size_t i = 0; i < v.instances.size(); ++i) drawn.push_back(i);
  } else if (v.selected_index >= 0 && static_cast<size_t>(v.selected_index) < v.instances.size()) {
    drawn.push_back(static_cast<size_t>(v.selected_index));
  }
  return drawn;
}

void FlushInstanceLine(int* count, double lastY, const char* colour, bool dashed, std::string* group,
                       std::string* points, double lastX) {
  if (*count >= 2) {
    std::string p = *points;
    if (!p.empty() && p.back() == ' ') p.pop_back();
    *group += SvgPolyline(p, colour, "1.25", std::string(dashed ? " stroke-dasharray=\"4 3\"" : "") + " opacity=\"0.9\"");
  } else if (*count == 1) {
    *group += SvgLine(F1(lastX - 1), F1(lastY), F1(lastX + 1), F1(lastY),
                      std::string("stroke=\"") + colour + "\" stroke-width=\"1.5\"");
  }
  *count = 0;
  points->clear();
}

std::string InstanceLegendHtml(const SensorView& v, const std::vector<size_t>& drawn, const std::string& headline,
                               const std::string& tabsSuffix, int64_t from, int64_t to) {
  if (v.instances.size() <= 1) return std::string();
  std::string out = "<div class=\"sd-ilegend\" role=\"group\" aria-label=\"Instance lines\" data-sd-ilegend "
                    "data-sd-dpid=\"" +
                    Int64ToText(v.dpid) + "\"><span class=\"sd-ihead\"><span class=\"sd-hsw" +
                    (v.polarity_kind == 1 ? " sd-hsw-total" : "") + "\" style=\"border-top-color:" + headline +
                    "\" aria-hidden=\"true\"></span>Headline (heavier line): " + Esc(AggregateLegendText(v)) +
                    "</span>";
  for (size_t i : drawn) {
    const std::string name = Esc(v.instances[i]);
    const std::string index = Int64ToText(static_cast<int64_t>(i));
    const bool own = i < v.instance_own_thresholds.size() && v.instance_own_thresholds[i] != 0;
    out += "<span class=\"sd-iitem\"><button type=\"button\" class=\"sd-ibtn\" aria-pressed=\"true\" "
           "data-sd-inst-toggle=\"" +
           index + "\" data-sd-inst-name=\"" + name + "\"><span class=\"sd-isw" + (i >= 8 ? " sd-isw-dash" : "") +
           "\" style=\"border-top-color:" + kInstancePalette[i % 8] + "\" aria-hidden=\"true\"></span>" + name +
           (own ? " <small>(own thresholds)</small>" : "") +
           "</button><button type=\"button\" class=\"sd-ionly\" data-sd-inst-only=\"" + index +
           "\" aria-label=\"Show only " + name + "\">only</button></span>";
  }
  if (!drawn.empty()) out += "<button type=\"button\" class=\"sd-ionly\" data-sd-inst-all>Show all</button>";
  if (v.instances.size() >= 13) {
    out += "<form class=\"sd-isel\" method=\"get\" action=\"/sensor#readings\"><label for=\"sd-isel\">" +
           Int64ToText(static_cast<int64_t>(v.instances.size() - drawn.size())) +
           " more instances; show one</label><select id=\"sd-isel\" name=\"inst\" class=\"st-sel\">";
    for (size_t i = 0; i < v.instances.size(); ++i) {
      const int64_t errors = InstanceErrorsBetween(v, static_cast<int64_t>(i), from, to);
      out += "<option value=\"" + Esc(v.instances[i]) + "\"" +
             (static_cast<int64_t>(i) == v.selected_index ? " selected" : "") + ">" + Esc(v.instances[i]) +
             (errors > 0 ? " (no reading " + Int64ToText(errors) + (errors == 1 ? " time)" : " times)")
                         : std::string()) +
             "</option>";
    }
    out += "</select><input type=\"hidden\" name=\"dpid\" value=\"" + Int64ToText(v.dpid) +
           "\"><input type=\"hidden\" name=\"did\" value=\"" + Int64ToText(v.did) +
           "\"><input type=\"hidden\" name=\"range\" value=\"" + Esc(v.range) +
           "\"><input type=\"hidden\" name=\"res\" value=\"" + Esc(v.res) + "\">";
    if (v.custom_window)
      out += "<input type=\"hidden\" name=\"from\" value=\"" + Int64ToText(from) +
             "\"><input type=\"hidden\" name=\"to\" value=\"" + Int64ToText(to) + "\">";
    else
      out += "<input type=\"hidden\" name=\"anchor\" value=\"" + Int64ToText(to) + "\">";
    static const std::string kTabs = "&amp;tabs=";
    if (tabsSuffix.compare(0, kTabs.size(), kTabs) == 0)
      out += "<input type=\"hidden\" name=\"tabs\" value=\"" + tabsSuffix.substr(kTabs.size()) + "\">";
    out += "<button type=\"submit\" class=\"st-btn\">Show</button></form>";
  }
  return out + "</div><script>" + Asset("nv-sensor-legend.js") + "</script>";
}

std::string SensorHistorySvg(const SensorView& v, const PlotSeries* plot, int64_t from, int64_t to, ChartGaps* gaps,
                             const std::string& tabsSuffix, const std::string& headline) {
  ChartGeometry g;
  g.from = from;
  g.window = to > from ? static_cast<double>(to - from) : 1.0;
  const ChartBounds bounds = SensorChartBounds(v);
  g.scale = SensorChartScale(bounds.low, bounds.high, v.unit);

  std::string labels, xlabels;
  std::string body = GapPatternDefs();
  ValueAxis(v, g, &labels, &body);
  TimeAxis(g, to, &xlabels, &body);
  body += GapSpanRectsHtml(v, *gaps) + LevelLines(v, g, *gaps);
  const std::vector<size_t> drawn = DrawnInstances(v);
  for (size_t i : drawn)
    if (i < v.instance_values.size()) body += InstanceLine(v, i, g, gaps);
  HeadlineDrawing line;
  if (plot && plot->times && plot->values) line = HeadlineLine(v, *plot, g, to, *gaps, headline);
  body += line.body + TrailingEndLineHtml(v, *gaps);

  std::string out = "<div class=\"sd-plotwrap\">" + labels;
  if (!line.points.empty())
    out += "<span id=\"sd-plot-help\" class=\"sd-sr\">Left and Right arrow keys step through the plotted readings, "
           "Page Up and Page Down jump a tenth of them, Home and End go to the oldest and the newest; Enter, or a "
           "click on a point, shows that reading in the Readings table.</span>";
  out += "<div class=\"sd-plot\" data-sd-plot" + PlotAttributes(v, g, to, line.points, tabsSuffix) +
         "><svg id=\"sd-hist-img\" width=\"100%\" height=\"200\" viewBox=\"0 0 600 200\" "
         "preserveAspectRatio=\"none\" role=\"img\" aria-label=\"" +
         Esc(ChartSpokenSummary(v, *gaps, static_cast<int64_t>(drawn.size()))) + "\">" + body + "</svg>" + line.dots +
         "<div class=\"sd-sel\" data-sd-sel hidden></div></div>" + xlabels + "</div>";
  out += "<div class=\"sd-glegend\">" + GapLegendEntriesHtml(*gaps) +
         "<span class=\"sd-hint\">drag across the graph to zoom into a time window; click a point to find its "
         "reading" +
         (UnitLabel(v.unit).empty() ? std::string() : " · values in " + Esc(UnitLabel(v.unit))) + "</span></div>";
  return out + InstanceLegendHtml(v, drawn, headline, tabsSuffix, from, to);
}
