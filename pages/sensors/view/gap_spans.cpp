// Finding, classifying and drawing the no-data stretches of the sensor
// chart, and the texts that sum them up. Every sentence that reaches the
// page goes through the HTML escape.
#include "pages/sensors/view/gap_spans.h"

#include <algorithm>
#include <cmath>
#include <cstdio>

#include "collect/results/collection_advice.h"
#include "pages/sensors/view/sensor_texts.h"
#include "pages/sensors/view/sensor_view.h"
#include "reports/helpers/charts/gap_segments.h"
#include "reports/helpers/charts/poll_slots.h"
#include "reports/helpers/instances/instance_captions.h"
#include "web/access/audit_trail.h"

namespace {

constexpr double kPlotWidth = 600;

std::string Plural(int64_t n, const char* one, const char* many) { return Int64ToText(n) + (n == 1 ? one : many); }

std::string Fixed1(double v) {
  char text[32];
  snprintf(text, sizeof text, "%.1f", v);
  return text;
}

const char* SpanTimeFormat(const ChartGaps& gaps) { return gaps.window > 172800 ? "%d %b %H:%M" : "%H:%M:%S"; }

std::string TimeRange(const ChartGaps& gaps, int64_t from, int64_t to) {
  return FormatLocalTime(SpanTimeFormat(gaps), from) + "\xE2\x80\x93" + FormatLocalTime(SpanTimeFormat(gaps), to);
}

void ClassifyStretch(const SensorView& view, const NoDataStretch& stretch, ChartGaps* g) {
  const int64_t end = std::min(stretch.to, g->to);
  int64_t begin = stretch.from;
  const int64_t s = g->observed_start;
  if (stretch.from < s) {
    if (s > g->from && static_cast<double>(end - s) <= g->gap_threshold) return;
    begin = s;
  }
  if (end <= begin) return;
  if (static_cast<double>(stretch.to - stretch.from) > g->gap_threshold) g->uncovered_s += end - begin;
  std::vector<ChartSegment> segments;
  if (view.read_done) {
    BuildGapSegments(view.polled_times, view.error_times, view.overrun_times, view.overrun_seconds, view.read_until,
                     g->observe_threshold, g->tick_interval, begin, end, &segments, view.paused_since);
  } else {
    ChartSegment one;
    ChartSegmentClear(&one);
    one.from = begin;
    one.to = end;
    segments.push_back(one);
  }
  std::vector<int32_t> skips(segments.size(), 0);
  if (!view.skip_times.empty()) {
    std::vector<ChartSegment> cut;
    skips.clear();
    SplitSegmentsAtTimes(segments, view.skip_times, g->tick_interval, &cut, &skips);
    segments.swap(cut);
  }
  bool noResponse = false, slow = false;
  for (size_t i = 0; i < segments.size(); ++i) {
    const ChartSegment& seg = segments[i];
    GapSpan span;
    span.from = seg.from;
    span.to = seg.to;
    span.not_observing = seg.gap ? 1 : 0;
    span.overrun_s = seg.gap ? 0 : seg.overrun_s;
    span.missed_polls = seg.slots;
    span.skip_count = i < skips.size() ? skips[i] : 0;
    span.overrun_mark_at = seg.last_slot;
    if (span.not_observing && span.skip_count > 0)
      SkipMarksNear(view, &span.waited_for, span.from, span.to, g->tick_interval < 2 ? 1 : g->tick_interval / 2);
    switch (GapSpanKind(span)) {
      case GapKind::kNotObserving:
        ++g->not_observing_count;
        g->not_observing_s += span.to - span.from;
        if (span.missed_polls > 0)
          g->not_observing_missed += span.missed_polls;
        else
          g->not_observing_missed_complete = false;
        break;
      case GapKind::kWaited:
        ++g->waited_count;
        g->waited_s += span.to - span.from;
        g->waited_skips += span.skip_count;
        if (g->first_waited_for.empty()) g->first_waited_for = span.waited_for;
        break;
      case GapKind::kNoResponse:
        noResponse = true;
        break;
      case GapKind::kCollectionLonger:
        slow = true;
        g->slow_missed += std::max(span.missed_polls, 1);
        break;
    }
    g->spans.push_back(std::move(span));
  }
  if (slow)
    ++g->slow_stretches;
  else if (noResponse)
    ++g->no_response_stretches;
}

}  // namespace

