// Readers of the run history: the stored spans touching a time range, the
// current service span, and the observed intervals with the span still
// being beaten reaching up to now. Not the beat that writes them.
#pragma once

#include <cstdint>
#include <vector>

#include "history/watch_beat.h"

class CDBU;

struct ObservedInterval {
  int64_t start = 0;
  int64_t end = 0;
  int32_t kind = 0;
};

// Row reader of the span queries (wsid, started_at, last_seen_at, tick_s,
// kind); user is a std::vector<WatchSpan>.
int ReadWatchSpanRow(void* user, void* row, const unsigned long* lengths, int columns);
// Spans ending at or after from (all when from <= 0) plus the current
// service span, and the earliest start of the history. Count or -1.
int LoadWatchSpans(CDBU* db, std::vector<WatchSpan>* spans, int64_t* since, int64_t from);
// The largest wsid of a judged or blind span; 0 when none.
int64_t LatestServiceSpanId(const std::vector<WatchSpan>& spans);
// Whole spans touching [from, to], ends capped at now. Count or -1.
int ObservedIntervals(CDBU* db, std::vector<ObservedInterval>* intervals, int64_t from, int64_t to, int64_t now,
                      int64_t* since);
