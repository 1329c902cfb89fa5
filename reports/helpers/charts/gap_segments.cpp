// The chart segment builders: stretches from reading spacing, their rework
// into poll slots around polled and marked boundaries, and the split of
// gaps at marker clusters.
#include "reports/helpers/charts/gap_segments.h"

#include <algorithm>

#include "reports/helpers/charts/poll_slots.h"
#include "reports/helpers/charts/sorted_times.h"

namespace {

int64_t CeilDiv(int64_t a, int64_t b) { return a / b + (a % b != 0 && ((a < 0) == (b < 0)) ? 1 : 0); }
int64_t FloorDiv(int64_t a, int64_t b) { return a / b - (a % b != 0 && ((a < 0) != (b < 0)) ? 1 : 0); }

int32_t ToSlots(int64_t v) { return static_cast<int32_t>(std::clamp<int64_t>(v, 0, INT32_MAX)); }

// The first time of the list after t, when there is one.
bool NextTimeAfter(const std::vector<int64_t>& times, int64_t t, int64_t* out) {
  const auto it = std::upper_bound(times.begin(), times.end(), t);
  if (it == times.end()) return false;
  *out = *it;
  return true;
}

ChartSegment Segment(int64_t from, int64_t to, int32_t gap) {
  ChartSegment segment;
  segment.from = from;
  segment.to = to;
  segment.gap = gap;
  return segment;
}

}  // namespace

void ReadingGapSegments(const std::vector<int64_t>& readings, int64_t tail, int64_t from, int64_t to, int64_t cutoff,
                        double threshold, std::vector<ChartSegment>* out) {
  if (!out || to <= from) return;
  size_t next = static_cast<size_t>(std::upper_bound(readings.begin(), readings.end(), from) - readings.begin());
  bool hasPrev = next > 0;
  int64_t prev = hasPrev ? readings[next - 1] : 0;
  int64_t cursor = from;
  const size_t firstAppended = out->size();
  for (;;) {
    const bool last = next >= readings.size();
    const int64_t r = last ? tail : readings[next];
    const int64_t stretchEnd = last ? to : std::min(r, to);
    const double limit = last ? threshold + threshold / 1.5 : threshold;
    bool gap = !(hasPrev && r >= prev && static_cast<double>(r - prev) <= limit);
    if (last && (tail <= 0 || (cutoff > 0 && cutoff <= tail && (!hasPrev || prev < cutoff)))) gap = true;
    if (stretchEnd > cursor) {
      const int32_t flag = gap ? 1 : 0;
      if (out->size() > firstAppended && out->back().gap == flag && out->back().to == cursor) {
        out->back().to = stretchEnd;
      } else {
        out->push_back(Segment(cursor, stretchEnd, flag));
      }
    }
    if (stretchEnd >= to || last) break;
    cursor = stretchEnd;
    prev = r;
    hasPrev = true;
    ++next;
  }
}

void BuildGapSegments(const std::vector<int64_t>& readings, const std::vector<int64_t>& errorOnly,
                      const std::vector<int64_t>& overrunTimes, const std::vector<int32_t>& overrunSeconds,
                      int64_t tail, double threshold, int64_t interval, int64_t from, int64_t to,
                      std::vector<ChartSegment>* out, int64_t cutoff) {
  if (!out || to <= from) return;
  if (interval <= 0) {
    ReadingGapSegments(readings, tail, from, to, cutoff, threshold, out);
    return;
  }
  int64_t start = from;
  bool startReading = ContainsTime(readings, from) && !ContainsTime(errorOnly, from);
  if (startReading) {
    // a slow collection at the window start delayed the polls after it
    const int32_t n = MaxCountInWindow(from, from, overrunTimes, overrunSeconds);
    if (n > interval) {
      const int64_t end = std::min(from + CeilDiv(n, interval) * interval, to);
      if (end > from + interval) {
        ChartSegment lead = Segment(from + interval, end, 0);
        lead.overrun_s = n;
        lead.slots = ToSlots(CeilDiv(end - from - interval, interval));
        out->push_back(lead);
        start = end;
        startReading = false;
        if (start >= to) return;
      }
    }
  }
  std::vector<ChartSegment> raw;
  ReadingGapSegments(readings, tail, start, to, cutoff, threshold, &raw);
  const int64_t half = interval / 2;
  auto inside = [&](int64_t t) { return ContainsTime(errorOnly, t) || (from < t && t < to && ContainsTime(readings, t)); };
  for (const ChartSegment& stretch : raw) {
    const int64_t a = stretch.from;
    const int64_t b = stretch.to;
    const bool aPolled = a == start ? startReading : ContainsTime(readings, a);
    const bool bPolled = ContainsTime(readings, b);
    if (stretch.gap) {
      const int64_t p = aPolled ? a + interval : a;
      ChartSegment gap = Segment(p, b, 1);
      if (bPolled) {
        if (b - p < half) continue;
        const int64_t d = FloorDiv(b - p - half, interval) * interval;
        gap.slots = ToSlots(d / interval + 1);
        gap.last_slot = p + d;
        gap.to = AddClamped(p + d, interval, b);
      }
      if (gap.to < p) continue;
      out->push_back(gap);
      continue;
    }
    int64_t p = a;
    if (aPolled && !inside(a)) {
      p = a + interval;
      int64_t next = 0;
      if (NextTimeAfter(readings, a, &next) && next < a + interval && next <= b &&
          (ContainsTime(errorOnly, next) || (from < next && next < to)))
        p = next;
    }
    p = std::min(p, b);
    int64_t end = b;
    bool hasNext = false;
    int64_t nextBoundary = 0;
    if (bPolled && inside(b)) {
      hasNext = true;
      if (!NextTimeAfter(readings, b, &nextBoundary) || nextBoundary >= to) nextBoundary = to;
    } else if (bPolled) {
      hasNext = true;
      nextBoundary = b;
      int64_t found = 0;
      bool have = LastTimeBefore(readings, a, b, &found) && inside(found);
      if (!have) have = LastTimeBefore(errorOnly, a, b, &found);
      if (have && found >= p) {
        end = found;
      } else {
        end = b - p >= half ? p + FloorDiv(b - p - half, interval) * interval : p;
      }
    }
    end = std::max(end, p);
    ChartSegment data = Segment(p, end, 0);
    data.slots = ToSlots((end - p) / interval + 1);
    data.overrun_s = MaxCountInWindow(p, end, overrunTimes, overrunSeconds);
    if (hasNext) {
      data.last_slot = end;
      data.to = AddClamped(end, interval, nextBoundary);
    }
    out->push_back(data);
  }
}

