// The poll loop's pacing: slots on a fixed grid from the first cycle, a late
// cycle that does not shift later slots, the overrun count, a wall clock set
// back re-basing the grid, a step forward reported as clock step, drift
// accumulated to whole seconds, and a tick of 0 that runs no cycle.
#include <gtest/gtest.h>

#include <cstdint>
#include <vector>

#include "poll/engine/cycle/poll_loop_pacer.h"

namespace {

constexpr int64_t kT0 = 1700000000;
constexpr int64_t kSecondNs = 1000000000;

// A loop driven by two clocks of the test's own.
struct Driver {
  PollLoopPacer pacer;
  int64_t wall = kT0;
  int64_t steadyNs = 5 * kSecondNs;
  std::vector<PollLoopStep> cycles;
  int latePasses = 0;

  void Begin(int32_t tick, int64_t cycleSeconds = 0) {
    const PollLoopStep s = pacer.Begin(wall, steadyNs, tick);
    if (s.run_cycle) RunCycle(s, tick, cycleSeconds);
  }
  // One pass after a one-second sleep of both clocks (plus a wall jump).
  void Pass(int32_t tick, int64_t wallJump = 0, int64_t cycleSeconds = 0, int64_t driftMs = 0) {
    wall += 1 + wallJump;
    steadyNs += kSecondNs - driftMs * 1000000;
    const PollLoopStep s = pacer.Pass(wall, steadyNs, tick);
    if (s.run_cycle) RunCycle(s, tick, cycleSeconds);
    if (s.late_pass) ++latePasses;
  }
  void RunCycle(const PollLoopStep& s, int32_t tick, int64_t seconds) {
    cycles.push_back(s);
    wall += seconds;
    steadyNs += seconds * kSecondNs;
    pacer.CycleEnded(s.slot, wall, tick);
  }
  // Both clocks move on without a pass.
  void Jump(int64_t seconds) {
    wall += seconds;
    steadyNs += seconds * kSecondNs;
  }
  void PassUntil(int64_t until, int32_t tick) {
    while (wall < until) Pass(tick);
  }
};

TEST(PollLoopPacer, CyclesFollowTheGridAndALateCycleDoesNotShiftTheNextSlots) {
  Driver d;
  d.Begin(30);
  d.PassUntil(kT0 + 60, 30);
  ASSERT_EQ(3u, d.cycles.size());
  for (size_t i = 0; i < 3; ++i) {
    EXPECT_EQ(kT0 + 30 * static_cast<int64_t>(i), d.cycles[i].slot);
    EXPECT_EQ(kT0 + 30 * static_cast<int64_t>(i), d.cycles[i].previous_slot);
  }
}

TEST(PollLoopPacer, ACycleOf45SecondsMakesTheNextSlotRunLateWithoutShiftingTheGrid) {
  Driver d;
  d.Begin(30, 45);  // runs until t0+45
  d.Pass(30);       // t0+46: the slot t0+30 runs now
  ASSERT_EQ(2u, d.cycles.size());
  EXPECT_EQ(kT0 + 46, d.cycles[1].slot);
  EXPECT_EQ(kT0 + 30, d.cycles[1].previous_slot);
  EXPECT_EQ(kT0 + 60, d.pacer.NextSlot()) << "not t0+75";
  d.PassUntil(kT0 + 60, 30);
  ASSERT_EQ(3u, d.cycles.size());
  EXPECT_EQ(kT0 + 60, d.cycles[2].previous_slot);
}

TEST(PollLoopPacer, ACycleLongerThanATickRaisesTheOverrunCountForEveryLaterCycle) {
  Driver d;
  d.Begin(30);
  d.PassUntil(kT0 + 30, 30);   // the cycle of t0+30 ...
  d.cycles.clear();
  d.PassUntil(kT0 + 60, 30);
  ASSERT_EQ(1u, d.cycles.size());
  EXPECT_EQ(0, d.cycles[0].late_count);
  d.cycles.clear();
  d.Jump(kT0 + 89 - d.wall);
  d.Pass(30, 0, 31);  // t0+90 runs 31 s, past t0+120
  EXPECT_EQ(1, d.pacer.LateCount());
  d.PassUntil(kT0 + 150, 30);
  ASSERT_GE(d.cycles.size(), 2u);
  EXPECT_EQ(0, d.cycles[0].late_count);
  for (size_t i = 1; i < d.cycles.size(); ++i) EXPECT_EQ(1, d.cycles[i].late_count) << i;
}

TEST(PollLoopPacer, TheFirstCycleRunningIntoTheNextSlotCountsAsLate) {
  Driver d;
  d.Begin(30, 35);
  EXPECT_EQ(1, d.pacer.LateCount());
}

TEST(PollLoopPacer, AWallClockSetBackRunsACycleAtOnceAndRebasesTheGrid) {
  Driver d;
  d.Begin(30);
  d.PassUntil(kT0 + 10, 30);
  d.cycles.clear();
  d.Pass(30, -3600);  // the wall clock went back one hour
  ASSERT_EQ(1u, d.cycles.size());
  EXPECT_EQ(d.wall, d.cycles[0].slot);
  EXPECT_EQ(d.wall, d.cycles[0].previous_slot);
  EXPECT_EQ(-3600, d.cycles[0].clock_step);
  EXPECT_EQ(d.wall + 30, d.pacer.NextSlot());
}

TEST(PollLoopPacer, AWallClockSetForwardReportsTheStepOnceAndRunsOneCycleForTheSkippedSlots) {
  Driver d;
  d.Begin(30);
  d.PassUntil(kT0 + 10, 30);
  d.cycles.clear();
  d.Pass(30, 90);  // t0+101: slots t0+30 .. t0+90 are gone
  ASSERT_EQ(1u, d.cycles.size());
  EXPECT_EQ(90, d.cycles[0].clock_step);
  EXPECT_EQ(kT0 + 30, d.cycles[0].previous_slot);
  EXPECT_EQ(kT0 + 120, d.pacer.NextSlot());
  d.PassUntil(kT0 + 120, 30);
  ASSERT_EQ(2u, d.cycles.size());
  EXPECT_EQ(0, d.cycles[1].clock_step) << "the step is reported once";
}

TEST(PollLoopPacer, DriftBelowASecondAccumulatesUntilItMakesAWholeSecond) {
  Driver d;
  d.Begin(30);
  // The wall clock runs 40 ms a second fast against the steady clock: 1.2 s
  // have gathered by the slot t0+30.
  while (d.wall < kT0 + 30) d.Pass(30, 0, 0, 40);
  ASSERT_EQ(2u, d.cycles.size());
  EXPECT_EQ(1, d.cycles[1].clock_step);
  while (d.wall < kT0 + 60) d.Pass(30, 0, 0, 40);
  ASSERT_EQ(3u, d.cycles.size());
  EXPECT_EQ(1, d.cycles[2].clock_step) << "0.2 s carried over, 1.2 s more gathered";
}

TEST(PollLoopPacer, WithTickZeroNoCycleRunsButLateResultPassesDo) {
  Driver d;
  d.Begin(0);
  for (int i = 0; i < 100; ++i) d.Pass(0);
  EXPECT_TRUE(d.cycles.empty());
  EXPECT_EQ(100, d.latePasses);
  d.Pass(30);  // a tick appears: the grid starts now
  ASSERT_EQ(1u, d.cycles.size());
  EXPECT_EQ(d.wall, d.cycles[0].previous_slot);
}

}  // namespace
