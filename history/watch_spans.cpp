// Loading stored run-history spans and turning them into observed intervals.
#include "history/watch_spans.h"

#include <algorithm>
#include <cstdio>
#include <string>

#include "history/app_state.h"
#include "storage/dbu/dbu.h"

namespace {

constexpr const char* kAllSpans =
    "SELECT wsid, started_at, last_seen_at, tick_s, kind FROM nrvn_s_watch_span ORDER BY started_at, wsid";

void ResetSpans(void* user) { static_cast<std::vector<WatchSpan>*>(user)->clear(); }

}  // namespace

int ReadWatchSpanRow(void* user, void* row, const unsigned long* lengths, int columns) {
  if (columns < 5) return 0;
  WatchSpan span;
  span.wsid = CDBU::ColumnInt64(row, 0);
  span.started_at = CDBU::ColumnInt64(row, 1);
  span.last_seen_at = CDBU::ColumnInt64(row, 2);
  span.tick_s = static_cast<int32_t>(CDBU::ColumnInt64(row, 3));
  span.kind = static_cast<int32_t>(CDBU::ColumnInt64(row, 4));
  static_cast<std::vector<WatchSpan>*>(user)->push_back(span);
  return 0;
}

int LoadWatchSpans(CDBU* db, std::vector<WatchSpan>* spans, int64_t* since, int64_t from) {
  if (!db || !spans) return -1;
  spans->clear();
  if (since) *since = 0;
  std::string sql = kAllSpans;
  int64_t minStart = 0;
  if (from > 0) {
    int64_t current = 0;
    const bool ok = CDBU::SelectFirstInt64(db, "SELECT MAX(wsid) FROM nrvn_s_watch_span WHERE kind IN (0,1)", &current) >= 0 &&
                    CDBU::SelectFirstInt64(db, "SELECT MIN(started_at) FROM nrvn_s_watch_span", &minStart) >= 0;
    char text[220];
    const int n = snprintf(text, sizeof(text),
                           "SELECT wsid, started_at, last_seen_at, tick_s, kind FROM nrvn_s_watch_span WHERE "
                           "last_seen_at + tick_s >= %lld OR wsid = %lld ORDER BY started_at, wsid",
                           static_cast<long long>(from), static_cast<long long>(current));
    if (ok && n > 0 && static_cast<size_t>(n) < sizeof(text)) {
      sql = text;
    } else {
      from = 0;
    }
  }
  if (CDBU::SelectWithRetry(db, sql.c_str(), static_cast<int32_t>(sql.size()), ReadWatchSpanRow, spans, ResetSpans) <
      0) {
    spans->clear();
    return -1;
  }
  const int64_t candidate = from > 0 ? minStart : (spans->empty() ? 0 : spans->front().started_at);
  const int64_t durable = AppStateGetInt64(db, "watch_since_v1");
  if (since) *since = durable <= 0 || (candidate > 0 && candidate <= durable) ? candidate : durable;
  return static_cast<int>(spans->size());
}

int64_t LatestServiceSpanId(const std::vector<WatchSpan>& spans) {
  int64_t latest = 0;
  for (const WatchSpan& span : spans) {
    if ((span.kind == 0 || span.kind == 1) && span.wsid > latest) latest = span.wsid;
  }
  return latest;
}

int ObservedIntervals(CDBU* db, std::vector<ObservedInterval>* intervals, int64_t from, int64_t to, int64_t now,
                      int64_t* since) {
  if (!intervals) return -1;
  intervals->clear();
  std::vector<WatchSpan> spans;
  if (LoadWatchSpans(db, &spans, since, from) < 0) {
    if (since) *since = 0;
    return -1;
  }
  const int64_t current = LatestServiceSpanId(spans);
  for (const WatchSpan& span : spans) {
    const int64_t end = std::min(WatchSpanEnd(span, current > 0 && current == span.wsid, now), now);
    if (end > span.started_at && end >= from && span.started_at <= to) {
      intervals->push_back(ObservedInterval{span.started_at, end, span.kind});
    }
  }
  return static_cast<int>(intervals->size());
}
