// The observation view of the run history and the time texts.
#include "pages/events/observation.h"

#include <algorithm>
#include <cstdio>
#include <ctime>

#include "history/app_state.h"
#include "history/watch_spans.h"
#include "web/format/value_format.h"

int64_t Observation::UnobservedSeconds(int64_t from, int64_t to, int64_t* blindOut) const {
  if (blindOut) *blindOut = 0;
  if (historyStart <= 0) return 0;
  const int64_t start = std::max({from, historyStart, historyFloor});
  if (to <= start) return 0;
  int64_t unobserved = (to - start) - OverlapSeconds(seeing, start, to);
  if (unobserved < 0) unobserved = 0;
  if (blindOut) *blindOut = std::min(OverlapSeconds(blind, start, to), unobserved);
  return unobserved;
}

int LoadObservation(CDBU* db, Observation* out, int64_t now) {
  if (!out) return -1;
  *out = Observation();
  if (!db) return -1;
  std::vector<ObservedInterval> intervals;
  int64_t since = 0;
  if (ObservedIntervals(db, &intervals, 0, now, now, &since) < 0) return -1;
  if (since <= 0) return 0;
  TimeIntervalList running;
  TimeIntervalList blind;
  for (const ObservedInterval& x : intervals) {
    const int64_t end = std::min(x.end, now);
    if (end <= x.start) continue;
    (x.kind == 1 ? blind : running).push_back({x.start, end});
  }
  NormalizeIntervals(&running);
  NormalizeIntervals(&blind);
  out->historyStart = since;
  int64_t purged = AppStateGetInt64(db, "watch_purged_v1");
  if (purged < 0) purged = 0;
  out->historyFloor = std::max(since, purged);
  out->seeing = SubtractIntervalLists(running, blind);
  out->blind = std::move(blind);
  return 0;
}

std::vector<TimelineGap> ObservationGaps(const Observation& o, int64_t from, int64_t now) {
  std::vector<TimelineGap> gaps;
  if (o.historyStart <= 0) return gaps;
  const int64_t start = std::max(from, std::max(o.historyStart, o.historyFloor));
  if (start >= now) return gaps;
  for (const TimeInterval& g : SubtractIntervalLists({{start, now}}, o.seeing)) {
    TimelineGap gap;
    gap.start = g.from;
    gap.end = g.to;
    gap.blind = 2 * OverlapSeconds(o.blind, g.from, g.to) >= g.to - g.from;
    gaps.push_back(gap);
  }
  return gaps;
}

TimeIntervalList SubtractIntervalLists(const TimeIntervalList& a, const TimeIntervalList& b) {
  TimeIntervalList out;
  for (const TimeInterval& x : a) {
    int64_t cur = x.from;
    for (const TimeInterval& y : b) {
      if (cur >= x.to) break;
      if (y.to <= cur) continue;
      if (y.from >= x.to) break;
      if (y.from > cur) out.push_back({cur, y.from});
      cur = std::max(cur, y.to);
    }
    if (cur < x.to) out.push_back({cur, x.to});
  }
  return out;
}

int64_t OverlapSeconds(const TimeIntervalList& list, int64_t from, int64_t to) {
  int64_t sum = 0;
  for (const TimeInterval& x : list) sum += std::max<int64_t>(0, std::min(x.to, to) - std::max(x.from, from));
  return sum;
}

std::string DurationText(int64_t s) { return FormatDuration(static_cast<double>(s < 0 ? 0 : s)); }

namespace {

std::string LocalText(int64_t t, const char* format) {
  const time_t tt = static_cast<time_t>(t);
  struct tm parts {};
  localtime_r(&tt, &parts);
  char buf[64];
  const size_t n = strftime(buf, sizeof buf, format, &parts);
  return std::string(buf, n);
}

}  // namespace

std::string ClockTimeText(int64_t t) { return LocalText(t, "%H:%M:%S"); }
std::string ClockMinuteText(int64_t t) { return LocalText(t, "%H:%M"); }
std::string ClockDayText(int64_t t) { return LocalText(t, "%H:%M %d %b"); }

std::string DayHeadingText(int64_t day, int64_t today) {
  const std::string date = LocalText(day, "%d %b %Y");
  if (day == today) return "Today — " + date;
  // The day before today: the midnight of a time in the previous day
  // (23 or 25 hours apart across a clock change).
  if (day == LocalMidnight(today - 3600)) return "Yesterday — " + date;
  return date;
}
