// ChartSegment: one stretch of a sensor chart's window, a gap or a data
// stretch with the poll slots counted for it.
#pragma once

#include <cstdint>

struct ChartSegment {
  int64_t from = 0;  // [from, to)
  int64_t to = 0;
  int32_t gap = 0;        // 1 gap, 0 data
  int32_t overrun_s = 0;  // slowest overrun collection ending in it, 0 none
  int32_t slots = 0;      // poll slots made, expected or missed
  int64_t last_slot = 0;  // time of its last poll slot, 0 not computed
};

inline void ChartSegmentClear(ChartSegment* segment) { *segment = ChartSegment{}; }
