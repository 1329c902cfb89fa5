// The numeric helpers of the sensor charts: the gap threshold, rounding to
// a poll step, counting polls among readings, the expected poll slots of a
// piece of a stretch, and the missed-polls text.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "reports/helpers/charts/chart_segment.h"

// Readings further apart than this are drawn with a gap: 1.5 x the larger
// of the interval (30 when not positive) and the minimum spacing.
double ChartGapThreshold(int32_t interval, int64_t spacing);
// Up to a multiple of step, tolerating 2 s over one; t itself when t or
// step is not positive.
int64_t RoundUpToStep(int32_t step, int64_t t);
// base + max(delta, 0), capped at limit but never below base.
int64_t AddClamped(int64_t base, int64_t delta, int64_t limit);
// "3 polls could not be made, 3 × 5 min"; without the product when
// n x interval exceeds limit (limit >= 0); empty for n <= 0.
std::string MissedPollsText(int32_t n, int64_t interval, int64_t limit);
// Polls among sorted reading times: a reading counts when it is at least
// interval - slack after the last counted one. lastCounted: 0 when none.
int32_t CountDistinctPolls(const std::vector<int64_t>& times, int64_t interval, int64_t* lastCounted = nullptr);
// The slots of the grid source.from + k x interval inside piece (from its
// start less slack, up to end, end included when inclusive), never past
// source.last_slot when that is set; fills piece->slots and last_slot.
void ExpectedPollSlots(const ChartSegment& source, ChartSegment* piece, int64_t interval, int64_t slack, int64_t end,
                       bool inclusive);
