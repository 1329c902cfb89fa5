// The pure judging rules: counter rates with the Counter32 wrap and resets,
// severity ranks, operators, the most severe matching rule, the held list.
#include <gtest/gtest.h>

#include <cmath>

#include "poll/pass/counter_rate.h"
#include "poll/pass/judging_inputs.h"
#include "poll/pass/threshold_rules.h"

namespace {

nv_reading_t R(const std::string& instance) {
  nv_reading_t r;
  r.instance = instance;
  return r;
}

TEST(CounterRates, WrapOnlyForCounter32AndResetsGiveNoRate) {
  struct Case {
    const char* method;
    const char* oid;
    double prev, now;
    int64_t dt;
    double mult;
    int rc;
    double rate;
  } cases[] = {
      {"snmp", "1.3.6.1.2.1.2.2.1.10", 4294967000.0, 100, 10, 1, 0, 39.6},  // one wrap
      {"snmp", "1.3.6.1.2.1.31.1.1.1.6", 5000, 100, 10, 1, 2, 0},          // 64-bit went back: reset
      {"wmi", "", 4294967000.0, 100, 10, 1, 2, 0},                          // not SNMP: reset
      {"snmp", "1.3.6.1.2.1.2.2.1.10", 100, 160, 30, 8, 0, 16},
      {"snmp", "1.3.6.1.2.1.2.2.1.10", 100, 160, 0, 8, 2, 0},              // time did not advance
  };
  for (const Case& c : cases) {
    CounterSample prev{c.prev, 1000};
    double rate = -1;
    EXPECT_EQ(c.rc, CounterRate(1000 + c.dt, &rate, c.now, c.mult, CounterWraps32(c.method, c.oid), &prev))
        << c.method << " " << c.oid;
    if (c.rc == 0) {
      EXPECT_NEAR(c.rate, rate, 1e-9);
    }
  }
  double rate = 0;
  EXPECT_EQ(1, CounterRate(10, &rate, 1, 1, true, nullptr));
}

TEST(CounterRates, SamplesInTheStateText) {
  std::string state = "x:other";
  AppendCounterSample(&state, R(""), 100, 1000);
  AppendCounterSample(&state, R("eth0"), 5, 900);
  EXPECT_EQ("x:other;_:c=100,t=1000;eth0:c=5,t=900", state);
  CounterSample s;
  ASSERT_TRUE(FindCounterSample(state, R(""), &s));
  EXPECT_EQ(100, s.counter);
  EXPECT_EQ(1000, s.time);
  EXPECT_FALSE(FindCounterSample("_:c=1", R(""), &s)) << "no time";
  EXPECT_FALSE(FindCounterSample("", R(""), &s));
  EXPECT_FALSE(FindCounterSample(state, R("eth1"), &s));
}

TEST(ThresholdRules, RanksOperatorsAndMostSevereMatch) {
  EXPECT_EQ(40, SeverityRank("critical"));
  EXPECT_EQ(40, SeverityRank("error"));
  EXPECT_EQ(30, SeverityRank("warning"));
  EXPECT_EQ(10, SeverityRank("info"));
  EXPECT_EQ(0, SeverityRank("ok"));
  EXPECT_TRUE(CompareWithOperator(">=", 2, 2));
  EXPECT_TRUE(CompareWithOperator("!=", NAN, 1));
  EXPECT_FALSE(CompareWithOperator("==", NAN, NAN));
  EXPECT_FALSE(CompareWithOperator("~", 1, 1));
  std::vector<ThresholdRule> rules = {
      {0, "warning", ">", 50, 0, 1}, {0, "critical", ">", 90, 120, 3}, {0, "critical", ">", 80, 5, 1}};
  int index = 0;
  int32_t duration = 0, count = 0;
  EXPECT_EQ("ok", MostSevereMatchingRule(10, rules, &index, &duration, &count));
  EXPECT_EQ(-1, index);
  EXPECT_EQ("warning", MostSevereMatchingRule(60, rules, &index, &duration, &count));
  EXPECT_EQ("critical", MostSevereMatchingRule(95, rules, &index, &duration, &count));
  EXPECT_EQ(1, index) << "the first of the most severe";
  EXPECT_EQ(120, duration);
  EXPECT_EQ(3, count);
}

TEST(HeldInputs, EachTextOnce) {
  std::string held;
  AppendHeldInput(&held, "the thresholds");
  AppendHeldInput(&held, "the dependencies");
  AppendHeldInput(&held, "the dependencies");
  AppendHeldInput(&held, "the");
  AppendHeldInput(&held, "the thresholds");
  EXPECT_EQ("the thresholds, the dependencies, the", held);
}

}  // namespace