GapKind GapSpanKind(const GapSpan& span) {
  if (span.not_observing) return span.skip_count > 0 ? GapKind::kWaited : GapKind::kNotObserving;
  return span.overrun_s > 0 ? GapKind::kCollectionLonger : GapKind::kNoResponse;
}

int64_t ChartInterval(const SensorView& view) {
  int64_t i = view.interval_s > 0 ? view.interval_s : view.default_interval_s;
  if (i <= 0 && view.times.size() >= 2) {
    std::vector<int64_t> d;
    for (size_t k = 1; k < view.times.size(); ++k) d.push_back(view.times[k] - view.times[k - 1]);
    std::sort(d.begin(), d.end());
    i = d[d.size() / 2];
  }
  return i > 0 ? i : 60;
}

double ChartX(const ChartGaps& gaps, int64_t t) {
  if (gaps.window <= 0) return 0;
  return static_cast<double>(t - gaps.from) * kPlotWidth / static_cast<double>(gaps.window);
}

void ChartGapLimits(const SensorView& view, double* gapThreshold, int64_t* tick) {
  const int64_t interval = ChartInterval(view);
  *gapThreshold = 1.5 * static_cast<double>(interval);
  *tick = RoundUpToStep(view.tick_s > 0 ? view.tick_s : 30, interval);
}

bool ChartGapAfter(const SensorView& view, int64_t at, int64_t next, double gapThreshold, int64_t tick) {
  const int64_t d = next - at;
  return static_cast<double>(d) > gapThreshold || (OverrunSecondsAt(at, view) > tick && d > tick);
}

void AnalyzeChartGaps(const SensorView& view, ChartGaps* g) {
  *g = ChartGaps{};
  g->from = view.from;
  g->to = view.to;
  g->window = std::max<int64_t>(view.to - view.from, 1);
  g->interval = ChartInterval(view);
  ChartGapLimits(view, &g->gap_threshold, &g->tick_interval);
  g->observe_threshold = ChartGapThreshold(view.tick_s, g->interval);
  const std::vector<int64_t>& t = view.times;
  // a folded headline keeps its first and last reading and its gaps
  const bool folded = view.headline_folded;
  const size_t n = folded ? static_cast<size_t>(view.headline.count) : t.size();
  const int64_t first = folded ? view.headline.first_at : n > 0 ? t[0] : 0;
  const int64_t last = folded ? view.headline.last_at : n > 0 ? t[n - 1] : 0;
  const double G = g->gap_threshold;
  const int64_t R = g->tick_interval;
  std::vector<NoDataStretch> between;
  if (folded) {
    g->gap_starts = view.headline.gap_starts;
    for (size_t j = 0; j < view.headline.gap_starts.size() && j < view.headline.gap_ends.size(); ++j)
      between.push_back({view.headline.gap_starts[j], view.headline.gap_ends[j]});
  } else {
    for (size_t j = 0; j + 1 < n; ++j) {
      const bool gap = ChartGapAfter(view, t[j], t[j + 1], G, R);
      g->gap_after.push_back(gap ? 1 : 0);
      if (!gap) continue;
      g->gap_starts.push_back(t[j]);
      between.push_back({t[j], t[j + 1]});
    }
  }
  g->gap_before = view.has_before && n > 0 && static_cast<double>(first - view.before_at) > G;
  g->gap_after_window = view.has_after && n > 0 && static_cast<double>(view.after_at - last) > G;
  g->trailing_gap = n == 0 || (!view.has_after && static_cast<double>(view.to - last) > G);
  if (!g->trailing_gap)
    g->data_end_x = kPlotWidth;
  else if (n == 0)
    g->data_end_x = 0;
  else
    g->data_end_x = std::max(0.0, ChartX(*g, last));
  int64_t s = view.from;
  if (view.has_history && view.first_sample_at > s) s = view.first_sample_at;
  if (view.created_at > s) s = view.created_at;
  g->observed_start = s;

  if (n > 0 && !view.has_before && static_cast<double>(first - s) > G) g->stretches.push_back({s, first});
  if (g->gap_before) g->stretches.push_back({view.before_at, first});
  g->stretches.insert(g->stretches.end(), between.begin(), between.end());
  if (g->gap_after_window) g->stretches.push_back({last, view.after_at});
  if (n == 0) {
    int64_t e = view.to;
    if (view.has_history && view.last_sample_at < e) e = view.last_sample_at;
    if (e - s > static_cast<int64_t>(G)) g->stretches.push_back({s, e});
  } else if (g->trailing_gap) {
    g->stretches.push_back({last, view.to});
  }
  for (const NoDataStretch& stretch : g->stretches) ClassifyStretch(view, stretch, g);
  if (s > view.from) g->uncovered_s += std::min(s, view.to) - view.from;
}

