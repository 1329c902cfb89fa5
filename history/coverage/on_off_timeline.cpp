// Walking an on/off transition list over a window.
#include "history/coverage/on_off_timeline.h"

int64_t TimelineOnSeconds(int32_t initial, const std::vector<OnOffTransition>& transitions, int64_t from,
                          int64_t to) {
  if (to <= from) return 0;
  bool on = initial > 0;
  int64_t cursor = from;
  int64_t sum = 0;
  for (const OnOffTransition& t : transitions) {
    if (t.time <= from) {
      on = t.state != 0;
      continue;
    }
    if (t.time > to) break;
    if (on) sum += t.time - cursor;
    cursor = t.time;
    on = t.state != 0;
  }
  if (on) sum += to - cursor;
  return sum;
}

int64_t TimelineOnIntervals(int32_t initial, const std::vector<OnOffTransition>& transitions, int64_t from,
                            int64_t to, TimeIntervalList* out) {
  if (!out) return 0;
  out->clear();
  if (to <= from) return 0;
  bool on = initial > 0;
  int64_t cursor = from;
  int64_t runStart = from;
  int64_t sum = 0;
  for (const OnOffTransition& t : transitions) {
    const bool next = t.state != 0;
    if (t.time <= from) {
      on = next;
      continue;
    }
    if (t.time > to) break;
    if (on) sum += t.time - cursor;
    if (on && !next) out->push_back({runStart, t.time});
    if (!on && next) runStart = t.time;
    cursor = t.time;
    on = next;
  }
  if (on) {
    sum += to - cursor;
    if (to > runStart) out->push_back({runStart, to});
  }
  return sum;
}
