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
  // The bucket it fell in, -1 outside.
  int32_t Add(int64_t t, double value);
  // The points to draw, in time order.
  std::vector<ChartFoldPoint> Points() const;
  const std::vector<ChartFoldBucket>& Buckets() const { return buckets_; }
  // The bucket a time falls in; -1 outside the window or before Start.
  int32_t BucketOf(int64_t t) const;

 private:
  int64_t from_ = 0, to_ = 0;
  std::vector<ChartFoldBucket> buckets_;
  // The times of the bucket the last reading fell in (readings come in time
  // order: most fall in the bucket before them, found without a division).
  int32_t lastIndex_ = -1;
  int64_t lastFirst_ = 0, lastLast_ = -1;
};

// What a drawn headline point says besides its number: the instance it is
// (an index among the view's instances, -1 none) and, for a sensor graded
// by its failing instances, how many fail of how many reporting and how
// many are unread.
struct ChartFoldMark {
  int32_t chosen = -1;
  int32_t in_alarm = 0, reporting = 0, failing_quiet = 0;
};

// A fold whose lowest and highest reading of each bucket carry the mark of
// their reading, so that the points drawn from the buckets say what the
// readings would.
class MarkedChartFold {
 public:
  struct Point {
    ChartFoldPoint point;
    ChartFoldMark mark;
  };
  void Start(int64_t from, int64_t to, int32_t buckets = kChartFoldBuckets);
  bool Started() const { return fold_.Started(); }
  void Add(int64_t t, double value, const ChartFoldMark& mark);
  std::vector<Point> Points() const;
  const ChartFold& Fold() const { return fold_; }
  // Every mark's instance index through map (indices it does not hold: -1).
  template <typename Map>
  void MapChosen(const Map& map) {
    for (auto* list : {&lo_, &hi_})
      for (ChartFoldMark& m : *list) {
        const auto it = map.find(m.chosen);
        m.chosen = it == map.end() ? -1 : it->second;
      }
  }

 private:
  ChartFold fold_;
  std::vector<ChartFoldMark> lo_, hi_;
};
