// Turning a chart window and the times of readings and markers into gap and
// data segments with their poll slots. All time lists are sorted ascending;
// segments are appended in order, inside [from, to), without overlap.
#pragma once

#include <cstdint>
#include <vector>

#include "reports/helpers/charts/chart_segment.h"

// Gap and data stretches of [from, to) from the reading times R: readings
// further apart than threshold leave a gap, and so does the stretch after
// the last reading once the tail time T is more than threshold x 5/3 after
// it, when T <= 0, or when the tail cutoff C (C > 0, C <= T) is after the
// last reading.
void ReadingGapSegments(const std::vector<int64_t>& readings, int64_t tail, int64_t from, int64_t to, int64_t cutoff,
                        double threshold, std::vector<ChartSegment>* out);
// A sensor chart's segments: readings (with error markers) R, error-only
// rows E, overrun markers O with their seconds V. Gap stretches carry the
// missed poll slots, data stretches the slots made and the slowest overrun;
// a slow collection at the window start gives a lead-in of delayed polls.
void BuildGapSegments(const std::vector<int64_t>& readings, const std::vector<int64_t>& errorOnly,
                      const std::vector<int64_t>& overrunTimes, const std::vector<int32_t>& overrunSeconds,
                      int64_t tail, double threshold, int64_t interval, int64_t from, int64_t to,
                      std::vector<ChartSegment>* out, int64_t cutoff);
// Splits every gap segment at the clusters of the given times (marker
// times, sorted here); other segments are copied. counts receives, per
// output segment, the polls of a cluster and 0 for every other piece.
void SplitSegmentsAtTimes(const std::vector<ChartSegment>& segments, const std::vector<int64_t>& times,
                          int64_t interval, std::vector<ChartSegment>* out, std::vector<int32_t>* counts);
