// When the upkeep and purge loops do their work: the sweep an interval after
// the previous one ended (at once when the clock stepped back past it), the
// interface scan and flow-silence checks every 60 s, the purge every hour.
// Pure: the loops feed it the wall time.
#pragma once

#include <cstdint>

struct UpkeepSchedule {
  int64_t nextSweep = 0;  // 0: at the first pass
  int64_t lastIfScan = 0;
  int64_t lastFlowCheck = 0;

  // The sweep is due; a next sweep more than one interval ahead (the clock
  // stepped back) is moved to now first.
  bool SweepDue(int64_t now, int64_t interval);
  // After the sweep pass: the next one interval after end (the sweep's end,
  // or now when no sweep ran).
  void SweepPassed(int64_t end, int64_t interval) { nextSweep = end + interval; }
  // The 60-s checks: due when 60 s have passed (a last time in the future
  // counts as 60 s ago); the time is taken when due.
  static bool EverySixtySeconds(int64_t* last, int64_t now);
};

// The purge runs at the first pass and then once an hour (again at once
// after the clock stepped back).
bool PurgeDue(int64_t lastPurge, int64_t now);