std::string GapPatternDefs() {
  return "<defs><pattern id=\"sdgap\" width=\"8\" height=\"8\" patternUnits=\"userSpaceOnUse\" "
         "patternTransform=\"rotate(45)\"><rect width=\"8\" height=\"8\" fill=\"#fbe4e4\"></rect><rect width=\"4\" "
         "height=\"8\" fill=\"#b50909\"></rect></pattern><pattern id=\"sdnd\" width=\"8\" height=\"8\" "
         "patternUnits=\"userSpaceOnUse\" patternTransform=\"rotate(-45)\"><rect width=\"8\" height=\"8\" "
         "fill=\"#e9ebee\"></rect><rect width=\"4\" height=\"8\" fill=\"#7c8288\"></rect></pattern></defs>";
}

std::string GapSpanRectsHtml(const SensorView& view, const ChartGaps& g) {
  std::string html;
  const int64_t R = g.tick_interval;
  for (size_t i = 0; i < g.spans.size(); ++i) {
    const GapSpan& span = g.spans[i];
    double x0 = std::clamp(ChartX(g, span.from), 0.0, kPlotWidth);
    double x1 = std::clamp(ChartX(g, span.to), 0.0, kPlotWidth);
    double width = x1 - x0;
    const bool isolated = span.not_observing && i > 0 && i + 1 < g.spans.size() && !g.spans[i - 1].not_observing &&
                          !g.spans[i + 1].not_observing && span.from - g.spans[i - 1].to <= R &&
                          g.spans[i + 1].from - span.to <= R;
    if (width < 2 && !isolated) {
      x0 = (x0 + x1) / 2 - 1;
      if (x0 < 0) x0 = 0;
      if (x0 + 2 > kPlotWidth) x0 = kPlotWidth - 2;
      width = 2;
    }
    const std::string duration = span.to > span.from ? SustainText(span.to - span.from) : "one poll";
    const std::string range = TimeRange(g, span.from, span.to);
    const GapKind kind = GapSpanKind(span);
    std::string sentence;
    int32_t seconds = 0, own = 0;
    std::string slower;
    if (kind == GapKind::kCollectionLonger &&
        WaitedOverrunAt(span.overrun_mark_at > 0 ? span.overrun_mark_at : span.to, view, &seconds, &own, &slower)) {
      sentence = LateStartExplanation(seconds - own, own, static_cast<int32_t>(g.interval), slower) + ": " + range +
                 " (" + duration + ")";
    } else if (kind == GapKind::kWaited) {
      sentence = "Waited for " + SlowerSensorText(span.waited_for) + ": " + range + " (" + duration + ")";
    } else if (kind == GapKind::kNotObserving || kind == GapKind::kNoResponse) {
      sentence = (kind == GapKind::kNotObserving ? "Norvane not observing " : "No response ") + range + " (" + duration;
      if (kind == GapKind::kNotObserving && span.missed_polls > 0)
        sentence += "; " + MissedPollsText(span.missed_polls, R, span.to - span.from);
      sentence += ")";
    } else {
      sentence = SlowCollectionAdvice(span.overrun_s, static_cast<int32_t>(g.interval), 0) + ": " + range + " (" +
                 duration + ")";
    }
    const bool grey = span.not_observing != 0;
    html += "<rect x=\"" + Fixed1(x0) + "\" y=\"0\" width=\"" + Fixed1(width) + "\" height=\"200\" fill=\"url(#" +
            (grey ? "sdnd" : "sdgap") + ")\" stroke=\"" + (grey ? "#7c8288" : "#b50909") +
            "\" stroke-width=\"1\"><title>" + HtmlEscapeFull(sentence) + "</title></rect>";
  }
  return html;
}

