// A chart line folded a reading at a time into time buckets of its window:
// per bucket the lowest and the highest reading with their times, and where
// readings without a number lie, so that a long window's line is drawn from
// at most two points a bucket without keeping its readings. Folding the
// readings one by one and folding a kept series give the same points.
#pragma once

#include <cstdint>
#include <vector>

// Buckets over a chart's window: about 240 of them, two points each, the
// page's thinning of a long line.
constexpr int32_t kChartFoldBuckets = 240;
// Windows longer than this are drawn from their buckets; shorter ones from
// their readings.
constexpr int64_t kChartFoldLongestRawS = 172800;

struct ChartFoldBucket {
  bool has_value = false;
  bool has_gap = false;      // a reading without a number fell in the bucket
  bool gap_between = false;  // one fell between its lowest and highest
  int64_t lo_t = 0, hi_t = 0;
  double lo = 0, hi = 0;
  int64_t first_gap_t = 0, last_gap_t = 0;
};

// One drawn point; break_before: a reading without a number lies between
// the point drawn before it and this one.
struct ChartFoldPoint {
  int64_t t = 0;
  double value = 0;
  bool break_before = false;
};

class ChartFold {
 public:
  // Empties the fold for the window [from, to] in `buckets` buckets.
  void Start(int64_t from, int64_t to, int32_t buckets = kChartFoldBuckets);
  bool Started() const { return !buckets_.empty(); }
  // One reading in time order (NaN: no number); outside the window: ignored.
  void Add(int64_t t, double value);
  // The points to draw, in time order.
  std::vector<ChartFoldPoint> Points() const;
  const std::vector<ChartFoldBucket>& Buckets() const { return buckets_; }

 private:
  int64_t from_ = 0, to_ = 0;
  std::vector<ChartFoldBucket> buckets_;
};
