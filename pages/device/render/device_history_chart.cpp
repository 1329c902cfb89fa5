// The device page's history chart and the texts around it.
#include "pages/device/render/device_history_chart.h"

#include <algorithm>
#include <cmath>
#include <cstdio>

#include "collect/results/collection_advice.h"
#include "collect/settings/threshold_keys.h"
#include "pages/device/data/device_page_format.h"
#include "pages/device/data/device_page_model.h"
#include "pages/device/data/device_sensor_rules.h"
#include "pages/frame/page_escape.h"
#include "reports/helpers/charts/gap_segments.h"
#include "reports/helpers/charts/poll_slots.h"
#include "reports/helpers/charts/sorted_times.h"
#include "web/format/value_format.h"

namespace {

constexpr double kW = 600.0;

// One band of the chart: a segment of a break span with its reason.
struct Band {
  int64_t from = 0;
  int64_t to = 0;
  bool neutral = false;
  int32_t overrun_s = 0;
  int32_t polls = 0;
  int64_t last_slot = 0;
  size_t span = 0;
  int32_t waited = 0;
  std::string who;
};

struct Span {
  int64_t from = 0;
  int64_t to = 0;
};

bool Contains(const std::vector<int64_t>& v, int64_t t) { return std::binary_search(v.begin(), v.end(), t); }

// The first poll after t, false when none.
bool PollAfter(const std::vector<int64_t>& v, int64_t t, int64_t* out) {
  auto it = std::upper_bound(v.begin(), v.end(), t);
  if (it == v.end()) return false;
  *out = *it;
  return true;
}

// The last poll before t, false when none.
bool PollBefore(const std::vector<int64_t>& v, int64_t t, int64_t* out) {
  auto it = std::lower_bound(v.begin(), v.end(), t);
  if (it == v.begin()) return false;
  *out = *(it - 1);
  return true;
}

int64_t CeilDiv(int64_t a, int64_t b) { return b > 0 ? (a + b - 1) / b : 0; }
int64_t FloorTo(int64_t a, int64_t step) { return step > 0 ? a - (a % step + step) % step : a; }

std::string Plural(int64_t n, const char* word) {
  return std::to_string(n) + " " + word + (n == 1 ? "" : "s");
}

// Segments of one clipped break span [s, e] (steps of the span: creation cut,
// an overrun at its start, polled and unpolled stretches).
void SpanBands(const DevicePageSensor& sn, int64_t s, int64_t e, size_t spanIndex, int64_t now, int64_t notObs,
               double G, int64_t P, double X, std::vector<Band>* bands) {
  const std::vector<int64_t>& polls = sn.polled_times;
  const std::vector<int64_t>& errs = sn.error_times;
  if (sn.created_at > s) {
    s = sn.created_at;
    if (static_cast<double>(e - s) <= X) return;
  }
  if (e <= s) return;
  const int64_t spanStart = s;
  bool sIsPoll = Contains(polls, s);
  if (sIsPoll && !Contains(errs, s)) {
    const int32_t m = MaxCountInWindow(s, s, sn.overrun_times, sn.overrun_seconds);
    if (m > P && P > 0) {
      const int64_t w = s + P * CeilDiv(m, P);
      const int64_t b = std::min(w, e);
      if (b > s + P) {
        Band band;
        band.from = s + P;
        band.to = b;
        band.overrun_s = m;
        band.polls = static_cast<int32_t>(CeilDiv(b - s - P, P));
        band.span = spanIndex;
        bands->push_back(band);
      }
      sIsPoll = false;
      if (w >= e) return;
      s = w;
    }
  }
  std::vector<ChartSegment> subs;
  ReadingGapSegments(polls, now, s, e, notObs, G, &subs);
  const int64_t half = P / 2;
  for (const ChartSegment& sub : subs) {
    const int64_t A = sub.from;
    const int64_t B = sub.to;
    const bool atStart = A == s ? sIsPoll : Contains(polls, A);
    const bool atEnd = Contains(polls, B);
    const bool failedStart = atStart && (Contains(errs, A) || (spanStart < A && A < e));
    const bool failedEnd = atEnd && (Contains(errs, B) || (spanStart < B && B < e));
    if (sub.gap) {
      Band band;
      band.neutral = true;
      band.span = spanIndex;
      const int64_t a = A + (atStart ? P : 0);
      int64_t b = B;
      if (atEnd) {
        if (B - a < half) continue;
        const int64_t k = FloorTo(B - a - half, P);
        band.last_slot = a + k;
        band.polls = static_cast<int32_t>(P > 0 ? k / P + 1 : 1);
        b = AddClamped(a + k, P, B);
      }
      if (b < a) continue;
      band.from = a;
      band.to = b;
      bands->push_back(band);
      continue;
    }
    int64_t r0 = A;
    if (atStart && !failedStart) {
      r0 = A + P;
      int64_t next = 0;
      if (PollAfter(polls, A, &next) && next <= B && next < A + P &&
          (Contains(errs, next) || (spanStart < next && next < e)))
        r0 = next;
    }
    r0 = std::min(r0, B);
    int64_t r1 = B;
    bool hasLimit = false;
    int64_t limit = 0;
    if (atEnd && failedEnd) {
      hasLimit = true;
      int64_t next = 0;
      limit = PollAfter(polls, B, &next) && next < e ? next : e;
    } else if (atEnd) {
      hasLimit = true;
      limit = B;
      int64_t cand = 0;
      bool found = false;
      int64_t before = 0;
      if (PollBefore(polls, B, &before) && before >= A && (Contains(errs, before) || (spanStart < before && before < e))) {
        cand = before;
        found = true;
      } else {
        found = LastTimeBefore(errs, A, B, &cand);
      }
      if (found && cand >= r0) {
        r1 = cand;
      } else if (B - r0 >= half) {
        r1 = r0 + FloorTo(B - r0 - half, P);
      } else {
        r1 = r0;
      }
    }
    r1 = std::max(r1, r0);
    Band band;
    band.from = r0;
    band.to = r1;
    band.span = spanIndex;
    band.polls = static_cast<int32_t>(P > 0 ? (r1 - r0) / P + 1 : 1);
    band.overrun_s = MaxCountInWindow(r0, r1, sn.overrun_times, sn.overrun_seconds);
    if (hasLimit) {
      band.last_slot = r1;
      band.to = AddClamped(r1, P, limit);
    }
    bands->push_back(band);
  }
}

// Splits the neutral bands around the skip marks they cover into waited
// bands and the not-observing pieces between them.
void SplitWaited(const DevicePageSensor& sn, int64_t P, int64_t h, std::vector<Band>* bands) {
  if (sn.skip_times.empty()) return;
  std::vector<Band> result;
  for (const Band& seg : *bands) {
    if (!seg.neutral) {
      result.push_back(seg);
      continue;
    }
    struct Run {
      int64_t from, to;
      std::vector<int64_t> marks;
    };
    std::vector<Run> runs;
    for (int64_t m : sn.skip_times) {
      if (m < seg.from - h || m > seg.to + h) continue;
      const int64_t a = std::max(seg.from, m - h);
      const int64_t b = std::min(seg.to, m + h);
      if (!runs.empty() && a - runs.back().to < h) {
        runs.back().to = std::max(runs.back().to, b);
        runs.back().marks.push_back(m);
      } else {
        runs.push_back(Run{a, b, {m}});
      }
    }
    if (runs.empty()) {
      result.push_back(seg);
      continue;
    }
    const bool slotted = seg.polls >= 1 && P > 0;
    if (slotted) {
      for (Run& r : runs) {
        const int64_t m0 = r.marks.front();
        if (m0 <= seg.from) continue;
        const int64_t slot = seg.from + FloorTo(m0 + h - seg.from, P);
        r.from = std::min(std::max(r.from, slot), r.to);
      }
    }
    std::vector<int32_t> counts(runs.size());
    std::vector<int64_t> lastSkip(runs.size());
    for (size_t i = 0; i < runs.size(); ++i) {
      int64_t last = 0;
      counts[i] = CountDistinctPolls(runs[i].marks, P, &last);
      lastSkip[i] = last > 0 ? last : runs[i].marks.back();
      const int64_t bound = i + 1 < runs.size() ? runs[i + 1].from : seg.to;
      runs[i].to = std::max(runs[i].to, AddClamped(lastSkip[i], P, bound));
    }
    if (runs.front().from - seg.from < h) runs.front().from = seg.from;
    if (seg.to - runs.back().to < h) runs.back().to = seg.to;
    const int64_t step = slotted ? P : 0;
    int64_t cursor = seg.from;
    for (size_t i = 0; i < runs.size(); ++i) {
      if (runs[i].from > cursor) {
        Band piece = seg;
        ChartSegment src{seg.from, seg.to, 1, 0, seg.polls, seg.last_slot};
        ChartSegment p{cursor, runs[i].from, 1, 0, 0, 0};
        if (step > 0) ExpectedPollSlots(src, &p, step, h, runs[i].from, false);
        piece.from = cursor;
        piece.to = runs[i].from;
        piece.polls = step > 0 ? p.slots : 0;
        piece.last_slot = step > 0 ? p.last_slot : 0;
        result.push_back(piece);
      }
      Band w = seg;
      w.from = runs[i].from;
      w.to = runs[i].to;
      w.polls = counts[i];
      w.waited = counts[i] > 0 ? counts[i] : 1;
      w.last_slot = lastSkip[i];
      result.push_back(w);
      cursor = std::max(cursor, runs[i].to);
    }
    if (cursor < seg.to) {
      Band piece = seg;
      ChartSegment src{seg.from, seg.to, 1, 0, seg.polls, seg.last_slot};
      ChartSegment p{cursor, seg.to, 1, 0, 0, 0};
      if (step > 0) ExpectedPollSlots(src, &p, step, h, seg.last_slot, true);
      piece.from = cursor;
      piece.polls = step > 0 ? p.slots : 0;
      piece.last_slot = step > 0 ? p.last_slot : 0;
      result.push_back(piece);
    }
  }
  bands->swap(result);
}

// Appends v as "%.1f" writes it, without printf for the common case: a
// product whose tenths lie near a tie, or a value out of range, goes
// through snprintf so the digits stay exactly printf's.
void AppendTenths(std::string* out, double v) {
  const double r = v * 10.0;
  const double whole = std::floor(r);
  const double frac = r - whole;
  if (!std::isfinite(r) || std::fabs(r) > 1e15 || std::fabs(frac - 0.5) < 1e-6) {
    char buf[64];
    snprintf(buf, sizeof buf, "%.1f", v);
    *out += buf;
    return;
  }
  long long tenths = static_cast<long long>(whole) + (frac > 0.5 ? 1 : 0);
  if (tenths < 0) {
    *out += '-';
    tenths = -tenths;
  } else if (v < 0) {
    *out += '-';  // printf keeps the sign of a negative value that rounds to 0.0
  }
  *out += std::to_string(tenths / 10);
  *out += '.';
  *out += static_cast<char>('0' + tenths % 10);
}

std::string Fmt1(const char* format, double a, double b) {
  char buf[256];
  snprintf(buf, sizeof buf, format, a, b);
  return buf;
}

// Appends the polylines of one series, broken at NaN values and at break
// spans between two readings; a lone point is a circle when circleColour.
void AppendLine(const std::vector<int64_t>& times, const std::vector<double>& values, const std::vector<Span>& spans,
                int64_t from, double w, double tailX, double low, double high, const std::string& open,
                const char* circleColour, std::string* body) {
  std::string points;
  int count = 0;
  double lastX = 0, lastY = 0;
  auto flush = [&]() {
    if (count >= 2) {
      *body += "<polyline points=\"" + points + open;
    } else if (count == 1 && circleColour) {
      char buf[256];
      snprintf(buf, sizeof buf, "<circle cx=\"%.1f\" cy=\"%.1f\" r=\"2\" fill=\"%s\"></circle>", lastX, lastY,
               circleColour);
      *body += buf;
    }
    points.clear();
    count = 0;
  };
  int64_t prev = 0;
  bool hasPrev = false;
  const size_t n = std::min(times.size(), values.size());
  size_t spanIndex = 0;
  for (size_t i = 0; i < n; ++i) {
    const int64_t t = times[i];
    if (hasPrev) {
      for (; spanIndex < spans.size() && spans[spanIndex].to <= t; ++spanIndex) {
        if (spans[spanIndex].from >= prev) {
          flush();
        }
      }
    }
    prev = t;
    hasPrev = true;
    const double v = values[i];
    if (std::isnan(v)) {
      flush();
      continue;
    }
    const double x = std::clamp(static_cast<double>(t - from) / w * kW, 0.0, tailX);
    const double y = 90.0 - (v - low) / (high - low) * 86.0 - 2.0;
    AppendTenths(&points, x);
    points += ',';
    AppendTenths(&points, y);
    points += ' ';
    lastX = x;
    lastY = y;
    ++count;
  }
  flush();
}

bool LowerIsBad(const std::string& op) { return op == "<" || op == "<="; }

}  // namespace