std::string TrailingEndLineHtml(const SensorView& view, const ChartGaps& g) {
  if (!g.trailing_gap || g.data_end_x >= kPlotWidth) return std::string();
  bool grey = false;
  if (view.read_done) {
    const int64_t after = HeadlineCount(view) == 0 ? view.from
                          : view.headline_folded ? view.headline.last_at
                                                 : view.times.back();
    std::vector<ChartSegment> segments;
    ReadingGapSegments(view.polled_times, view.read_until, after + 1, after + 2, view.paused_since,
                       g.observe_threshold, &segments);
    grey = !segments.empty() && segments.front().gap;
  }
  const std::string x = Fixed1(g.data_end_x);
  return "<line x1=\"" + x + "\" y1=\"0\" x2=\"" + x + "\" y2=\"200\" stroke=\"" + (grey ? "#7c8288" : "#b50909") +
         "\" stroke-width=\"1.5\"></line>";
}

std::string InstanceFailureMarksHtml(const SensorView& view, int64_t instance,
                                     const std::function<double(double)>& yOfValue, ChartGaps* g) {
  if (instance < 0 || static_cast<size_t>(instance) >= view.instance_error_times.size()) return std::string();
  const size_t idx = static_cast<size_t>(instance);
  const std::vector<int64_t>& errors = view.instance_error_times[idx];
  const std::vector<double>& values = idx < view.instance_values.size() ? view.instance_values[idx] : std::vector<double>();
  const std::string& name = view.instances[idx];
  const int64_t R = g->tick_interval;
  auto valueAt = [&](size_t col) { return col < values.size() ? values[col] : std::nan(""); };
  // a long window's page keeps where each mark sits, not the numbers
  const std::vector<InstanceErrorAnchor>* anchors =
      view.lines_folded && idx < view.instance_error_anchors.size() &&
              view.instance_error_anchors[idx].size() == errors.size()
          ? &view.instance_error_anchors[idx]
          : nullptr;
  std::string html;
  size_t k = 0;
  while (k < errors.size()) {
    if (errors[k] < g->from || errors[k] > g->to) {
      ++k;
      continue;
    }
    const size_t startIndex = k;
    const int64_t start = errors[k];
    int64_t last = start;
    int64_t n = 1;
    ++k;
    while (k < errors.size() && errors[k] <= g->to && static_cast<double>(errors[k] - last) <= 1.5 * R) {
      last = errors[k++];
      ++n;
    }
    double y = 100;
    bool found = false;
    int64_t limit = g->to;
    if (anchors) {
      const InstanceErrorAnchor& first = (*anchors)[startIndex];
      if (first.has_before || first.has_after) {
        y = yOfValue(first.has_before ? first.before : first.after);
        found = true;
      }
      const InstanceErrorAnchor& end = (*anchors)[k - 1];
      if (end.has_after) limit = end.after_at;
    }
    const size_t atStart =
        anchors ? 0
                : static_cast<size_t>(std::lower_bound(view.times.begin(), view.times.end(), start) - view.times.begin());
    for (size_t c = atStart; !anchors && c-- > 0;) {
      if (!std::isnan(valueAt(c))) {
        y = yOfValue(valueAt(c));
        found = true;
        break;
      }
    }
    for (size_t c = atStart; !anchors && !found && c < view.times.size(); ++c) {
      if (!std::isnan(valueAt(c))) {
        y = yOfValue(valueAt(c));
        found = true;
      }
    }
    if (found) y -= 6;
    y = std::clamp(y, 0.0, 188.0);
    for (size_t c = anchors ? view.times.size()
                            : static_cast<size_t>(std::lower_bound(view.times.begin(), view.times.end(), last) -
                                                  view.times.begin());
         c < view.times.size(); ++c) {
      if (!std::isnan(valueAt(c))) {
        limit = view.times[c];
        break;
      }
    }
    const int64_t markEnd = AddClamped(last, R, limit);
    const double x = ChartX(*g, start);
    const double width = std::max(2.0, std::min(ChartX(*g, markEnd), kPlotWidth) - x);
    std::string sentence = "No reading from " + name + " " + FormatLocalTime(SpanTimeFormat(*g), start);
    if (markEnd > start) sentence += "\xE2\x80\x93" + FormatLocalTime(SpanTimeFormat(*g), markEnd);
    sentence += " (" + Plural(n, " poll", " polls") + "; the sensor's other instances answered)";
    const std::string& lastError = idx < view.instance_last_error.size() ? view.instance_last_error[idx] : std::string();
    const int64_t lastErrorAt = idx < view.instance_last_error_at.size() ? view.instance_last_error_at[idx] : 0;
    if (!lastError.empty() && lastErrorAt >= start && lastErrorAt <= last) {
      if (n == 1)
        sentence += ". " + lastError;
      else if (lastErrorAt == last)
        sentence += ". At its last poll: " + lastError;
      else
        sentence += ". At its poll at " + FormatLocalTime(SpanTimeFormat(*g), lastErrorAt) + ": " + lastError;
    }
    html += "<rect x=\"" + Fixed1(x) + "\" y=\"" + Fixed1(y) + "\" width=\"" + Fixed1(width) +
            "\" height=\"12\" fill=\"url(#sdgap)\" stroke=\"#b50909\" stroke-width=\"1\" data-sd-ifail><title>" +
            HtmlEscapeFull(sentence) + "</title></rect>";
    ++g->failure_marks;
  }
  return html;
}

