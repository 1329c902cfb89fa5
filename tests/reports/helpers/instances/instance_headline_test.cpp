// The headline of a multi-instance sensor at one reading: choice of the
// instance, ties, the total, the hold of a silent instance at t + 30 and
// its lapse at t + 90, and the aggregate-only reading.
#include "reports/helpers/instances/instance_headline.h"

#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

namespace {

const double kNaN = std::nan("");

InstanceThreshold Crit(double crit, double warn) {
  InstanceThreshold t;
  t.crit_set = true;
  t.crit = crit;
  t.warn_set = true;
  t.warn = warn;
  return t;
}

TEST(InstanceAggregateTest, WorstInstanceTiesAndTotal) {
  const InstanceColumns columns = {{10}, {50}, {50}};
  double value = 0;
  int32_t chosen = -1, worst = -1, inAlert = -1, reporting = -1;
  ASSERT_TRUE(InstanceAggregateAt(columns, 3, 0, true, false, {}, &value, &chosen, &worst, &inAlert, &reporting));
  EXPECT_EQ(value, 50);
  EXPECT_EQ(chosen, 1);  // the first of the equal pair
  EXPECT_EQ(worst, 0);
  EXPECT_EQ(reporting, 3);
  ASSERT_TRUE(InstanceAggregateAt(columns, 3, 0, false, false, {}, &value, &chosen, &worst, &inAlert, &reporting));
  EXPECT_EQ(value, 110);
  ASSERT_TRUE(InstanceAggregateAt(columns, 3, 0, true, true, {}, &value, &chosen, &worst, &inAlert, &reporting));
  EXPECT_EQ(value, 10);
  EXPECT_EQ(chosen, 0);
  // only the first count columns, and not past the column list
  ASSERT_TRUE(InstanceAggregateAt(columns, 9, 0, false, false, {}, &value, &chosen, &worst, &inAlert, &reporting));
  EXPECT_EQ(value, 110);
  ASSERT_TRUE(InstanceAggregateAt(columns, 2, 0, false, false, {}, &value, &chosen, &worst, &inAlert, &reporting));
  EXPECT_EQ(value, 60);
  EXPECT_FALSE(InstanceAggregateAt({{kNaN}, {}}, 2, 0, true, false, {}, &value, &chosen, &worst, &inAlert,
                                   &reporting));
  EXPECT_EQ(worst, 0);
  EXPECT_EQ(reporting, 0);
}

TEST(InstanceAggregateTest, SeverityBeatsValueInEitherDirection) {
  InstanceThreshold warnAbove30;
  warnAbove30.warn_set = true;
  warnAbove30.warn = 30;
  warnAbove30.op = ">";
  for (const bool lowIsBad : {false, true}) {
    double value = 0;
    int32_t chosen = -1, worst = -1, inAlert = -1, reporting = -1;
    ASSERT_TRUE(InstanceAggregateAt({{40}, {90}}, 2, 0, true, lowIsBad, {warnAbove30, {}}, &value, &chosen, &worst,
                                    &inAlert, &reporting));
    EXPECT_EQ(chosen, 0) << lowIsBad;
    EXPECT_EQ(value, 40) << lowIsBad;
    EXPECT_EQ(worst, 1) << lowIsBad;
    EXPECT_EQ(inAlert, 1) << lowIsBad;
  }
}

TEST(InstanceSeverityTest, DefaultOperatorFollowsTheDirection) {
  EXPECT_EQ(SeverityOfValue(Crit(90, 80), false, 95), 2);
  EXPECT_EQ(SeverityOfValue(Crit(90, 80), false, 85), 1);
  EXPECT_EQ(SeverityOfValue(Crit(90, 80), false, 80), 0);
  EXPECT_EQ(SeverityOfValue(Crit(10, 20), true, 5), 2);
  EXPECT_EQ(SeverityOfValue(Crit(10, 20), true, 15), 1);
  EXPECT_EQ(SeverityOfValue(Crit(90, 80), false, kNaN), 0);
  InstanceThreshold equal = Crit(3, 1);
  equal.op = "==";
  EXPECT_EQ(SeverityOfValue(equal, false, 3), 2);
  equal.op = "~";
  EXPECT_EQ(SeverityOfValue(equal, false, 3), 0);
  EXPECT_EQ(ThresholdDirection("bytes", ">"), 0);
  EXPECT_EQ(ThresholdDirection("bps", "<"), 0);
  EXPECT_EQ(ThresholdDirection("percent", "<"), 1);
  EXPECT_EQ(ThresholdDirection("percent", ">"), 2);
  EXPECT_EQ(ThresholdDirection("no such unit", ""), 2);
}

// Two instances, eth0 and eth1: value columns 0 and 1, error markers 2 and 3.
class InstanceHoldTest : public ::testing::Test {
 protected:
  void SetUp() override {
    set_.count = 2;
    set_.pick_worst = 1;
    set_.hold_s = 60;
    set_.thresholds = {Crit(80, 50), Crit(80, 50)};
    set_.hold_thresholds = set_.thresholds;
    set_.value_index = {0, 1};
    set_.error_index = {2, 3};
    set_.names = {"eth0", "eth1"};
  }
  // eth0 critical at t, then silent at t + later; eth1 ok throughout
  InstanceHeadline Silent(int64_t later, int32_t previousHeadline) {
    const InstanceColumns columns = {{90, kNaN}, {10, 10}, {kNaN, 1}, {kNaN, kNaN}};
    InstanceStates states;
    InstanceHeadline h;
    InstanceHeadlineAt(set_, columns, 0, kT, &states, &h);
    EXPECT_EQ(h.severity, 2);
    EXPECT_EQ(states.headline_severity, 2);
    if (previousHeadline >= 0) states.headline_severity = previousHeadline;
    InstanceHeadlineAt(set_, columns, 1, kT + later, &states, &h);
    return h;
  }
  static constexpr int64_t kT = 1700000000;
  InstanceSet set_;
};

TEST_F(InstanceHoldTest, SilentInstanceKeepsACriticalHeadline) {
  const InstanceHeadline h = Silent(30, -1);
  EXPECT_TRUE(h.has_value);
  EXPECT_TRUE(h.held);
  EXPECT_EQ(h.severity, 2);
  EXPECT_TRUE(std::isnan(h.value));
  EXPECT_EQ(h.chosen, 0);
  EXPECT_EQ(h.held_index, 0);
  EXPECT_EQ(h.held_severity, 2);
  EXPECT_EQ(h.held_count, 1);
  EXPECT_EQ(h.in_alert, 1);
  EXPECT_EQ(h.known, 2);
}

TEST_F(InstanceHoldTest, HoldNeverRaisesTheHeadlineAbovePrevious) {
  const InstanceHeadline h = Silent(30, 1);
  EXPECT_TRUE(h.held);
  EXPECT_EQ(h.severity, 1);
  const InstanceHeadline fromOk = Silent(30, 0);
  EXPECT_FALSE(fromOk.held);
  EXPECT_EQ(fromOk.severity, 0);
  EXPECT_EQ(fromOk.value, 10);
}

TEST_F(InstanceHoldTest, HoldLapsesAfterHoldSeconds) {
  const InstanceHeadline h = Silent(90, -1);
  EXPECT_FALSE(h.held);
  EXPECT_EQ(h.severity, 0);
  EXPECT_EQ(h.value, 10);
  EXPECT_EQ(h.chosen, 1);
  EXPECT_EQ(h.held_index, -1);
  EXPECT_EQ(h.held_count, 0);
  EXPECT_EQ(h.unknown_count, 1);
  EXPECT_EQ(h.in_alert, 0);
  EXPECT_EQ(h.known, 2);
  EXPECT_EQ(Silent(60, -1).severity, 2);  // exactly hold_s still holds
}

TEST_F(InstanceHoldTest, EqualHeldSeveritiesChooseTheFirstName) {
  set_.names = {"wan", "lan"};
  InstanceStates states;
  states.states = {{2, kT}, {2, kT}};
  int32_t index = -1, severity = -1, held = -1, unknown = -1;
  HoldSilentInstances({{kNaN}, {kNaN}, {1}, {1}}, 0, kT + 10, set_.value_index, set_.error_index,
                      set_.hold_thresholds, false, 60, &states, set_.names, &index, &severity, &held, &unknown);
  EXPECT_EQ(index, 1);
  EXPECT_EQ(severity, 2);
  EXPECT_EQ(held, 2);
  EXPECT_EQ(unknown, 0);
  // without states nothing is held; a missing error marker is not silence
  HoldSilentInstances({{kNaN}, {kNaN}, {1}, {kNaN}}, 0, kT + 10, set_.value_index, set_.error_index,
                      set_.hold_thresholds, false, 60, nullptr, set_.names, &index, &severity, &held, &unknown);
  EXPECT_EQ(index, -1);
  EXPECT_EQ(severity, 0);
  EXPECT_EQ(held, 0);
  EXPECT_EQ(unknown, 1);
}

TEST_F(InstanceHoldTest, AggregateOnlyReadingResetsTheHeadline) {
  set_.aggregate_index = 4;
  const InstanceColumns columns = {{90, kNaN, kNaN}, {10, kNaN, kNaN}, {kNaN, kNaN, kNaN}, {kNaN, kNaN, kNaN},
                                   {kNaN, 7, kNaN}};
  InstanceStates states;
  InstanceHeadline h;
  InstanceHeadlineAt(set_, columns, 0, kT, &states, &h);
  EXPECT_EQ(states.headline_severity, 2);
  InstanceHeadlineAt(set_, columns, 2, kT + 60, &states, &h);  // nothing at all: the headline stays
  EXPECT_FALSE(h.has_value);
  EXPECT_EQ(h.severity, 0);
  EXPECT_EQ(states.headline_severity, 2);
  InstanceHeadlineAt(set_, columns, 1, kT + 30, &states, &h);
  EXPECT_TRUE(h.aggregate_only);
  EXPECT_FALSE(h.has_value);
  EXPECT_EQ(h.value, 7);
  EXPECT_EQ(h.severity, 0);
  EXPECT_EQ(states.headline_severity, -1);
  InstanceHeadline fresh;
  fresh.held = true;
  InstanceHeadlineInit(&fresh);
  EXPECT_FALSE(fresh.held);
  EXPECT_EQ(fresh.value, 0);
  EXPECT_EQ(fresh.chosen, -1);
  EXPECT_EQ(fresh.held_index, -1);
}

TEST(InstanceSeriesKeysTest, BaseKeyFirstThenItsInstancesInStoredOrder) {
  std::vector<std::string> out = {"stale"};
  EXPECT_EQ(InstanceSeriesKeys({"if:", "if:eth1", "?if:eth1", "ifx:a", "If:eth2", "if:eth0", "if"}, "if", &out), 2u);
  EXPECT_EQ(out, (std::vector<std::string>{"if", "if:eth1", "if:eth0"}));
}

}  // namespace
