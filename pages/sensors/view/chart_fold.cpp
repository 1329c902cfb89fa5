// Time buckets of a chart line, filled a reading at a time.
#include "pages/sensors/view/chart_fold.h"

#include <cmath>

void ChartFold::Start(int64_t from, int64_t to, int32_t buckets) {
  from_ = from;
  to_ = to < from ? from : to;
  buckets_.assign(static_cast<size_t>(buckets < 1 ? 1 : buckets), ChartFoldBucket{});
  lastIndex_ = -1;
  lastFirst_ = 0;
  lastLast_ = -1;
}

int32_t ChartFold::BucketOf(int64_t t) const {
  if (buckets_.empty() || t < from_ || t > to_) return -1;
  const __int128 span = static_cast<__int128>(to_) - from_ + 1;
  const size_t index =
      static_cast<size_t>((static_cast<__int128>(t) - from_) * static_cast<__int128>(buckets_.size()) / span);
  return static_cast<int32_t>(index < buckets_.size() ? index : buckets_.size() - 1);
}

int32_t ChartFold::Add(int64_t t, double value) {
  int32_t index = lastIndex_;
  if (index < 0 || t < lastFirst_ || t > lastLast_) {
    index = BucketOf(t);
    if (index < 0) return -1;
    // The bucket's times: from the first t whose (t - from) * n / span
    // reaches the index to the one before the next index's first.
    const __int128 span = static_cast<__int128>(to_) - from_ + 1;
    const __int128 n = static_cast<__int128>(buckets_.size());
    const auto firstOf = [&](__int128 i) { return static_cast<int64_t>(from_ + (i * span + n - 1) / n); };
    lastIndex_ = index;
    lastFirst_ = firstOf(index);
    lastLast_ = static_cast<size_t>(index) + 1 < buckets_.size() ? firstOf(index + 1) - 1 : to_;
  }
  ChartFoldBucket& b = buckets_[static_cast<size_t>(index)];
  if (std::isnan(value)) {
    if (!b.has_gap) b.first_gap_t = t;
    b.has_gap = true;
    b.last_gap_t = t;
    return index;
  }
  if (!b.has_value) {
    b.has_value = true;
    b.lo = b.hi = value;
    b.lo_t = b.hi_t = t;
    return index;
  }
  // the other of the two points is older; a reading without a number after
  // it and before this one lies between them, whatever comes later
  if (value < b.lo) {
    b.gap_between = b.has_gap && b.last_gap_t > b.hi_t;
    b.lo = value;
    b.lo_t = t;
  } else if (value > b.hi) {
    b.gap_between = b.has_gap && b.last_gap_t > b.lo_t;
    b.hi = value;
    b.hi_t = t;
  }
  return index;
}

std::vector<ChartFoldPoint> ChartFold::Points() const {
  std::vector<ChartFoldPoint> out;
  bool gapPending = false;
  for (const ChartFoldBucket& b : buckets_) {
    if (!b.has_value) {
      gapPending = gapPending || b.has_gap;
      continue;
    }
    const bool loFirst = b.lo_t <= b.hi_t;
    const int64_t t1 = loFirst ? b.lo_t : b.hi_t;
    out.push_back({t1, loFirst ? b.lo : b.hi, gapPending || (b.has_gap && b.first_gap_t < t1)});
    int64_t last = t1;
    if (b.lo_t != b.hi_t) {
      last = loFirst ? b.hi_t : b.lo_t;
      out.push_back({last, loFirst ? b.hi : b.lo, b.gap_between});
    }
    gapPending = b.has_gap && b.last_gap_t > last;
  }
  return out;
}

void MarkedChartFold::Start(int64_t from, int64_t to, int32_t buckets) {
  fold_.Start(from, to, buckets);
  lo_.assign(fold_.Buckets().size(), ChartFoldMark{});
  hi_.assign(fold_.Buckets().size(), ChartFoldMark{});
}

void MarkedChartFold::Add(int64_t t, double value, const ChartFoldMark& mark) {
  const int32_t index = fold_.Add(t, value);
  if (index < 0) return;
  const ChartFoldBucket& b = fold_.Buckets()[static_cast<size_t>(index)];
  if (!b.has_value) return;
  if (b.lo_t == t) lo_[static_cast<size_t>(index)] = mark;
  if (b.hi_t == t) hi_[static_cast<size_t>(index)] = mark;
}

std::vector<MarkedChartFold::Point> MarkedChartFold::Points() const {
  std::vector<Point> out;
  for (const ChartFoldPoint& p : fold_.Points()) {
    const int32_t index = fold_.BucketOf(p.t);
    ChartFoldMark mark;
    if (index >= 0) {
      const size_t i = static_cast<size_t>(index);
      mark = fold_.Buckets()[i].lo_t == p.t ? lo_[i] : hi_[i];
    }
    out.push_back({p, mark});
  }
  return out;
}
