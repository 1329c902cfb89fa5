// The poll loop's slot grid, overrun count and clock-step measure.
#include "poll/engine/cycle/poll_loop_pacer.h"

PollLoopStep PollLoopPacer::Begin(int64_t now, int64_t steadyNs, int32_t tick) {
  previousWall_ = now;
  previousSteady_ = steadyNs;
  late_ = 0;
  accumulatorMs_ = 0;
  gridSet_ = false;
  PollLoopStep step;
  if (tick <= 0) return step;
  gridSet_ = true;
  first_ = true;
  base_ = lastStart_ = now;
  next_ = now + tick;
  step.run_cycle = true;
  step.slot = step.previous_slot = now;
  return step;
}

PollLoopStep PollLoopPacer::Pass(int64_t now, int64_t steadyNs, int32_t tick) {
  accumulatorMs_ += (now - previousWall_) * 1000 - (steadyNs - previousSteady_) / 1000000;
  previousWall_ = now;
  previousSteady_ = steadyNs;
  PollLoopStep step;
  if (tick <= 0) {
    step.late_pass = true;
    return step;
  }
  if (!gridSet_ || now < lastStart_) {
    gridSet_ = true;
    base_ = lastStart_ = now;
    next_ = now + tick;
    return Cycle(now, now);
  }
  if (now < next_) {
    step.late_pass = true;
    return step;
  }
  const int64_t slotArgument = next_;
  lastStart_ = now;
  next_ = base_ + tick * ((now - base_) / tick + 1);
  return Cycle(now, slotArgument);
}

PollLoopStep PollLoopPacer::Cycle(int64_t now, int64_t slotArgument) {
  PollLoopStep step;
  step.run_cycle = true;
  step.clock_step = (accumulatorMs_ >= -999 && accumulatorMs_ <= 999) ? 0 : accumulatorMs_ / 1000;
  accumulatorMs_ -= step.clock_step * 1000;
  step.slot = now;
  step.previous_slot = slotArgument;
  step.late_count = late_;
  return step;
}

void PollLoopPacer::CycleEnded(int64_t startedAt, int64_t endedAt, int32_t tick) {
  if (first_) {
    // The start-up cycle: late as soon as it ran into the next slot.
    first_ = false;
    if (endedAt >= next_) late_ = 1;
    return;
  }
  if (gridSet_ && endedAt >= next_ && endedAt - startedAt >= tick) ++late_;
}
