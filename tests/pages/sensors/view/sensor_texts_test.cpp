// The sensor page's words and chart steps as tables of cases.
#include "pages/sensors/view/sensor_texts.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <ctime>

#include "pages/sensors/view/sensor_view.h"
#include "poll/pass/judging/baseline_stats.h"

namespace {

TEST(SensorTextsTest, SustainText) {
  const struct {
    int64_t s;
    const char* want;
  } cases[] = {{-5, "immediately"}, {0, "immediately"}, {1, "1 s"},      {89, "89 s"},   {90, "2 m"},
               {149, "2 m"},        {150, "3 m"},     {5399, "90 m"},   {5400, "1 h 30 m"}, {7200, "2 h"},
               {7260, "2 h 01 m"},  {172799, "48 h"}, {172800, "2 d"}, {183600, "2 d 3 h"}, {259200, "3 d"}};
  for (const auto& c : cases) EXPECT_EQ(c.want, SustainText(c.s)) << c.s;
}

std::string StateWithBaselines(const std::vector<std::pair<int64_t, double>>& baselines) {
  std::string state;
  int i = 0;
  for (const auto& [count, m2] : baselines) {
    BaselineStats stats;
    stats.count = count;
    stats.mean = 10;
    stats.variance = m2;
    WriteBaselineStats(&state, "inst" + std::to_string(i++), stats);
  }
  return state;
}

TEST(SensorTextsTest, BaselineLearningText) {
  const struct {
    std::vector<std::pair<int64_t, double>> baselines;
    const char* want;
  } cases[] = {
      {{}, "learning: 0 of 8 polls"},
      {{{12, 4.0}, {5, 4.0}}, "learning: 5 of 8 polls"},
      {{{9, 0.0}, {9, 3.0}}, "judging"},
      {{{9, 0.0}, {8, 0.0}}, "the readings have not varied yet"},
      {{{7, 0.0}}, "learning: 7 of 8 polls"},
  };
  for (const auto& c : cases) EXPECT_EQ(c.want, BaselineLearningText(StateWithBaselines(c.baselines))) << c.want;
}

TEST(SensorTextsTest, BadgesCriticalFirst) {
  SensorView view;
  view.op = ">";
  view.warning = {true, 80, 0};
  view.critical = {true, 95, 0};
  EXPECT_EQ("CRITICAL", ValueBadge(view, 99));
  EXPECT_EQ("WARNING", ValueBadge(view, 85));
  EXPECT_EQ("OK", ValueBadge(view, 10));
  SensorView rows;
  rows.other_thresholds = {{"warning", ">=", 10, 0}, {"critical", ">=", 20, 0}};
  EXPECT_EQ("CRITICAL", ValueBadge(rows, 25));  // the warning row comes first, the critical one still wins
  EXPECT_EQ("WARNING", ValueBadge(rows, 10));
  EXPECT_EQ("OK", ValueBadge(rows, 9));
  SensorView unusual;
  unusual.crit_unusual = {true, 3, 0};
  EXPECT_EQ("OK", ValueBadge(unusual, 1e9));
  const struct {
    const char *word, *style, *cls;
  } words[] = {{"CRIT", "background:#b50909;color:#fff", "crit"},
               {"WARN", "background:#e5a000;color:#1b1b1b", "warn"},
               {"NO DATA", "background:#f0f0f0;color:#565c65", "nd"},
               {"OK", "background:#dcefdd;color:#1e5b22", "ok"},
               {"other", "background:#dcefdd;color:#1e5b22", "ok"}};
  for (const auto& w : words) {
    EXPECT_EQ(w.style, BadgeStyle(w.word));
    EXPECT_EQ(w.cls, BadgeClass(w.word));
  }
}

TEST(SensorTextsTest, ThresholdWords) {
  const struct {
    const char *op, *want;
  } cases[] = {{"!=", "not 5"}, {"==", "exactly 5"}, {">=", "at or above 5"}, {"<=", "at or below 5"}, {">", "> 5"},
               {"<", "< 5"}};
  for (const auto& c : cases) EXPECT_EQ(c.want, ThresholdConditionText({"warning", c.op, 5, 0}, "")) << c.op;
  EXPECT_EQ("Critical", SeverityTitle({"critical", ">", 0, 0}));
  EXPECT_EQ("Warning", SeverityTitle({"warning", ">", 0, 0}));
  EXPECT_EQ("info", SeverityTitle({"info", ">", 0, 0}));
  SensorView view;
  EXPECT_EQ("none", SeverityThresholdText(view, true));
  view.other_thresholds = {{"critical", "!=", 1, 0}};
  EXPECT_EQ("not 1", SeverityThresholdText(view, true));
  EXPECT_EQ("none", SeverityThresholdText(view, false));
}

TEST(SensorTextsTest, LegendOfTheHeadline) {
  const struct {
    int32_t polarity, lower;
    bool own;
    const char* want;
  } cases[] = {
      {1, 0, false, "the Total of the instances (dashed)"},
      {2, 1, true, "the worst instance at each reading, with how many were failing"},
      {0, 1, true, "the most severe instance at each reading (the lowest among equally severe)"},
      {0, 0, true, "the most severe instance at each reading (the highest among equally severe)"},
      {0, 1, false, "the lowest instance at each reading"},
      {0, 0, false, "the highest instance at each reading"},
  };
  for (const auto& c : cases) {
    SensorView view;
    view.polarity_kind = c.polarity;
    view.lower_is_bad = c.lower;
    view.instance_own_thresholds = {0, c.own ? 1 : 0};
    EXPECT_EQ(c.want, AggregateLegendText(view));
  }
}

TEST(SensorTextsTest, MarksNearAndOverrunLookups) {
  SensorView view;
  view.skip_times = {100, 200, 300};
  view.skip_names = {"", "slow-a", "slow-b"};
  std::string name;
  EXPECT_EQ(2, SkipMarksNear(view, &name, 190, 290, 10));
  EXPECT_EQ("slow-a", name);
  EXPECT_EQ(0, SkipMarksNear(view, nullptr, 120, 180, 10));
  view.overrun_times = {100, 200};
  view.overrun_seconds = {70, 90};
  view.overrun_own_s = {0, 20};
  view.overrun_by_names = {"", "big walk"};
  EXPECT_EQ(90, OverrunSecondsAt(200, view));
  EXPECT_EQ(0, OverrunSecondsAt(150, view));
  int32_t seconds = 0, own = 0;
  EXPECT_TRUE(WaitedOverrunAt(250, view, &seconds, &own, &name));
  EXPECT_EQ(90, seconds);
  EXPECT_EQ(20, own);
  EXPECT_EQ("big walk", name);
  EXPECT_FALSE(WaitedOverrunAt(150, view, &seconds, &own, &name));  // the newest mark has no own seconds
  EXPECT_FALSE(WaitedOverrunAt(50, view, &seconds, &own, &name));
  EXPECT_EQ("a slower sensor of the same method on this device", SlowerSensorText(""));
  EXPECT_EQ("x, a slower sensor of the same method on this device", SlowerSensorText("x"));
  view.instances = {"eth0"};
  view.chosen_instance = {0, -1};
  EXPECT_EQ("no reading (eth0)", NoReadingForColumn(view, 0));
  EXPECT_EQ("no reading (?)", NoReadingForColumn(view, 1));
  EXPECT_EQ("no reading (?)", NoReadingForColumn(view, 7));
  view.instance_error_times = {{10, 20, 30}};
  EXPECT_EQ(2, InstanceErrorsBetween(view, 0, 15, 30));
  EXPECT_EQ(0, InstanceErrorsBetween(view, 3, 0, 100));
}

TEST(SensorTextsTest, ChartSteps) {
  const struct {
    int64_t span, want;
  } axis[] = {{0, 60},           {360, 60},        {419, 60},        {420, 120},         {31104000, 5184000},
               {3600, 600},       {86400, 21600},   {90000, 21600},   {259200, 43200},    {604800, 172800},
               {7776000, 1209600}, {34560000, 5184000}, {36288000, 7776000}};
  for (const auto& c : axis) EXPECT_EQ(c.want, TimeAxisStep(c.span)) << c.span;
  const struct {
    double span, want;
  } nice[] = {{0, 1}, {-3, 1}, {37, 10}, {8, 2}, {4, 1}, {20, 5}, {0.4, 0.1}, {1000, 500}};
  for (const auto& c : nice) EXPECT_DOUBLE_EQ(c.want, NiceStep(c.span)) << c.span;
}

TEST(SensorTextsTest, EncodingAndPairs) {
  EXPECT_EQ("eth0%2F1%20a~b._-%C3%A9", PercentEncode("eth0/1 a~b._-\xC3\xA9"));
  double a = -1, b = -1;
  EXPECT_TRUE(ParseValuePair("1.5,2", &a, &b));
  EXPECT_DOUBLE_EQ(1.5, a);
  EXPECT_DOUBLE_EQ(2, b);
  EXPECT_FALSE(ParseValuePair("3", &a, &b));
  EXPECT_DOUBLE_EQ(3, a);
  EXPECT_FALSE(ParseValuePair("3 ,4", &a, &b));
  EXPECT_FALSE(ParseValuePair("x", &a, &b));
  EXPECT_DOUBLE_EQ(0, a);
}

TEST(SensorTextsTest, LocalTimesInADaylightSavingZone) {
  setenv("TZ", "Europe/Berlin", 1);
  tzset();
  // 2026-03-29 is the spring change: 02:00 CET jumps to 03:00 CEST
  const int64_t noonAfterChange = 1774778400;  // 2026-03-29 12:00 CEST (10:00 UTC)
  const int64_t midnight = 1774738800;          // 2026-03-29 00:00 CET (23:00 UTC the day before)
  // the day is 23 hours long: its start is still 00:00 CET, not 12 clock hours back
  EXPECT_EQ(midnight, LocalMidnight(noonAfterChange));
  EXPECT_EQ(midnight, LocalMidnight(midnight));
  EXPECT_EQ(1792879200, LocalMidnight(1792926000));  // 2026-10-25, a 25-hour day
  EXPECT_EQ("29 Mar 12:00", FormatLocalTime("%d %b %H:%M", noonAfterChange));
  EXPECT_EQ("\xE2\x80\x94", FormatLocalTime("%H:%M", 0));
  setenv("TZ", "UTC", 1);
  tzset();
  EXPECT_EQ(86400, LocalMidnight(86400 + 3723));
}

}  // namespace
