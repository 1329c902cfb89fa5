// The chart's numeric helpers and searches: gap threshold, step rounding,
// poll counting, the missed-polls text and the expected slots of a piece.
#include "reports/helpers/charts/poll_slots.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "reports/helpers/charts/sorted_times.h"

namespace {

TEST(ChartNumbersTest, GapThresholdAndClampedSums) {
  EXPECT_DOUBLE_EQ(ChartGapThreshold(0, 0), 45.0);
  EXPECT_DOUBLE_EQ(ChartGapThreshold(60, 300), 450.0);
  EXPECT_DOUBLE_EQ(ChartGapThreshold(-5, 10), 45.0);
  EXPECT_DOUBLE_EQ(ChartGapThreshold(120, 10), 180.0);
  EXPECT_EQ(AddClamped(100, 50, 120), 120);
  EXPECT_EQ(AddClamped(100, 50, 200), 150);
  EXPECT_EQ(AddClamped(100, -5, 200), 100);
  EXPECT_EQ(AddClamped(100, 50, 90), 100);  // never below the base
}

TEST(ChartNumbersTest, RoundUpToStepToleratesTwoSecondsOver) {
  struct Case {
    int32_t step;
    int64_t t, want;
  };
  const std::vector<Case> cases = {{300, 0, 0},   {300, 1, 300},  {300, 2, 300},   {300, 302, 300}, {300, 303, 600},
                                   {60, 59, 60},  {60, 60, 60},   {60, 61, 60},    {60, 62, 60},    {60, 63, 120},
                                   {0, 50, 50},   {-60, 50, 50},  {60, -5, -5},    {1, 7, 5},       {60, 3, 60}};
  for (const Case& c : cases) EXPECT_EQ(RoundUpToStep(c.step, c.t), c.want) << c.step << " " << c.t;
}

TEST(ChartNumbersTest, CountDistinctPollsCountsOneReadingPerPoll) {
  int64_t last = -1;
  EXPECT_EQ(CountDistinctPolls({0, 45, 50, 90}, 60, &last), 2);
  EXPECT_EQ(last, 50);
  // below 40 s the slack is a quarter: spacing 15
  EXPECT_EQ(CountDistinctPolls({0, 14, 15, 29, 30}, 20, &last), 3);
  EXPECT_EQ(last, 30);
  EXPECT_EQ(CountDistinctPolls({}, 60, &last), 0);
  EXPECT_EQ(last, 0);
  // the spacing is at least one second
  EXPECT_EQ(CountDistinctPolls({5, 5, 6}, 1, &last), 2);
  EXPECT_EQ(last, 6);
  EXPECT_EQ(CountDistinctPolls({100}, 0), 1);
}

TEST(ChartNumbersTest, MissedPollsTextNamesTheIntervalInHoursMinutesOrSeconds) {
  struct Case {
    int32_t n;
    int64_t interval, limit;
    const char* want;
  };
  const std::vector<Case> cases = {
      {3, 300, 1000, "3 polls could not be made, 3 \u00d7 5 min"},
      {3, 300, 800, "3 polls could not be made"},
      {3, 300, -1, "3 polls could not be made, 3 \u00d7 5 min"},
      {1, 90, 600, "1 poll could not be made, 1 \u00d7 90 s"},
      {2, 7200, -1, "2 polls could not be made, 2 \u00d7 2 h"},
      {2, 3600, -1, "2 polls could not be made, 2 \u00d7 1 h"},
      {2, 120, -1, "2 polls could not be made, 2 \u00d7 2 min"},
      {2, 150, -1, "2 polls could not be made, 2 \u00d7 150 s"},
      {2, 60, -1, "2 polls could not be made, 2 \u00d7 60 s"},
      {2, -30, 10, "2 polls could not be made, 2 \u00d7 -30 s"},
      {0, 60, -1, ""},
      {-2, 60, -1, ""},
  };
  for (const Case& c : cases) EXPECT_EQ(MissedPollsText(c.n, c.interval, c.limit), c.want) << c.n << " " << c.interval;
  // the sign is U+00D7 in UTF-8, with a blank on each side
  EXPECT_NE(MissedPollsText(1, 60, -1).find(" \xc3\x97 "), std::string::npos);
}

TEST(ChartNumbersTest, ExpectedPollSlotsOnTheSourceGrid) {
  ChartSegment source;
  source.from = 1000;
  source.to = 1600;
  source.slots = 10;
  struct Case {
    int64_t pieceFrom, slack, end;
    bool inclusive;
    int64_t lastSlot;  // of the source
    int32_t slots;
    int64_t pieceLast;
  };
  const std::vector<Case> cases = {
      {1000, 30, 1300, false, 0, 5, 1240},   // 1000 .. 1240
      {1000, 30, 1300, true, 0, 6, 1300},    // the end slot included
      {1100, 30, 1300, false, 0, 3, 1240},   // the first grid point >= 1070 is 1120
      {1090, 0, 1300, false, 0, 3, 1240},    // the first grid point >= 1090 is 1120
      {1060, 0, 1300, false, 0, 4, 1240},    // a grid point at the piece start counts
      {1100, 30, 1300, true, 1180, 2, 1180}, // cut at the source's last slot
      {1300, 30, 1300, true, 1180, 0, 0},    // that last slot is before the first
      {1300, 30, 1200, false, 0, 0, 0},      // the first slot is past the end
  };
  for (size_t i = 0; i < cases.size(); ++i) {
    const Case& c = cases[i];
    source.last_slot = c.lastSlot;
    ChartSegment piece;
    piece.from = c.pieceFrom;
    piece.slots = 99;
    piece.last_slot = 99;
    ExpectedPollSlots(source, &piece, 60, c.slack, c.end, c.inclusive);
    EXPECT_EQ(piece.slots, c.slots) << "case " << i;
    EXPECT_EQ(piece.last_slot, c.pieceLast) << "case " << i;
  }
  source.slots = 0;
  ChartSegment piece;
  piece.from = 1000;
  ExpectedPollSlots(source, &piece, 60, 0, 1300, true);
  EXPECT_EQ(piece.slots, 0);
}

TEST(SortedTimesTest, SearchesAtTheEdges) {
  const std::vector<int64_t> times = {10, 20, 30, 40};
  EXPECT_TRUE(ContainsTime(times, 20));
  EXPECT_FALSE(ContainsTime(times, 25));
  EXPECT_FALSE(ContainsTime({}, 25));
  EXPECT_EQ(MaxCountInWindow(20, 30, times, {5, 7, 9, 11}), 9);
  EXPECT_EQ(MaxCountInWindow(20, 20, times, {5, 7, 9, 11}), 7);
  EXPECT_EQ(MaxCountInWindow(21, 29, times, {5, 7, 9, 11}), 0);
  EXPECT_EQ(MaxCountInWindow(30, 40, times, {5, 7, 9}), 9);  // the value missing for 40 is skipped
  int64_t t = 0;
  EXPECT_TRUE(LastTimeBefore(times, 0, 30, &t));
  EXPECT_EQ(t, 20);
  EXPECT_TRUE(LastTimeBefore(times, 20, 30, &t));
  EXPECT_FALSE(LastTimeBefore(times, 21, 30, &t));
  EXPECT_FALSE(LastTimeBefore(times, 0, 10, &t));
  EXPECT_TRUE(LastTimeBefore(times, 0, 1000, &t));
  EXPECT_EQ(t, 40);
}

}  // namespace
