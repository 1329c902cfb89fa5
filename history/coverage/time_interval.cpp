// Interval list operations: normalising, subtracting, clipping, measuring.
#include "history/coverage/time_interval.h"

#include <algorithm>

namespace {

// The first member of a normalised list whose to is after t.
TimeIntervalList::const_iterator FirstEndingAfter(const TimeIntervalList& list, int64_t t) {
  return std::partition_point(list.begin(), list.end(),
                              [t](const TimeInterval& member) { return IntervalEndsAtOrBefore(member, t); });
}

}  // namespace

void NormalizeIntervals(TimeIntervalList* list) {
  if (!list || list->empty()) return;
  if (list->size() == 1) {
    if (list->front().to <= list->front().from) list->clear();
    return;
  }
  std::sort(list->begin(), list->end(), IntervalStartLess);
  size_t kept = 0;
  for (const TimeInterval& member : *list) {
    if (member.to <= member.from) continue;
    if (kept > 0 && member.from <= (*list)[kept - 1].to) {
      (*list)[kept - 1].to = std::max((*list)[kept - 1].to, member.to);
    } else {
      (*list)[kept++] = member;
    }
  }
  list->resize(kept);
}

void SubtractInterval(TimeIntervalList* list, int64_t from, int64_t to) {
  if (!list || to <= from) return;
  TimeIntervalList out;
  out.reserve(list->size() + 1);
  for (const TimeInterval& member : *list) {
    if (member.from < to && member.to > from) {
      if (member.from < from) out.push_back({member.from, from});
      if (member.to > to) out.push_back({to, member.to});
    } else {
      out.push_back(member);
    }
  }
  list->swap(out);
}

void ClipIntervals(const TimeInterval& window, const TimeIntervalList& list, TimeIntervalList* out) {
  if (!out || window.to <= window.from) return;
  for (auto it = FirstEndingAfter(list, window.from); it != list.end() && it->from < window.to; ++it) {
    const TimeInterval piece{std::max(it->from, window.from), std::min(it->to, window.to)};
    if (piece.to > piece.from) out->push_back(piece);
  }
}

int64_t TotalIntervalSeconds(const TimeIntervalList& list) {
  int64_t sum = 0;
  for (const TimeInterval& member : list) sum += member.to - member.from;
  return sum;
}

int64_t IntervalOverlapSeconds(const TimeInterval& window, const TimeIntervalList& list) {
  if (window.to <= window.from) return 0;
  int64_t sum = 0;
  for (auto it = FirstEndingAfter(list, window.from); it != list.end() && it->from < window.to; ++it) {
    const int64_t from = std::max(it->from, window.from);
    const int64_t to = std::min(it->to, window.to);
    if (to > from) sum += to - from;
  }
  return sum;
}
