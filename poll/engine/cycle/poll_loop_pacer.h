// The pacing rule of the poll loop as a small state machine: given the wall
// time and the steady time of each one-second pass and the current tick, it
// says whether a cycle is due (with the slot it serves, the overrun count
// and the clock step since the last cycle) or only a late-result pass. Slots
// lie on a fixed grid from the first cycle; a late cycle does not shift the
// later slots; a wall clock set back re-bases the grid. Pure: the loop
// thread feeds it real clocks, tests feed it their own.
#pragma once

#include <cstdint>

struct PollLoopStep {
  bool run_cycle = false;   // run a cycle with the fields below
  bool late_pass = false;   // run the late-result pass
  int64_t slot = 0;         // the cycle's slot: the wall time now
  int64_t previous_slot = 0;  // the grid slot it serves
  int32_t late_count = 0;
  int64_t clock_step = 0;   // whole seconds the wall clock moved against the steady clock
};

class PollLoopPacer {
 public:
  // The loop's start: a cycle at once when the tick is set.
  PollLoopStep Begin(int64_t now, int64_t steadyNs, int32_t tick);
  // One pass after the one-second sleep.
  PollLoopStep Pass(int64_t now, int64_t steadyNs, int32_t tick);
  // After a cycle that started at startedAt ended at wall time endedAt.
  void CycleEnded(int64_t startedAt, int64_t endedAt, int32_t tick);

  int32_t LateCount() const { return late_; }
  int64_t NextSlot() const { return next_; }

 private:
  PollLoopStep Cycle(int64_t now, int64_t slotArgument);

  bool gridSet_ = false;
  bool first_ = false;
  int64_t base_ = 0;
  int64_t next_ = 0;
  int64_t lastStart_ = 0;
  int32_t late_ = 0;
  int64_t previousWall_ = 0;
  int64_t previousSteady_ = 0;
  int64_t accumulatorMs_ = 0;
};