void DeviceHistoryChart(const DevicePageSensor& sn, int64_t from, int64_t to, int64_t now, int64_t notObservingSince,
                        int32_t tick, const std::string& description, std::string* out, int32_t* neutralFlags,
                        int32_t* redFlags) {
  if (!out) return;
  const devicepage::CCLocaleScope numbers;
  int32_t unusedA = 0, unusedB = 0;
  if (!neutralFlags) neutralFlags = &unusedA;
  if (!redFlags) redFlags = &unusedB;
  const bool lines = devicepage::ShowsInstanceLines(sn);

  // Value range.
  double low = 0.0, high = 1.0;
  double lo = 0, hi = 0;
  if (devicepage::SensorValueRange(sn, &lo, &hi)) {
    low = lo;
    high = hi;
  }
  bool hasThreshold = sn.crit_set || sn.warn_set;
  const double threshold = sn.crit_set ? sn.crit_value : sn.warn_value;
  if (hasThreshold) {
    low = std::min(low, threshold);
    high = std::max(high, threshold);
  }
  if (low > 0) low = 0;
  if (!(high > low)) high = low + 1;
  high *= 1.06;
  if (!(high > low)) high = low + 1;
  const double w = to - from > 0 ? static_cast<double>(to - from) : 1.0;

  // Timing.
  const int64_t E = sn.interval_s > 0 ? sn.interval_s : (sn.typical_step_s > 0 ? sn.typical_step_s : 60);
  const double G = ChartGapThreshold(tick, E);
  const int64_t P = RoundUpToStep(tick, E);
  const int64_t h = P >= 4 ? P / 2 : 1;
  const double X = 1.5 * static_cast<double>(E);

  // Break spans, clipped.
  std::vector<Span> spans;
  if (sn.chart_times.empty()) {
    const int64_t start = std::max(from, sn.created_at);
    if (start < to) spans.push_back(Span{start, to});
  } else {
    for (const TimeInterval& g : sn.gap_intervals) spans.push_back(Span{g.from, g.to});
    if (!spans.empty() && spans.back().from == sn.chart_times.back() && spans.back().to < to) spans.back().to = to;
  }
  std::vector<Span> clipped;
  double tailX = kW;
  bool openTail = false;
  for (const Span& sp : spans) {
    const int64_t a = std::max(sp.from, from);
    const int64_t b = std::min(sp.to, to);
    if (b <= a) continue;
    clipped.push_back(Span{a, b});
    if (b >= to && !openTail) {
      openTail = true;
      tailX = std::max(0.0, static_cast<double>(a - from) / w * kW);
    }
  }

  // Bands.
  std::vector<Band> bands;
  for (size_t i = 0; i < clipped.size(); ++i) {
    std::vector<Band> part;
    SpanBands(sn, clipped[i].from, clipped[i].to, i, now, notObservingSince, G, P, X, &part);
    if (!part.empty()) SplitWaited(sn, P, h, &part);
    bands.insert(bands.end(), part.begin(), part.end());
  }

  // Names and totals.
  int64_t notObsSeconds = 0;
  int64_t notObsPolls = 0;
  bool pollsCount = true;
  int waitedCount = 0;
  int64_t waitedSeconds = 0;
  std::string waitedName;
  for (Band& b : bands) {
    if (!b.neutral) continue;
    if (b.waited > 0) {
      for (size_t i = 0; i < sn.skip_times.size() && i < sn.skip_labels.size(); ++i) {
        if (!sn.skip_labels[i].empty() && sn.skip_times[i] >= b.from - h && sn.skip_times[i] <= b.to + h) {
          b.who = sn.skip_labels[i];
          break;
        }
      }
      ++waitedCount;
      waitedSeconds += b.to - b.from;
      if (waitedName.empty()) waitedName = b.who;
    } else {
      notObsSeconds += b.to - b.from;
      notObsPolls += b.polls;
      if (b.polls < 1) pollsCount = false;
    }
  }

  // Drawing.
  std::string body =
      "<defs><pattern id=\"ddgap\" width=\"8\" height=\"8\" patternUnits=\"userSpaceOnUse\" "
      "patternTransform=\"rotate(45)\"><rect width=\"8\" height=\"8\" fill=\"#fbe4e4\"></rect><rect width=\"4\" "
      "height=\"8\" fill=\"#b50909\"></rect></pattern><pattern id=\"ddnd\" width=\"8\" height=\"8\" "
      "patternUnits=\"userSpaceOnUse\" patternTransform=\"rotate(-45)\"><rect width=\"8\" height=\"8\" "
      "fill=\"#e9ebee\"></rect><rect width=\"4\" height=\"8\" fill=\"#7c8288\"></rect></pattern></defs>";
  const std::string sameMethod = "a slower sensor of the same method on this device";
  double tailMarker = -1;
  int insideGaps = 0;
  int overrunSpans = 0;
  std::vector<bool> spanHasNoResponse(clipped.size(), false);
  for (size_t i = 0; i < bands.size(); ++i) {
    const Band& b = bands[i];
    const double x = static_cast<double>(b.from - from) / w * kW;
    double width = static_cast<double>(b.to - b.from) / w * kW;
    const bool sandwiched = b.neutral && i > 0 && i + 1 < bands.size() && !bands[i - 1].neutral &&
                            !bands[i + 1].neutral && bands[i - 1].span == b.span && bands[i + 1].span == b.span;
    if (width < 2 && !sandwiched) width = 2;
    const std::string duration = b.to > b.from ? devicepage::FormatDurationDhm(b.to - b.from) : "one poll";
    const std::string clocks = devicepage::FormatClockTime(b.from) + "–" + devicepage::FormatClockTime(b.to);
    std::string title;
    if (b.neutral && b.waited > 0) {
      title = "Waited for " + duration + ": " + clocks + " (" + (b.who.empty() ? sameMethod : b.who + ", " + sameMethod) +
              ")";
      *neutralFlags |= kChartWaited;
    } else if (b.neutral) {
      title = "Norvane not observing " + clocks + " (" + duration;
      if (b.polls > 0) title += "; " + MissedPollsText(b.polls, P, b.to - b.from);
      title += ")";
      *neutralFlags |= kChartNotObserving;
    } else if (b.overrun_s > 0) {
      std::string why = SlowCollectionAdvice(b.overrun_s, static_cast<int32_t>(E), 0);
      const int64_t at = b.last_slot > 0 ? b.last_slot : b.to;
      auto it = std::upper_bound(sn.overrun_times.begin(), sn.overrun_times.end(), at);
      if (it != sn.overrun_times.begin()) {
        const size_t k = static_cast<size_t>(it - sn.overrun_times.begin()) - 1;
        const int32_t own = k < sn.overrun_own.size() ? sn.overrun_own[k] : 0;
        const int32_t whole = k < sn.overrun_seconds.size() ? sn.overrun_seconds[k] : 0;
        if (own > 0) {
          why = LateStartExplanation(whole - own, own, static_cast<int32_t>(E),
                                     k < sn.overrun_waited_labels.size() ? sn.overrun_waited_labels[k] : "");
        }
      }
      title = duration + ": " + clocks + " (" + why + ")";
      *redFlags |= kChartOverrun;
      ++overrunSpans;
    } else {
      title = "No response " + clocks + " (" + duration + ")";
      *redFlags |= kChartNoResponse;
      if (clipped[b.span].to < to) spanHasNoResponse[b.span] = true;
    }
    if (!b.neutral && tailMarker < 0 && clipped[b.span].to >= to) tailMarker = x;
    char buf[256];
    snprintf(buf, sizeof buf,
             b.neutral ? "<rect x=\"%.1f\" y=\"0\" width=\"%.1f\" height=\"90\" fill=\"url(#ddnd)\" stroke=\"#7c8288\" "
                         "stroke-width=\"1\" data-dd-nd><title>"
                       : "<rect x=\"%.1f\" y=\"0\" width=\"%.1f\" height=\"90\" fill=\"url(#ddgap)\" "
                         "stroke=\"#b50909\" stroke-width=\"1\"><title>",
             x, width);
    body += buf;
    HtmlEscapeAppend(&body, title);
    body += "</title></rect>";
  }
  for (bool v : spanHasNoResponse) insideGaps += v ? 1 : 0;

  if (hasThreshold) {
    const double y = 90.0 - (threshold - low) / (high - low) * 90.0;
    char buf[256];
    snprintf(buf, sizeof buf,
             "<line x1=\"0\" y1=\"%.1f\" x2=\"%.1f\" y2=\"%.1f\" stroke=\"#1b1b1b\" stroke-width=\"3.5\" "
             "stroke-dasharray=\"5 4\" opacity=\"0.55\"></line>",
             y, tailX, y);
    body += buf;
    snprintf(buf, sizeof buf,
             "<line x1=\"0\" y1=\"%.1f\" x2=\"%.1f\" y2=\"%.1f\" stroke=\"%s\" stroke-width=\"1.5\" "
             "stroke-dasharray=\"5 4\" opacity=\"0.9\"></line>",
             y, tailX, y, sn.crit_set ? "#b50909" : "#e5a000");
    body += buf;
  }
  if (lines) {
    for (const std::vector<double>& series : sn.instance_chart_values) {
      AppendLine(sn.chart_times, series, clipped, from, w, tailX, low, high,
                 "\" fill=\"none\" stroke=\"#7c8288\" stroke-width=\"1\" opacity=\"0.8\" data-dd-faint></polyline>",
                 nullptr, &body);
    }
  }
  const char* colour = (sn.last_status == "critical" || sn.last_status == "error") ? "#b50909"
                       : sn.last_status == "warning"                                ? "#e5a000"
                                                                                    : "#2e6ea6";
  std::string open = std::string("\" fill=\"none\" stroke=\"") + colour + "\" stroke-width=\"" + (lines ? "2.5" : "2") +
                     "\"" + (lines && sn.polarity_kind == 1 ? " stroke-dasharray=\"6 3\"" : "") + "></polyline>";
  AppendLine(sn.chart_times, sn.chart_values, clipped, from, w, tailX, low, high, open, colour, &body);
  if (tailMarker >= 0 && tailMarker < kW) {
    body += Fmt1("<line x1=\"%.1f\" y1=\"0\" x2=\"%.1f\" y2=\"90\" stroke=\"#b50909\" stroke-width=\"1.5\"></line>",
                 tailMarker, tailMarker);
  }

  // Description.
  std::string label = description;
  if (openTail) {
    label += sn.chart_times.empty() ? ", no data collected in this range"
                                    : ", no data after " + devicepage::FormatClockTime(sn.chart_times.back());
  }
  if (insideGaps > 0) label += ", " + Plural(insideGaps, "gap") + " with no response inside the range";
  if (overrunSpans > 0) {
    label += ", " + Plural(overrunSpans, "span") + " where collection took longer than the " + std::to_string(E) +
             " s interval";
  }
  if (notObsSeconds > 0) {
    label += ", Norvane itself was not observing for " + devicepage::FormatDurationDhm(notObsSeconds) +
             " of this range (";
    if (pollsCount && notObsPolls > 0) label += Plural(notObsPolls, "poll") + " could not be made; ";
    label += "drawn in the neutral hatch, not as a value)";
  }
  if (waitedCount > 0) {
    label += ", " + Plural(waitedCount, "span") + " where this sensor waited for " +
             (waitedName.empty() ? sameMethod : waitedName + ", " + sameMethod) + " (" +
             devicepage::FormatDurationDhm(waitedSeconds) + " in all, drawn in the neutral hatch)";
  }
  if (sn.instance_names.size() >= 2) {
    std::string caption;
    bool own = false;
    if (sn.override_config.find("\"thr:") != std::string::npos) {
      for (const std::string& name : sn.instance_names) {
        bool hw = false, hc = false;
        double wv = 0, cv = 0;
        if (SensorThresholdGet(sn.override_config, name, &hw, &wv, &hc, &cv)) {
          own = true;
          break;
        }
      }
    }
    if (sn.polarity_kind == 1) {
      caption = "the Total of its ";
    } else if (own) {
      caption = LowerIsBad(sn.threshold_operator) ? "the most severe (the lowest among equally severe) of its "
                                                  : "the most severe (the highest among equally severe) of its ";
    } else {
      caption = LowerIsBad(sn.threshold_operator) ? "the lowest of its " : "the highest of its ";
    }
    label += ", the line is " + caption + std::to_string(sn.instance_names.size()) + " instances";
    if (lines) {
      label += " (drawn heavier; each instance also faintly: ";
      for (size_t i = 0; i < sn.instance_names.size(); ++i) label += (i ? ", " : "") + sn.instance_names[i];
      label += ")";
    }
    if (sn.chosen_instance_count > 0) {
      label += ", the line breaks at " + Plural(sn.chosen_instance_count, "reading") + " where " +
               (sn.instances_phrase.empty() ? std::string("an instance") : sn.instances_phrase) +
               " gave no reading after a verdict that was not OK (the status keeps that verdict)";
    }
  }
  if (hasThreshold) {
    label += std::string(", ") + (sn.crit_set ? "critical" : "warning") + " threshold at " +
             FormatValueWithUnit(sn.unit, threshold);
  }
  if (sn.unusual_warn_set || sn.unusual_crit_set) {
    label += std::string(", ") + (sn.unusual_crit_set ? "critical" : "warning") + " when unusual beyond " +
             FormatValueWithUnit("sigma", sn.unusual_crit_set ? sn.unusual_crit_value : sn.unusual_warn_value);
  }

  *out += "<svg width=\"100%\" height=\"90\" viewBox=\"0 0 600 90\" preserveAspectRatio=\"none\" role=\"img\" "
          "aria-label=\"";
  HtmlEscapeAppend(out, label);
  *out += "\" style=\"display:block;background:#fbfcfd;border:1px solid #eef0f3;border-radius:4px\">";
  *out += body;
  *out += "</svg>";
}

