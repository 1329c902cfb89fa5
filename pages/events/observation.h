// What the service itself was watching: the run history seen as the
// stretches in which it was running and seeing, and those in which it ran
// network-blind; the unobserved seconds of a window, its gaps, and the
// duration, clock and day texts of the events texts (local time).
// Not the run-history beat (history/).
#pragma once

#include "pages/sensors/view/sensor_texts.h"

#include <cstdint>
#include <string>
#include <vector>

#include "history/coverage/time_interval.h"

class CDBU;

struct TimelineGap {
  int64_t start = 0;
  int64_t end = 0;
  bool blind = false;
};

struct Observation {
  int64_t historyStart = 0;
  TimeIntervalList seeing;
  TimeIntervalList blind;
  int64_t historyFloor = 0;
  // Seconds of [from, to) not seen since the history can be checked; the
  // network-blind part into blindOut (may be null).
  int64_t UnobservedSeconds(int64_t from, int64_t to, int64_t* blindOut = nullptr) const;
};

// 0, or -1 without a database or when the run history cannot be read (out
// then stays empty).
int LoadObservation(CDBU* db, Observation* out, int64_t now);
// The unobserved stretches of [from, now), oldest first; blind when at
// least half of a stretch was network-blind.
std::vector<TimelineGap> ObservationGaps(const Observation& observation, int64_t from, int64_t now);
// a minus the normalised list b.
TimeIntervalList SubtractIntervalLists(const TimeIntervalList& a, const TimeIntervalList& b);
// Sum of each member's overlap with [from, to).
int64_t OverlapSeconds(const TimeIntervalList& list, int64_t from, int64_t to);
// the one duration text of every page (FormatDuration): "55 s", "2 m", "1 h 30 m", "2 d 3 h".
std::string DurationText(int64_t seconds);
std::string ClockTimeText(int64_t t);    // %H:%M:%S
std::string ClockMinuteText(int64_t t);  // %H:%M
std::string ClockDayText(int64_t t);     // %H:%M %d %b
// LocalMidnight is the sensor texts' one (pages/sensors/view/sensor_texts.h).
// "%d %b %Y", after "Today — " or "Yesterday — " (both local midnights).
std::string DayHeadingText(int64_t day, int64_t today);
