// Random intervals and sorted time lists through the interval operations,
// the chart gap segments and their split at marker clusters; aborts when a
// promised shape does not hold: normalised lists, pieces inside their
// window, segments in order, inside the window and not overlapping.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <vector>

#include "history/coverage/time_interval.h"
#include "reports/helpers/charts/gap_segments.h"

namespace {

class Bytes {
 public:
  Bytes(const uint8_t* data, size_t size) : data_(data), size_(size) {}
  uint32_t Take(int bytes) {
    uint32_t v = 0;
    for (int i = 0; i < bytes; ++i) v = v << 8 | (at_ < size_ ? data_[at_++] : 0);
    return v;
  }
  bool Empty() const { return at_ >= size_; }

 private:
  const uint8_t* data_;
  size_t size_;
  size_t at_ = 0;
};

void Check(bool ok) {
  if (!ok) abort();
}

// Times near a base, so that neighbours and windows meet often.
constexpr int64_t kBase = 1700000000;

std::vector<int64_t> SortedTimes(Bytes* in, size_t count) {
  std::vector<int64_t> times;
  int64_t t = kBase - 600 + static_cast<int64_t>(in->Take(1)) * 4;
  for (size_t i = 0; i < count && !in->Empty(); ++i) {
    t += in->Take(1) % 200;  // repeats allowed
    times.push_back(t);
  }
  return times;
}

void CheckNormalised(const TimeIntervalList& list) {
  for (size_t i = 0; i < list.size(); ++i) {
    Check(list[i].from < list[i].to);
    if (i > 0) Check(list[i - 1].to < list[i].from);
  }
}

void FuzzIntervals(Bytes* in) {
  TimeIntervalList list;
  const size_t n = in->Take(1) % 24;
  for (size_t i = 0; i < n; ++i) {
    const int64_t from = kBase + static_cast<int64_t>(in->Take(2)) - 30000;
    list.push_back({from, from + static_cast<int64_t>(in->Take(1)) - 40});
  }
  TimeIntervalList original = list;
  NormalizeIntervals(&list);
  CheckNormalised(list);
  for (const TimeInterval& member : original) {
    if (member.to > member.from) Check(IntervalOverlapSeconds(member, list) == member.to - member.from);
  }
  const int64_t total = TotalIntervalSeconds(list);
  const int64_t from = kBase + static_cast<int64_t>(in->Take(2)) - 30000;
  const TimeInterval window{from, from + static_cast<int64_t>(in->Take(2)) - 1000};
  TimeIntervalList clipped;
  ClipIntervals(window, list, &clipped);
  CheckNormalised(clipped);
  for (const TimeInterval& piece : clipped) Check(piece.from >= window.from && piece.to <= window.to);
  const int64_t overlap = IntervalOverlapSeconds(window, list);
  Check(TotalIntervalSeconds(clipped) == overlap);
  SubtractInterval(&list, window.from, window.to);
  CheckNormalised(list);
  Check(TotalIntervalSeconds(list) == total - overlap);
  Check(IntervalOverlapSeconds(window, list) == 0);
}

void CheckSegments(const std::vector<ChartSegment>& segments, int64_t from, int64_t to) {
  for (size_t i = 0; i < segments.size(); ++i) {
    Check(segments[i].from <= segments[i].to);
    Check(segments[i].from >= from && segments[i].to <= to);
    Check(segments[i].slots >= 0);
    if (i > 0) Check(segments[i - 1].to <= segments[i].from);
  }
}

void FuzzSegments(Bytes* in) {
  const int64_t interval = static_cast<int64_t>(in->Take(1)) - 8;
  const double threshold = static_cast<double>(in->Take(2) % 2000) / 4.0;
  const int64_t from = kBase + static_cast<int64_t>(in->Take(1)) * 2 - 200;
  const int64_t to = from + static_cast<int64_t>(in->Take(2) % 6000) - 50;
  const int64_t tail = in->Take(1) < 16 ? 0 : to + static_cast<int64_t>(in->Take(1)) - 128;
  const int64_t cutoff = in->Take(1) < 128 ? 0 : from + static_cast<int64_t>(in->Take(2) % 6000);
  const std::vector<int64_t> readings = SortedTimes(in, in->Take(1) % 64);
  // error-only rows: some of the readings, and now and then a stray time
  std::vector<int64_t> errorOnly;
  for (const int64_t t : readings)
    if (in->Take(1) < 40) errorOnly.push_back(t);
  if (in->Take(1) < 20) errorOnly.push_back(from + static_cast<int64_t>(in->Take(1)));
  std::sort(errorOnly.begin(), errorOnly.end());
  std::vector<int64_t> overrunTimes;
  std::vector<int32_t> overrunSeconds;
  for (const int64_t t : readings) {
    if (in->Take(1) < 30) {
      overrunTimes.push_back(t);
      overrunSeconds.push_back(static_cast<int32_t>(in->Take(2) % 4000));
    }
  }
  std::vector<ChartSegment> segments;
  BuildGapSegments(readings, errorOnly, overrunTimes, overrunSeconds, tail, threshold, interval, from, to, &segments,
                   cutoff);
  CheckSegments(segments, from, to);
  std::vector<ChartSegment> raw;
  ReadingGapSegments(readings, tail, from, to, cutoff, threshold, &raw);
  CheckSegments(raw, from, to);
  int64_t covered = 0;
  for (const ChartSegment& s : raw) covered += s.to - s.from;
  Check(covered == std::max<int64_t>(to - from, 0));  // the raw stretches cover the window

  const std::vector<int64_t> markers = SortedTimes(in, in->Take(1) % 32);
  std::vector<ChartSegment> split;
  std::vector<int32_t> counts;
  SplitSegmentsAtTimes(segments, markers, interval, &split, &counts);
  Check(split.size() == counts.size());
  CheckSegments(split, from, to);
  // every piece lies inside the segment it was cut from
  size_t source = 0;
  for (size_t i = 0; i < split.size(); ++i) {
    while (source < segments.size() && split[i].from >= segments[source].to && split[i].to > segments[source].to)
      ++source;
    Check(source < segments.size());
    Check(split[i].from >= segments[source].from && split[i].to <= segments[source].to);
    Check(counts[i] >= 0);
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  Bytes in(data, size);
  if (in.Take(1) & 1) {
    FuzzIntervals(&in);
  } else {
    FuzzSegments(&in);
  }
  return 0;
}
