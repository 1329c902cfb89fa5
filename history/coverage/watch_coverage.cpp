// Building a coverage snapshot from the run history and measuring windows
// against it.
#include "history/coverage/watch_coverage.h"

#include <algorithm>

#include "history/watch_spans.h"

namespace {

// Removes from every piece each member of a normalised list that reaches
// past start, walking from the last member backwards.
void SubtractListFrom(TimeIntervalList* pieces, const TimeIntervalList& list, int64_t start) {
  for (auto it = list.rbegin(); it != list.rend() && it->to > start && !pieces->empty(); ++it)
    SubtractInterval(pieces, it->from, it->to);
}

}  // namespace

void WatchCoverageInit(WatchCoverage* coverage) {
  if (coverage) *coverage = WatchCoverage{};
}

void WatchCoverageDestroy(WatchCoverage* coverage) {
  if (coverage) *coverage = WatchCoverage{};  // the moved-in empty lists own no storage
}

void WatchCoverage::Assign(const WatchCoverage& other) {
  if (this != &other) *this = other;
}

int64_t FirstDataTime(const WatchCoverage& coverage, int64_t did) {
  const auto it = coverage.first_data.find(did);
  return it == coverage.first_data.end() ? 0 : it->second;
}

int WatchCoverage::Load(CDBU* db, int64_t from) {
  spans.clear();
  watch_since = 0;
  seeing.clear();
  blind.clear();
  current_span = -1;
  if (!db) return 0;
  int64_t since = 0;
  if (LoadWatchSpans(db, &spans, &since, from) < 0) {
    spans.clear();
    watch_since = 0;
    return -1;
  }
  watch_since = since > 0 ? since : 0;
  Build();
  return 0;
}

void WatchCoverage::Build() {
  seeing.clear();
  blind.clear();
  current_span = -1;
  if (spans.empty()) return;
  const int64_t latest = LatestServiceSpanId(spans);
  if (latest > 0) {
    for (size_t i = 0; i < spans.size(); ++i) {
      if (spans[i].wsid == latest) {
        current_span = static_cast<int32_t>(i);
        break;
      }
    }
  }
  TimeIntervalList observed;
  for (size_t i = 0; i < spans.size(); ++i) {
    if (static_cast<int32_t>(i) == current_span) continue;
    const WatchSpan& span = spans[i];
    const int64_t end = span.last_seen_at + std::max<int64_t>(span.tick_s, 0);
    if (end <= span.started_at) continue;
    (span.kind == 1 ? blind : observed).push_back({span.started_at, end});
  }
  NormalizeIntervals(&observed);
  NormalizeIntervals(&blind);
  // observed minus blind in one sweep; the blind index only moves forward
  size_t b = 0;
  for (const TimeInterval& o : observed) {
    int64_t cursor = o.from;
    while (b < blind.size() && blind[b].to <= cursor) ++b;
    for (size_t k = b; k < blind.size() && blind[k].from < o.to; ++k) {
      if (blind[k].from > cursor) seeing.push_back({cursor, blind[k].from});
      cursor = std::max(cursor, blind[k].to);
      if (cursor >= o.to) break;
    }
    if (cursor < o.to) seeing.push_back({cursor, o.to});
  }
}

bool WatchCoverage::CurrentSpan(int64_t now, int64_t* start, int64_t* end, int32_t* kind) const {
  if (current_span < 0 || static_cast<size_t>(current_span) >= spans.size()) return false;
  const WatchSpan& span = spans[static_cast<size_t>(current_span)];
  const int64_t stop = std::min(WatchSpanEnd(span, true, now), now);
  if (stop <= span.started_at) return false;
  if (start) *start = span.started_at;
  if (end) *end = stop;
  if (kind) *kind = span.kind;
  return true;
}

void WatchCoverage::OpenSpanPieces(int64_t now, int64_t from, int64_t to, TimeIntervalList* pieces,
                                   int32_t* kind) const {
  pieces->clear();
  *kind = -1;
  int64_t start = 0, end = 0;
  if (!CurrentSpan(now, &start, &end, kind)) {
    *kind = -1;
    return;
  }
  const int64_t s = std::max(start, from);
  const int64_t e = std::min(end, to);
  if (e <= s) {
    *kind = -1;
    return;
  }
  pieces->push_back({s, e});
  if (*kind == 0) {
    SubtractListFrom(pieces, seeing, s);
    SubtractListFrom(pieces, blind, s);
  }
}

