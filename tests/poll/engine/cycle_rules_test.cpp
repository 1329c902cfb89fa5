// The small rules of a poll cycle: the records' first values, the device of
// a pool key, the disk guard's transitions, the late-row threshold, the
// 600-s limit of repeating lines, the overrun state and its back-within
// line, the unaccounted part of a late start, and the summary suffix.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "poll/engine/cycle/cycle_rules.h"
#include "poll/engine/poll_cycle_records.h"

namespace {

TEST(PollCycleRecords, FreshRecordsHoldTheirFirstValues) {
  const PollCycleStats s;
  EXPECT_EQ(1, s.worker_threads);
  EXPECT_EQ(0, s.due + s.ok + s.err + s.samples + s.device_records + s.held + s.due_query_failed);
  EXPECT_EQ(0, s.slot);
  const LateRow row;
  EXPECT_EQ(-1, row.own);
  EXPECT_TRUE(row.code.empty());
  const DuePassOptions o;
  EXPECT_EQ(1, o.pollworkers);
  EXPECT_EQ(1, o.routing_value);
  EXPECT_EQ(nullptr, o.pool);
}

TEST(PollCycleRecords, PoolKeysCarryTheDeviceInTheirUpperBits) {
  EXPECT_EQ(0, PoolKeyDevice(0));
  EXPECT_EQ(0, PoolKeyDevice(-65536 * 5));
  EXPECT_EQ(42, PoolKeyDevice(65536LL * 42 + 7));
  EXPECT_EQ(0, PoolKeyDevice(65535));
}

TEST(DiskGuard, TransitionsFollowTheVolumeFigure) {
  const struct {
    int32_t state, percent;
    int32_t next, kind, paused;
    const char* line;
  } cases[] = {
      {0, 84, 0, 0, -1, ""},
      {0, 85, 1, 1, -1, "[disk] 85% full: warning raised\n"},
      {0, 96, 2, 2, 1, "[disk] 96% full: history writes PAUSED (polling/alerting continue)\n"},
      {1, 94, 1, 0, -1, ""},
      {1, 80, 1, 0, -1, ""},
      {1, 95, 2, 2, 1, "[disk] 95% full: history writes PAUSED (polling/alerting continue)\n"},
      {1, 79, 0, 4, 0, "[disk] 79% full: all clear\n"},
      {2, 99, 2, 0, -1, ""},
      {2, 90, 2, 0, -1, ""},
      {2, 85, 1, 3, 0, "[disk] 85% full: history writes resumed\n"},
      {2, 79, 0, 4, 0, "[disk] 79% full: all clear\n"},
      {0, -1, 0, 0, -1, ""},
      {2, -1, 2, 0, -1, ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE("state " + std::to_string(c.state) + " at " + std::to_string(c.percent) + "%");
    const DiskGuardStep s = NextDiskGuardState(c.state, c.percent);
    EXPECT_EQ(c.next, s.state);
    EXPECT_EQ(c.kind, s.kind);
    EXPECT_EQ(c.paused, s.paused);
    EXPECT_EQ(c.line, s.line);
  }
}

TEST(CycleRules, LateRowThresholdIsTheLargerOfThreeAndATenthOfTheDue) {
  EXPECT_EQ(3, LateRowThreshold(0));
  EXPECT_EQ(3, LateRowThreshold(25));
  EXPECT_EQ(3, LateRowThreshold(35));
  EXPECT_EQ(12, LateRowThreshold(120));
  EXPECT_EQ(20, LateRowThreshold(200));
}

TEST(CycleRules, RepeatingLinesWaitSixHundredSecondsUnlessTheClockWentBack) {
  EXPECT_FALSE(CycleLineHeldBack(0, 1000));
  EXPECT_TRUE(CycleLineHeldBack(1000, 1000));
  EXPECT_TRUE(CycleLineHeldBack(1000, 1599));
  EXPECT_FALSE(CycleLineHeldBack(1000, 1600));
  EXPECT_FALSE(CycleLineHeldBack(1000, 999)) << "a slot before the last line";
}

TEST(CycleRules, AnOverrunIsLoggedOncePerTenMinutesAndClearsAfterThreeCyclesWithinTheTick) {
  OverrunWatch w;
  EXPECT_EQ(OverrunWatch::kOverrunLine, w.Step(31000, 30, 1000));
  EXPECT_EQ(OverrunWatch::kNone, w.Step(12000, 30, 1030));
  EXPECT_EQ(OverrunWatch::kNone, w.Step(30000, 30, 1060)) << "a second overrun within 600 s writes nothing";
  EXPECT_TRUE(w.overrun);
  EXPECT_EQ(OverrunWatch::kNone, w.Step(1000, 30, 1090));
  EXPECT_EQ(OverrunWatch::kNone, w.Step(1000, 30, 1120));
  EXPECT_EQ(OverrunWatch::kBackWithinLine, w.Step(1000, 30, 1150));
  EXPECT_FALSE(w.overrun);
  EXPECT_EQ(OverrunWatch::kNone, w.Step(1000, 30, 1180));
  EXPECT_EQ(OverrunWatch::kOverrunLine, w.Step(40000, 30, 1600)) << "600 s after the last overrun line";
}

TEST(CycleRules, AStartLateAfterAClockStepLeavesTheRestUnaccounted) {
  int64_t past = -1;
  EXPECT_EQ(5, UnaccountedLateSeconds(45, 0, 1000, 40, &past));
  EXPECT_EQ(0, past);
  // The previous cycle ran 3 s past the slot: those are accounted for.
  EXPECT_EQ(2, UnaccountedLateSeconds(45, 1003, 1000, 40, &past));
  EXPECT_EQ(3, past);
  EXPECT_EQ(0, UnaccountedLateSeconds(30, 1000, 1000, 60, &past)) << "never below 0";
}

TEST(CycleRules, SummarySuffixNamesOnlyWhatHappened) {
  PollCycleStats s;
  EXPECT_EQ("", PollSummarySuffix(s, 0, 0, 0, 3, 16, 16));
  s.pending = 2;
  s.waiting = 3;
  s.behind_slower = 1;
  s.late_results = 4;
  s.took_longer = 5;
  s.remote = 1;
  EXPECT_EQ(", 2 pending (still collecting), 3 waiting on an earlier collection (1 behind a slower sensor of the "
            "same method), 4 late result(s) recorded (3 ok, 1 err), 5 took longer than their interval (1 on remote "
            "probes): the fleet needs more pollworkers (now 16, 18 threads running) or longer intervals",
            PollSummarySuffix(s, 3, 1, 4, 3, 16, 18));
  EXPECT_EQ(", 2 pending (still collecting), 3 waiting on an earlier collection (1 behind a slower sensor of the "
            "same method), 4 late result(s) recorded (3 ok, 1 err), 5 took longer than their interval (1 on remote "
            "probes)",
            PollSummarySuffix(s, 3, 1, 3, 3, 16, 16))
      << "late rows at the threshold say nothing of the fleet";
}

}  // namespace