void SplitSegmentsAtTimes(const std::vector<ChartSegment>& segments, const std::vector<int64_t>& times,
                          int64_t interval, std::vector<ChartSegment>* out, std::vector<int32_t>* counts) {
  if (!out || !counts) return;
  const int64_t half = interval < 4 ? 1 : interval / 2;
  std::vector<int64_t> sorted(times);
  std::sort(sorted.begin(), sorted.end());
  struct Cluster {
    int64_t from = 0;
    int64_t to = 0;
    std::vector<int64_t> times;
    int32_t polls = 0;
    int64_t lastCounted = 0;
  };
  for (const ChartSegment& segment : segments) {
    if (!segment.gap) {
      out->push_back(segment);
      counts->push_back(0);
      continue;
    }
    std::vector<Cluster> clusters;
    for (auto it = std::lower_bound(sorted.begin(), sorted.end(), segment.from - half);
         it != sorted.end() && *it <= segment.to + half; ++it) {
      const int64_t pieceFrom = std::max(segment.from, *it - half);
      const int64_t pieceTo = std::min(segment.to, *it + half);
      if (!clusters.empty() && pieceFrom - clusters.back().to < half) {
        clusters.back().to = std::max(clusters.back().to, pieceTo);
      } else {
        clusters.push_back(Cluster{pieceFrom, pieceTo, {}, 0, 0});
      }
      clusters.back().times.push_back(*it);
    }
    if (clusters.empty()) {
      out->push_back(segment);
      counts->push_back(0);
      continue;
    }
    const bool onGrid = segment.slots > 0 && interval > 0;
    if (onGrid) {
      for (Cluster& cluster : clusters) {
        if (cluster.from <= segment.from) continue;
        const int64_t k = FloorDiv(2 * (cluster.from - segment.from) + interval, 2 * interval);
        cluster.from = std::min(segment.from + k * interval, cluster.to);
      }
    }
    for (size_t i = 0; i < clusters.size(); ++i) {
      Cluster& cluster = clusters[i];
      cluster.polls = CountDistinctPolls(cluster.times, interval, &cluster.lastCounted);
      const int64_t limit = i + 1 < clusters.size() ? clusters[i + 1].from : segment.to;
      cluster.to = std::max(cluster.to, AddClamped(cluster.lastCounted, interval, limit));
    }
    if (clusters.front().from - segment.from <= half) clusters.front().from = segment.from;
    if (segment.to - clusters.back().to <= half) clusters.back().to = segment.to;
    const int64_t slotInterval = onGrid ? interval : 0;
    int64_t cursor = segment.from;
    for (const Cluster& cluster : clusters) {
      if (cluster.from > cursor) {
        ChartSegment before = segment;
        before.from = cursor;
        before.to = cluster.from;
        ExpectedPollSlots(segment, &before, slotInterval, half, cluster.from, false);
        out->push_back(before);
        counts->push_back(0);
      }
      ChartSegment piece = segment;
      piece.from = cluster.from;
      piece.to = cluster.to;
      piece.slots = cluster.polls;
      piece.last_slot = cluster.lastCounted;
      out->push_back(piece);
      counts->push_back(cluster.polls);
      cursor = cluster.to;
    }
    if (cursor < segment.to) {
      ChartSegment after = segment;
      after.from = cursor;
      after.to = segment.to;
      ExpectedPollSlots(segment, &after, slotInterval, half, segment.last_slot, true);
      out->push_back(after);
      counts->push_back(0);
    }
  }
}