void WatchCoverage::SeeingIntervals(int64_t now, int64_t from, int64_t to, TimeIntervalList* out) const {
  if (!out || to <= from) return;
  TimeIntervalList tmp;
  ClipIntervals({from, to}, seeing, &tmp);
  TimeIntervalList pieces;
  int32_t kind = -1;
  OpenSpanPieces(now, from, to, &pieces, &kind);
  if (kind > 0) {
    SubtractInterval(&tmp, pieces.front().from, pieces.front().to);  // an open blind span removes time
  } else if (kind == 0) {
    const bool hadClosed = !tmp.empty();
    tmp.insert(tmp.end(), pieces.begin(), pieces.end());
    if (hadClosed) std::sort(tmp.begin(), tmp.end(), IntervalStartLess);
  }
  out->insert(out->end(), tmp.begin(), tmp.end());
}

int64_t WatchCoverage::SeeingSeconds(int64_t now, int64_t from, int64_t to) const {
  if (to <= from) return 0;
  int64_t sum = IntervalOverlapSeconds({from, to}, seeing);
  TimeIntervalList pieces;
  int32_t kind = -1;
  OpenSpanPieces(now, from, to, &pieces, &kind);
  if (kind > 0) {
    sum -= IntervalOverlapSeconds(pieces.front(), seeing);
  } else if (kind == 0) {
    sum += TotalIntervalSeconds(pieces);
  }
  return sum;
}

int64_t WatchCoverage::ObservedSeconds(int64_t first, int64_t from, int64_t to, int64_t now, int64_t floor,
                                       TimeIntervalList* out) const {
  if (out) out->clear();
  if (first <= 0 || to <= from) return 0;
  int64_t start = std::max(from, first);
  if (floor > 0) start = std::max(start, floor);
  const int64_t end = std::min(to, now);
  if (end <= start) return 0;
  if (!out) {
    // the pieces do not overlap: their sum is that of the merged list
    if (watch_since <= 0) return end - start;
    int64_t sum = start < watch_since ? std::min(watch_since, end) - start : 0;
    const int64_t s2 = std::max(start, watch_since);
    if (s2 < end) sum += SeeingSeconds(now, s2, end);
    return std::min(sum, end - start);
  }
  TimeIntervalList list;
  if (watch_since <= 0) {
    list.push_back({start, end});
  } else {
    // time before the run history began counts as measured
    if (start < watch_since) list.push_back({start, std::min(watch_since, end)});
    const int64_t s2 = std::max(start, watch_since);
    if (s2 < end) SeeingIntervals(now, s2, end, &list);
  }
  size_t kept = 0;
  for (const TimeInterval& member : list) {
    if (kept > 0 && member.from <= list[kept - 1].to) {
      list[kept - 1].to = std::max(list[kept - 1].to, member.to);
    } else {
      list[kept++] = member;
    }
  }
  list.resize(kept);
  const int64_t measured = std::min(TotalIntervalSeconds(list), end - start);
  out->swap(list);
  return measured;
}

int64_t WatchCoverage::UnobservedSeconds(int64_t from, int64_t to, int64_t now, int64_t floor,
                                         int64_t* blindSeconds) const {
  if (blindSeconds) *blindSeconds = 0;
  if (watch_since <= 0 || to <= from) return 0;
  int64_t start = std::max(from, watch_since);
  if (floor > 0) start = std::max(start, floor);
  const int64_t end = std::min(to, now);
  if (end <= start) return 0;
  const int64_t gap = std::max<int64_t>((end - start) - SeeingSeconds(now, start, end), 0);
  if (blindSeconds) {
    TimeIntervalList closed;
    ClipIntervals({start, end}, blind, &closed);
    int64_t blindSum = TotalIntervalSeconds(closed);
    int64_t spanStart = 0, spanEnd = 0;
    int32_t kind = 0;
    if (CurrentSpan(now, &spanStart, &spanEnd, &kind) && kind == 1) {
      const int64_t s = std::max(spanStart, start);
      const int64_t e = std::min(spanEnd, end);
      if (e > s) {
        TimeIntervalList pieces{{s, e}};
        SubtractListFrom(&pieces, blind, s);
        blindSum += TotalIntervalSeconds(pieces);
      }
    }
    *blindSeconds = std::min(blindSum, gap);
  }
  return gap;
}