void ChartAxisLabels(const std::string& rangeKey, std::vector<std::string>* out, int64_t from, int64_t to) {
  if (!out) return;
  const int64_t d = to - from;
  const char* format = rangeKey == "24h" ? "%H:%M" : rangeKey == "7d" ? "%a" : "%d %b";
  for (int i = 0; i < 5; ++i)
    out->push_back(devicepage::FormatLocalTime(from + static_cast<int64_t>(i * 0.25 * static_cast<double>(d)), format));
}

std::string RangeWords(const std::string& rangeKey) {
  if (rangeKey == "7d") return "7 days";
  if (rangeKey == "30d") return "30 days";
  return "24 hours";
}

int64_t OutageSince(const DevicePageModel& model) {
  if (model.current_outage_from > 0) return model.current_outage_from;
  if (!model.outages.empty()) return model.outages.back().from;
  return 0;
}

std::string OutageSinceNote(const DevicePageModel& model, int64_t from, int64_t now) {
  const int64_t begin = OutageSince(model);
  if (begin <= 0) return std::string();
  if (model.down_since_observation_start) {
    static const char* const kReasons[] = {" (began before the recorded history)",
                                           " (began before the 30 days this page reads)",
                                           " (began before the stored event history)",
                                           " (began before any monitoring evidence for this device)",
                                           " (already down when Norvane resumed observing)"};
    const int cause = model.outage_cause >= 1 && model.outage_cause <= 4 ? model.outage_cause : 0;
    return "for at least " + devicepage::FormatDurationDhm(now - begin) + kReasons[cause];
  }
  if (begin >= from) return "since " + devicepage::FormatClockTime(begin);
  return "since " + devicepage::FormatDayTime(begin) + " (began before this range)";
}
