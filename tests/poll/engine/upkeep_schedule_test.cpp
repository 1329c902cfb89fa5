// The upkeep loop's timing: the first sweep at the first pass, the next one
// an interval after the previous one ended, at once after the clock went
// back; the 60-s checks; the hourly purge.
#include <gtest/gtest.h>

#include "poll/engine/upkeep/upkeep_schedule.h"

namespace {

constexpr int64_t kT0 = 1700000000;

TEST(UpkeepSchedule, TheNextSweepStartsAnIntervalAfterTheLastOneEnded) {
  UpkeepSchedule s;
  EXPECT_TRUE(s.SweepDue(kT0, 300)) << "the first pass";
  s.SweepPassed(kT0 + 200, 300);  // the sweep took 200 s
  EXPECT_FALSE(s.SweepDue(kT0 + 300, 300)) << "not 100 s after it ended";
  EXPECT_FALSE(s.SweepDue(kT0 + 499, 300));
  EXPECT_TRUE(s.SweepDue(kT0 + 500, 300));
}

TEST(UpkeepSchedule, AClockSetBackByADayMakesTheSweepDueAtOnce) {
  UpkeepSchedule s;
  s.SweepPassed(kT0, 300);
  EXPECT_TRUE(s.SweepDue(kT0 - 86400, 300));
  EXPECT_EQ(kT0 - 86400, s.nextSweep);
}

TEST(UpkeepSchedule, SixtySecondChecksRunAtTheFirstPassThenEveryMinuteAndAfterAClockStepBack) {
  int64_t last = 0;
  EXPECT_TRUE(UpkeepSchedule::EverySixtySeconds(&last, kT0));
  EXPECT_FALSE(UpkeepSchedule::EverySixtySeconds(&last, kT0 + 59));
  EXPECT_TRUE(UpkeepSchedule::EverySixtySeconds(&last, kT0 + 60));
  EXPECT_TRUE(UpkeepSchedule::EverySixtySeconds(&last, kT0 - 86400)) << "the last check lies in the future";
  EXPECT_FALSE(UpkeepSchedule::EverySixtySeconds(&last, kT0 - 86400 + 30));
}

TEST(UpkeepSchedule, ThePurgeRunsAtOnceThenHourly) {
  EXPECT_TRUE(PurgeDue(0, kT0));
  EXPECT_FALSE(PurgeDue(kT0, kT0 + 3599));
  EXPECT_TRUE(PurgeDue(kT0, kT0 + 3600));
  EXPECT_TRUE(PurgeDue(kT0, kT0 - 10));
}

}  // namespace