std::string CoverageNoteHtml(const SensorView& view, const ChartGaps& g) {
  std::string html;
  if (g.uncovered_s > 0 && g.uncovered_s * 50 > g.window) {
    // A window with readings is never "100% without data": the few seconds
    // its samples cover round away, so the share is capped at "over 99%".
    char percent[32];
    const double share = static_cast<double>(g.uncovered_s) * 100.0 / static_cast<double>(g.window);
    if (share >= 99.5 && HeadlineCount(view) > 0)
      snprintf(percent, sizeof percent, "over 99%%");
    else
      snprintf(percent, sizeof percent, "%.0f%%", share);
    html += " <small class=\"sd-cov\">over " + Plural(HeadlineCount(view), " sample", " samples") +
            " \xC2\xB7 " + percent + " of the window has no reading";
    if (g.not_observing_s > 0) {
      html += ", Norvane was not observing for " + SustainText(g.not_observing_s);
      if (g.not_observing_missed_complete && g.not_observing_missed > 0)
        html += " (" + Plural(g.not_observing_missed, " poll", " polls") + " could not be made)";
    }
    html += "</small>";
  }
  if (g.slow_missed > 0)
    html += " <small class=\"sd-cov\">" + Plural(g.slow_missed, " poll", " polls") +
            " missed because collection took longer than the interval</small>";
  if (g.waited_count > 0)
    html += " <small class=\"sd-cov\">" + Plural(g.waited_skips > 0 ? g.waited_skips : 1, " poll", " polls") +
            " skipped, " + SustainText(g.waited_s) + " in all: waited for " +
            HtmlEscapeFull(SlowerSensorText(g.first_waited_for)) + "</small>";
  return html;
}

std::string ChartSpokenSummary(const SensorView& view, const ChartGaps& g, int64_t drawnInstances) {
  std::string text = "History of " + (view.pname.empty() ? view.code : view.pname) + " over the selected range";
  if (g.no_response_stretches > 0) text += ", " + Plural(g.no_response_stretches, " no-response gap", " no-response gaps");
  if (g.slow_stretches > 0)
    text += ", " + Plural(g.slow_stretches, " gap", " gaps") + " where collection took longer than the " +
            Int64ToText(g.interval) + " s interval (" + Plural(g.slow_missed, " poll", " polls") + " missed)";
  if (g.not_observing_count > 0) {
    text += ", " + Plural(g.not_observing_count, " span", " spans") +
            " Norvane itself was not observing (no reading and no failed poll recorded for this sensor, " +
            SustainText(g.not_observing_s) + " in all";
    if (g.not_observing_missed_complete && g.not_observing_missed > 0)
      text += "; " + Plural(g.not_observing_missed, " poll", " polls") + " could not be made";
    text += ")";
  }
  if (g.waited_count > 0)
    text += ", " + Plural(g.waited_count, " span", " spans") + " where this sensor waited for " +
            SlowerSensorText(g.first_waited_for) + " (" + SustainText(g.waited_s) + " in all)";
  const int64_t count = static_cast<int64_t>(view.instances.size());
  if (count > 1) {
    const bool all = drawnInstances >= count;
    text += ", " + Int64ToText(count) + " instances, " +
            (all ? std::string("each drawn as its own thin line") : Int64ToText(drawnInstances) + " of them drawn as a thin line") +
            "; the heavier line is the headline: " + AggregateLegendText(view);
    if (g.failure_marks > 0)
      text += ", " + Plural(g.failure_marks, " stretch", " stretches") +
              " where one instance gave no reading while the others answered";
    std::vector<std::string> names;
    int64_t breaks = 0;
    if (view.headline_folded) {
      breaks = view.headline.no_number;
      for (int32_t chosen : view.headline.no_number_chosen)
        if (chosen >= 0 && static_cast<size_t>(chosen) < view.instances.size())
          names.push_back(view.instances[static_cast<size_t>(chosen)]);
    }
    for (size_t c = 0; c < view.values.size(); ++c) {
      if (!std::isnan(view.values[c])) continue;
      ++breaks;
      const int32_t chosen = c < view.chosen_instance.size() ? view.chosen_instance[c] : -1;
      if (chosen >= 0 && static_cast<size_t>(chosen) < view.instances.size()) names.push_back(view.instances[static_cast<size_t>(chosen)]);
    }
    if (breaks > 0)
      text += ", the headline line breaks at " + Plural(breaks, " reading", " readings") + " where " +
              InstancesPhrase(names) +
              " gave no reading after a verdict that was not OK (the reading keeps that verdict, as the sensor's "
              "status does)";
    if (!all) {
      int64_t undrawnFailing = 0;
      for (int64_t i = drawnInstances; i < count; ++i)
        if (InstanceErrorsBetween(view, i, g.from, g.to) > 0) ++undrawnFailing;
      if (undrawnFailing > 0)
        text += ", " + Int64ToText(undrawnFailing) +
                " of the instances not drawn had no reading at some point (the instance selector names them)";
    }
  }
  return text;
}

