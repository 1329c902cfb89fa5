// Gap threshold, step rounding, poll counting, expected slots and the
// missed-polls text.
#include "reports/helpers/charts/poll_slots.h"

#include <algorithm>
#include <limits>

namespace {

int64_t CeilDiv(int64_t a, int64_t b) { return a / b + (a % b != 0 && ((a < 0) == (b < 0)) ? 1 : 0); }

int32_t ClampToInt32(int64_t v) {
  return static_cast<int32_t>(std::clamp<int64_t>(v, 0, std::numeric_limits<int32_t>::max()));
}

std::string IntervalText(int64_t interval) {
  if (interval >= 120 && interval % 3600 == 0) return std::to_string(interval / 3600) + " h";
  if (interval >= 120 && interval % 60 == 0) return std::to_string(interval / 60) + " min";
  return std::to_string(interval) + " s";
}

}  // namespace

double ChartGapThreshold(int32_t interval, int64_t spacing) {
  const int64_t step = interval <= 0 ? 30 : interval;
  return 1.5 * static_cast<double>(std::max(step, spacing));
}

int64_t RoundUpToStep(int32_t step, int64_t t) {
  if (t <= 0 || step <= 0) return t;
  if (t <= 2) return step;
  return (t + step - 3) / step * step;
}

int64_t AddClamped(int64_t base, int64_t delta, int64_t limit) {
  const int64_t sum = base + std::max<int64_t>(delta, 0);
  return std::max(base, std::min(sum, limit));
}

std::string MissedPollsText(int32_t n, int64_t interval, int64_t limit) {
  if (n <= 0) return std::string();
  const std::string count = std::to_string(n) + (n == 1 ? " poll" : " polls");
  if (limit >= 0 && interval > 0 && static_cast<int64_t>(n) * interval > limit) return count + " could not be made";
  return count + " could not be made, " + std::to_string(n) + " \u00d7 " + IntervalText(interval);
}

int32_t CountDistinctPolls(const std::vector<int64_t>& times, int64_t interval, int64_t* lastCounted) {
  const int64_t slack = interval < 40 ? interval / 4 : 10;
  const int64_t spacing = std::max<int64_t>(interval - slack, 1);
  int32_t count = 0;
  int64_t last = 0;
  for (const int64_t t : times) {
    if (count == 0 || t - last >= spacing) {
      ++count;
      last = t;
    }
  }
  if (lastCounted) *lastCounted = count > 0 ? last : 0;
  return count;
}

void ExpectedPollSlots(const ChartSegment& source, ChartSegment* piece, int64_t interval, int64_t slack, int64_t end,
                       bool inclusive) {
  piece->slots = 0;
  piece->last_slot = 0;
  if (source.slots <= 0 || interval <= 0) return;
  const int64_t target = piece->from - slack;
  const int64_t first =
      source.from < target ? source.from + CeilDiv(target - source.from, interval) * interval : source.from;
  int64_t count = 0;
  if (inclusive) {
    count = first <= end ? (end - first) / interval + 1 : 0;
  } else {
    count = first < end ? CeilDiv(end - first, interval) : 0;
  }
  if (count > 0 && source.last_slot > 0 && first + (count - 1) * interval > source.last_slot)
    count = source.last_slot < first ? 0 : (source.last_slot - first) / interval + 1;
  if (count > 0) {
    piece->slots = ClampToInt32(count);
    piece->last_slot = first + (count - 1) * interval;
  }
}
