// Half-open intervals of Unix seconds, [from, to), and the operations on
// sorted interval lists that the coverage figures are built from. A
// normalised list is sorted by from, holds no empty member, and no member
// touches or overlaps the next. Not the run history itself (watch_coverage.h).
#pragma once

#include <cstdint>
#include <vector>

struct TimeInterval {
  int64_t from = 0;
  int64_t to = 0;
};

using TimeIntervalList = std::vector<TimeInterval>;

inline bool IntervalStartLess(const TimeInterval& a, const TimeInterval& b) { return a.from < b.from; }
// The predicate of the search for the first member whose to is after t.
inline bool IntervalEndsAtOrBefore(const TimeInterval& interval, int64_t t) { return interval.to <= t; }

// Sorts, drops empty members and merges members that touch or overlap.
void NormalizeIntervals(TimeIntervalList* list);
// Removes [from, to) from every member that overlaps it strictly, keeping
// the order; a member that only touches the window stays as it is.
void SubtractInterval(TimeIntervalList* list, int64_t from, int64_t to);
// Appends the non-empty pieces of the normalised list inside the window.
void ClipIntervals(const TimeInterval& window, const TimeIntervalList& list, TimeIntervalList* out);
int64_t TotalIntervalSeconds(const TimeIntervalList& list);
// Seconds of the window covered by the normalised list.
int64_t IntervalOverlapSeconds(const TimeInterval& window, const TimeIntervalList& list);
