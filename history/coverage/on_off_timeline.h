// On/off timelines from a state at a window's start and the transitions
// after it (the availability timelines use on for down): how long the state
// was on inside a window, and the on-intervals.
#pragma once

#include <cstdint>
#include <vector>

#include "history/coverage/time_interval.h"

struct OnOffTransition {
  int64_t time = 0;
  uint8_t state = 0;  // nonzero: on
};

// Seconds on in [from, to); transitions oldest first. One at or before from
// only sets the state; one exactly at to still closes an on-interval.
int64_t TimelineOnSeconds(int32_t initial, const std::vector<OnOffTransition>& transitions, int64_t from, int64_t to);
// The same sum; out (emptied first) receives the on-intervals. 0 without out.
int64_t TimelineOnIntervals(int32_t initial, const std::vector<OnOffTransition>& transitions, int64_t from, int64_t to,
                            TimeIntervalList* out);
