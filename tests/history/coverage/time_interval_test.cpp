// Interval list operations and on/off timelines, as tables of the cases a
// coverage figure depends on.
#include "history/coverage/time_interval.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "history/coverage/on_off_timeline.h"

namespace {

std::string Text(const TimeIntervalList& list) {
  std::string out;
  for (const TimeInterval& i : list) out += "[" + std::to_string(i.from) + "," + std::to_string(i.to) + ")";
  return out;
}

struct NormalizeCase {
  TimeIntervalList in;
  std::string want;
};

TEST(TimeIntervalTest, NormalizeSortsDropsEmptyAndMergesTouching) {
  const std::vector<NormalizeCase> cases = {
      {{{10, 20}, {20, 30}, {25, 26}, {40, 40}}, "[10,30)"},
      {{{40, 50}, {10, 20}, {5, 12}}, "[5,20)[40,50)"},
      {{{10, 20}, {21, 30}}, "[10,20)[21,30)"},
      {{{10, 5}}, ""},
      {{{10, 11}}, "[10,11)"},
      {{}, ""},
      {{{30, 30}, {20, 10}}, ""},
      {{{-20, -10}, {-10, 0}}, "[-20,0)"},
      {{{1, 100}, {2, 3}, {50, 60}}, "[1,100)"},
  };
  for (const NormalizeCase& c : cases) {
    TimeIntervalList list = c.in;
    NormalizeIntervals(&list);
    EXPECT_EQ(Text(list), c.want) << Text(c.in);
  }
}

struct SubtractCase {
  TimeIntervalList in;
  int64_t from, to;
  std::string want;
};

TEST(TimeIntervalTest, SubtractRemovesOnlyStrictOverlaps) {
  const std::vector<SubtractCase> cases = {
      {{{10, 20}, {30, 40}}, 20, 30, "[10,20)[30,40)"},
      {{{10, 40}}, 20, 30, "[10,20)[30,40)"},
      {{{10, 40}}, 10, 40, ""},
      {{{10, 40}}, 0, 25, "[25,40)"},
      {{{10, 40}}, 25, 100, "[10,25)"},
      {{{10, 40}}, 30, 20, "[10,40)"},
      {{{10, 20}, {25, 35}, {40, 50}}, 15, 45, "[10,15)[45,50)"},
  };
  for (const SubtractCase& c : cases) {
    TimeIntervalList list = c.in;
    SubtractInterval(&list, c.from, c.to);
    EXPECT_EQ(Text(list), c.want) << Text(c.in) << " - [" << c.from << "," << c.to << ")";
  }
}

struct ClipCase {
  TimeInterval window;
  std::string clipped;
  int64_t overlap;
};

TEST(TimeIntervalTest, ClipAndOverlapAgreeOnEveryWindow) {
  const TimeIntervalList list = {{10, 20}, {30, 40}, {50, 60}};
  const std::vector<ClipCase> cases = {
      {{0, 100}, "[10,20)[30,40)[50,60)", 30},
      {{15, 35}, "[15,20)[30,35)", 10},
      {{20, 30}, "", 0},
      {{40, 50}, "", 0},
      {{39, 51}, "[39,40)[50,51)", 2},
      {{60, 70}, "", 0},
      {{35, 35}, "", 0},
      {{35, 30}, "", 0},
      {{0, 10}, "", 0},
      {{12, 13}, "[12,13)", 1},
  };
  for (const ClipCase& c : cases) {
    TimeIntervalList out = {{1, 2}};
    ClipIntervals(c.window, list, &out);
    EXPECT_EQ(Text(out), "[1,2)" + c.clipped) << c.window.from << "," << c.window.to;
    EXPECT_EQ(IntervalOverlapSeconds(c.window, list), c.overlap) << c.window.from << "," << c.window.to;
  }
  EXPECT_EQ(TotalIntervalSeconds(list), 30);
  EXPECT_EQ(TotalIntervalSeconds({}), 0);
}

struct TimelineCase {
  const char* name;
  int32_t initial;
  std::vector<OnOffTransition> transitions;
  int64_t seconds;
  std::string intervals;
};

TEST(OnOffTimelineTest, TransitionsAtTheWindowEdgesAndOutside) {
  // window [100, 200)
  const std::vector<TimelineCase> cases = {
      {"no transitions, off", 0, {}, 0, ""},
      {"no transitions, on", 1, {}, 100, "[100,200)"},
      {"unknown initial state counts as off", -1, {}, 0, ""},
      {"at from only sets the state", 0, {{100, 1}}, 100, "[100,200)"},
      {"before from only sets the state", 1, {{50, 0}}, 0, ""},
      {"at to still closes the interval", 1, {{200, 0}}, 100, "[100,200)"},
      {"at to turning on adds nothing", 0, {{200, 1}}, 0, ""},
      {"after to is not walked", 0, {{150, 1}, {250, 0}}, 50, "[150,200)"},
      {"down and up inside", 0, {{120, 1}, {130, 0}, {170, 1}, {180, 0}}, 20, "[120,130)[170,180)"},
      {"repeated on keeps one run", 0, {{120, 1}, {140, 1}, {160, 0}}, 40, "[120,160)"},
      {"run from before from starts at from", 1, {{90, 1}, {150, 0}}, 50, "[100,150)"},
  };
  for (const TimelineCase& c : cases) {
    EXPECT_EQ(TimelineOnSeconds(c.initial, c.transitions, 100, 200), c.seconds) << c.name;
    TimeIntervalList out = {{1, 2}};
    EXPECT_EQ(TimelineOnIntervals(c.initial, c.transitions, 100, 200, &out), c.seconds) << c.name;
    EXPECT_EQ(Text(out), c.intervals) << c.name;
  }
  EXPECT_EQ(TimelineOnSeconds(1, {}, 200, 200), 0);
  EXPECT_EQ(TimelineOnIntervals(1, {}, 100, 200, nullptr), 0);
}

}  // namespace
