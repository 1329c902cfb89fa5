// The no-data stretches of a sensor chart cut into spans by cause (the
// service was not observing, the sensor did not answer, a collection took
// longer than the interval, it waited for a slower sensor), their drawing,
// the instance failure marks, and the coverage note, spoken summary,
// legend entries and slow-collection notice that sum them up. Computed per
// request from a filled SensorView; the chart around them is the page's.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

class SensorView;

struct GapSpan {
  int64_t from = 0;
  int64_t to = 0;
  int32_t not_observing = 0;
  int32_t overrun_s = 0;
  int32_t missed_polls = 0;
  int32_t skip_count = 0;
  std::string waited_for;
  int64_t overrun_mark_at = 0;
};

inline void GapSpanInit(GapSpan* span) { *span = GapSpan{}; }

enum class GapKind { kNotObserving, kWaited, kNoResponse, kCollectionLonger };
GapKind GapSpanKind(const GapSpan& span);

struct NoDataStretch {
  int64_t from = 0;
  int64_t to = 0;
};

// The chart's gap analysis of one page.
struct ChartGaps {
  int64_t from = 0, to = 0, window = 0;
  int64_t interval = 60;          // I
  double gap_threshold = 90;      // G
  double observe_threshold = 90;  // 1.5 x max(tick, I)
  int64_t tick_interval = 60;     // R
  std::vector<uint8_t> gap_after;  // per column but the last (empty for a folded headline)
  std::vector<int64_t> gap_starts;  // the columns' times with a gap after them
  bool gap_before = false, gap_after_window = false, trailing_gap = false;
  double data_end_x = 600;
  int64_t observed_start = 0;  // S
  std::vector<NoDataStretch> stretches;
  std::vector<GapSpan> spans;
  int64_t uncovered_s = 0;
  int64_t not_observing_count = 0, not_observing_s = 0;
  int64_t not_observing_missed = 0;
  bool not_observing_missed_complete = true;
  int64_t waited_count = 0, waited_s = 0, waited_skips = 0;
  std::string first_waited_for;
  int64_t slow_stretches = 0, slow_missed = 0;
  int64_t no_response_stretches = 0;
  int64_t failure_marks = 0;
};

// The interval the chart reasons with: interval_s, default_interval_s, the
// upper median spacing of the columns, else 60.
int64_t ChartInterval(const SensorView& view);
// The chart's gap limit G (1.5 intervals) and tick R; a gap lies after a
// reading when the next one is more than G later, or more than R later
// after a collection that ran longer than R (ChartGapAfter).
void ChartGapLimits(const SensorView& view, double* gapThreshold, int64_t* tick);
bool ChartGapAfter(const SensorView& view, int64_t at, int64_t next, double gapThreshold, int64_t tick);
// Builds every quantity, the stretches, the spans and their totals over the
// view's window [from, to].
void AnalyzeChartGaps(const SensorView& view, ChartGaps* gaps);
// x of a time in the 600-unit wide plot of [from, to].
double ChartX(const ChartGaps& gaps, int64_t t);

std::string GapPatternDefs();
// The hatched rectangles with their tooltip sentences.
std::string GapSpanRectsHtml(const SensorView& view, const ChartGaps& gaps);
// The line where the data ends before a trailing gap; empty when none.
std::string TrailingEndLineHtml(const SensorView& view, const ChartGaps& gaps);
// The failure marks of one listed instance; yOfValue maps a reading to the
// plot's y. Counts them into gaps->failure_marks.
std::string InstanceFailureMarksHtml(const SensorView& view, int64_t instance,
                                     const std::function<double(double)>& yOfValue, ChartGaps* gaps);
// The note after the first stat's value; empty when nothing is missing.
std::string CoverageNoteHtml(const SensorView& view, const ChartGaps& gaps);
// The chart's aria-label text (not yet escaped); drawnInstances: how many
// instances are drawn as their own line.
std::string ChartSpokenSummary(const SensorView& view, const ChartGaps& gaps, int64_t drawnInstances);
std::string GapLegendEntriesHtml(const ChartGaps& gaps);
// The dismissable slow-collection notice with its script; empty unless a
// counted overrun lies in the window.
std::string SlowCollectionNoticeHtml(const SensorView& view, const ChartGaps& gaps);
