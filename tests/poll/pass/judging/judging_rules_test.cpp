// The pure judging rules: counter rates with the Counter32 wrap and resets,
// severity ranks, operators, the most severe matching rule, instance
// threshold overrides, baselines, reach notes and the held list.
#include <gtest/gtest.h>

#include <cmath>

#include "poll/pass/judging/baseline_stats.h"
#include "poll/pass/judging/counter_rate.h"
#include "poll/pass/judging/judging_inputs.h"
#include "poll/pass/judging/reach_note.h"
#include "poll/pass/judging/threshold_rules.h"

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

std::string RulesText(const std::vector<ThresholdRule>& rules) {
  std::string out;
  for (const ThresholdRule& r : rules) {
    char buf[96];
    snprintf(buf, sizeof buf, "%s%s %s %g/%d/%d", out.empty() ? "" : "; ", r.severity.c_str(), r.op.c_str(), r.value,
             r.duration_s, r.trigger_count);
    out += buf;
  }
  return out;
}

TEST(ThresholdRules, InstanceOverrideReplacesTheFirstWarningAndCriticalLevels) {
  const std::vector<ThresholdRule> base = {{0, "warning", ">", 80, 60, 2},
                                           {0, "warning", ">", 70, 0, 1},
                                           {0, "critical", ">", 90, 0, 1},
                                           {0, "info", "~", 3, 0, 1}};
  struct Case {
    bool hasW, hasC;
    double w, c;
    std::vector<ThresholdRule> base;
    std::string op, want;
  } cases[] = {
      {true, false, 50, 0, base, ">", "info ~ 3/0/1; warning > 50/60/2"},
      {true, true, 50, 95, base, ">", "info ~ 3/0/1; warning > 50/60/2; critical > 95/0/1"},
      {false, false, 0, 0, base, ">", "info ~ 3/0/1"},
      {true, true, 5, 2, {}, "<", "warning < 5/0/0; critical < 2/0/0"},
  };
  for (const Case& c : cases) {
    std::vector<ThresholdRule> out = {{0, "junk", ">", 1, 0, 0}};
    ApplyThresholdOverride(c.hasW, c.hasC, &out, c.w, c.c, c.base, c.op);
    EXPECT_EQ(c.want, RulesText(out));
  }
}

TEST(Baselines, ItemsReadAndWritten) {
  struct Read {
    std::string state, key;
    bool found;
    double mean, variance;
    int64_t count;
  } reads[] = {
      {"~cpu=m5,v2,n10", "cpu", true, 5, 2, 10},
      {"x;~cpu=q5,v2,n10;~cpu=m1,v1,n1", "cpu", false, 0, 0, 0},  // later items are not tried
      {"~_=m1.5,v0,n3", "", true, 1.5, 0, 3},
      {"~cpu=m5,v2", "cpu", false, 0, 0, 0},
      {"~cpu2=m5,v2,n1", "cpu", false, 0, 0, 0},
      {"", "cpu", false, 0, 0, 0},
  };
  for (const Read& r : reads) {
    BaselineStats s;
    EXPECT_EQ(r.found, ReadBaselineStats(r.state, r.key, &s)) << r.state;
    EXPECT_EQ(r.mean, s.mean) << r.state;
    EXPECT_EQ(r.variance, s.variance) << r.state;
    EXPECT_EQ(r.count, s.count) << r.state;
  }
  std::string text = "1:c=5,t=9";
  WriteBaselineStats(&text, "", BaselineStats{12.5, 0.000123456789, 9});
  EXPECT_EQ("1:c=5,t=9;~_=m12.5,v0.000123457,n9", text);

  int64_t smallest = -1;
  bool flat = false;
  EXPECT_EQ(2, ReadSeriesStats("~a=m1,v0,n9;x=1;~b=m2,v0,n4;~c=bad", "", &smallest, &flat));
  EXPECT_EQ(4, smallest);
  EXPECT_TRUE(flat);
  EXPECT_EQ(1, ReadSeriesStats("~a=m1,v0,n9;~b=m2,v3,n4", "b", &smallest, &flat));
  EXPECT_FALSE(flat);
  EXPECT_EQ(0, ReadSeriesStats("", "", &smallest, &flat));
  EXPECT_EQ(0, smallest);
  EXPECT_FALSE(flat);
}

TEST(Baselines, RulesFireOnlyOnceLearnedAndFarFromTheMean) {
  const std::vector<ThresholdRule> rules = {{0, "warning", "~", 3, 30, 2}, {0, "critical", ">", 1000, 0, 1}};
  // A constant series never learns a variance: never ready.
  BaselineStats flat;
  int32_t duration = 0, count = 0;
  for (int i = 0; i < 20; ++i) EXPECT_EQ("ok", JudgeBaseline(&flat, &duration, &count, 10, rules));
  EXPECT_EQ(10, flat.mean);
  EXPECT_EQ(0, flat.variance);
  // A varying series: the eighth value is judged with seven folded in (not
  // ready), later ones far from the mean fire with the rule's sustain.
  BaselineStats s;
  const double series[] = {10, 12, 10, 12, 10, 12, 10, 12};
  for (double v : series) EXPECT_EQ("ok", JudgeBaseline(&s, &duration, &count, v, rules));
  EXPECT_EQ(8, s.count);
  EXPECT_EQ("ok", JudgeBaseline(&s, &duration, &count, 11.5, rules));
  EXPECT_EQ("warning", JudgeBaseline(&s, &duration, &count, 40, rules));
  EXPECT_EQ(30, duration);
  EXPECT_EQ(2, count);
  BaselineStats first;
  JudgeBaseline(&first, &duration, &count, 7, rules);
  EXPECT_EQ(7, first.mean);
  EXPECT_EQ(1, first.count);
}

TEST(ReachNotes, FoldingAndEvidence) {
  EXPECT_FALSE(MethodProvesReach("push", true));
  EXPECT_FALSE(MethodProvesReach("ct", true));
  EXPECT_TRUE(MethodProvesReach("snmp", true));
  EXPECT_FALSE(MethodProvesReach("snmp", false));
  struct Case {
    std::vector<std::pair<int, std::string>> results;
    bool pending;
    bool evidence, answered;
    std::string reason;
  } cases[] = {
      {{{-3, "x"}}, false, false, false, ""},
      {{{-1, ""}, {-1, "second"}}, false, true, false, "no answer to polling"},
      {{{-1, "refused"}, {0, ""}}, true, true, true, "refused"},
      {{{-1, "refused"}}, true, false, false, "refused"},
      {{{-2, ""}}, false, true, true, ""},
  };
  for (const Case& c : cases) {
    ReachNote n;
    for (const auto& [rc, why] : c.results) ReachNoteFromPoll(&n, rc, why);
    n.pending = c.pending;
    EXPECT_EQ(c.evidence, ReachNoteIsEvidence(n));
    EXPECT_EQ(c.answered, n.answered);
    EXPECT_EQ(c.reason, n.reason);
  }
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