std::string GapLegendEntriesHtml(const ChartGaps& g) {
  std::string html = "<span><span class=\"sg\" aria-hidden=\"true\"></span>";
  html += g.slow_stretches > 0 ? "no response / collection longer than the interval" : "no response";
  html += "</span>";
  if (g.not_observing_count > 0)
    html += "<span><span class=\"sg sn\" aria-hidden=\"true\"></span>Norvane not observing</span>";
  if (g.waited_count > 0)
    html += "<span><span class=\"sg sn\" aria-hidden=\"true\"></span>waited for a slower sensor of the same "
            "method</span>";
  return html;
}

std::string SlowCollectionNoticeHtml(const SensorView& view, const ChartGaps& g) {
  if (view.overrun_max_s < 1) return std::string();
  const int32_t interval = static_cast<int32_t>(g.interval);
  const int32_t suggested = SuggestedPollInterval(view.overrun_max_s, interval);
  std::string text = SlowCollectionAdviceOnProbe(view.overrun_max_s, interval, 1, view.probe_name);
  for (size_t i = 0; i < view.overrun_times.size() && i < view.overrun_seconds.size(); ++i) {
    const int64_t t = view.overrun_times[i];
    if (t < view.from || t > view.to || view.overrun_seconds[i] != view.overrun_max_s) continue;
    const int32_t own = i < view.overrun_own_s.size() ? view.overrun_own_s[i] : 0;
    if (own > 0) {
      const std::string who = i < view.overrun_by_names.size() ? view.overrun_by_names[i] : std::string();
      const std::string advice = who.empty() ? "Raise pollworkers, or lengthen the slower sensors' intervals."
                                             : "Lengthen " + who + "'s interval, or raise pollworkers.";
      text = LateStartExplanation(view.overrun_max_s - own, own, interval, who) + ", so polls are skipped. " + advice;
    }
    break;
  }
  return "<div class=\"sd-notice\" role=\"status\" data-sd-notice=\"" + Int64ToText(suggested) +
         "\" data-sd-dpid=\"" + Int64ToText(view.dpid) + "\"><p>" + HtmlEscapeFull(text) +
         "</p><button type=\"button\" class=\"st-act\" data-sd-notice-x>Dismiss</button></div>"
         "<script>(function(){try{var n=document.querySelector('[data-sd-notice]');if(!n)return;"
         "var k='nv.sdnotice.'+n.getAttribute('data-sd-dpid'),v=n.getAttribute('data-sd-notice');"
         "if(localStorage.getItem(k)===v){n.hidden=true;}"
         "var b=n.querySelector('[data-sd-notice-x]');if(b)b.addEventListener('click',function(){n.hidden=true;"
         "try{localStorage.setItem(k,v);}catch(e){}});}catch(e){}})();</script>";
}
