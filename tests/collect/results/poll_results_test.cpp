// Schedule keys, poll timing, series keys, the sustain filter and the
// slow-collection sentences.
#include <gtest/gtest.h>

#include <string>

#include "collect/results/collection_advice.h"
#include "collect/results/poll_result.h"
#include "collect/results/poll_timing.h"
#include "collect/results/schedule_key.h"
#include "collect/results/series_keys.h"
#include "collect/results/sustain_filter.h"

namespace {

TEST(ScheduleKeyTest, SlowMethodsShareALaneAndOthersGetTheirOwn) {
  EXPECT_EQ(ScheduleKey("x", 0), ScheduleKey("x", 0) % 65536);
  EXPECT_LT(ScheduleKey("x", 0), 65536);
  EXPECT_EQ(0, UniqueScheduleKey("http", "17", 0));
  EXPECT_EQ(0, AssignScheduleKey("snmp", "17", 0, false));
  EXPECT_EQ(AssignScheduleKey("snmp", "17", 5, false), AssignScheduleKey("snmp", "18", 5, false));
  EXPECT_EQ(5 * 65536 + ScheduleKey("snmp", 0), AssignScheduleKey("snmp", "17", 5, false));
  EXPECT_EQ(ScheduleKey("snmp|slow", 5), AssignScheduleKey("snmp", "17", 5, true));
  EXPECT_EQ(UniqueScheduleKey("http", "17", 5), AssignScheduleKey("http", "17", 5, true));
  EXPECT_NE(UniqueScheduleKey("http", "17", 5), UniqueScheduleKey("http", "18", 5));
  // FNV-1a of the empty text is the offset basis 2166136261 (0x811C9DC5).
  EXPECT_EQ((0x811C9DC5u ^ (0x811C9DC5u >> 16)) & 0xFFFF, ScheduleKey("", 0));
  for (const char* m : {"wmi", "snmp", "vmware", "ssh", "sql", "ipmi"}) {
    EXPECT_TRUE(IsSlowMethod(m));
    EXPECT_TRUE(ScheduleKeyTaken(ScheduleKey(m, 0)));
    EXPECT_TRUE(ScheduleKeyTaken(ScheduleKey(std::string(m) + "|slow", 0)));
  }
  EXPECT_FALSE(IsSlowMethod("http"));
  // No non-slow key of many sensors falls on a reserved value.
  for (int id = 1; id < 3000; ++id)
    EXPECT_FALSE(ScheduleKeyTaken(UniqueScheduleKey("http", std::to_string(id), 9) % 65536)) << id;
}

TEST(PollTimingTest, PhaseAlignmentAndOverruns) {
  for (int64_t t : {300, 330, 360}) EXPECT_EQ(300, PhaseAlignedPollTime(30, 90, t, 4)) << t;
  EXPECT_EQ(390, PhaseAlignedPollTime(30, 90, 390, 4));
  EXPECT_EQ(345, PhaseAlignedPollTime(30, 45, 345, 4));
  EXPECT_EQ(330, PhaseAlignedPollTime(30, 90, 330, 0));
  EXPECT_EQ(0, OverrunSeconds(60, false, 60000));
  EXPECT_EQ(61, OverrunSeconds(60, false, 60001));
  EXPECT_EQ(58, OverrunSeconds(60, true, 58000));
  EXPECT_EQ(0, OverrunSeconds(60, true, 57999));
  EXPECT_EQ(0, OverrunSeconds(0, false, 99999));
  EXPECT_EQ(0, OverrunSeconds(60, false, -1));
  const struct {
    int64_t interval, ms;
  } timeouts[] = {{0, 58000}, {-3, 58000}, {1, 1000}, {3, 1000}, {60, 58000}, {300, 298000}, {86400, 3600000}};
  for (const auto& c : timeouts) EXPECT_EQ(c.ms, CollectTimeoutMs(c.interval)) << c.interval;
}

TEST(PollTimingTest, OverrunMarkFollowsTheIntervalItWasRecordedUnder) {
  const struct {
    int64_t collect, explicitS, interval;
    bool follows;
  } cases[] = {
      {5, 0, 0, true},      // no current interval: every mark applies
      {5, 30, -1, true},    //
      {70, 60, 60, true},   // recorded under the same interval
      {70, 30, 60, false},  // recorded under another interval
      {58, 0, 60, true},    // no recorded interval: reached the time-out of 60 s
      {57, 0, 60, false},   // short of it
      {1, 0, 2, true},      // the time-out is at least 1 s
      {3600, 0, 86400, true},
      {3599, 0, 86400, false},
  };
  for (const auto& c : cases)
    EXPECT_EQ(c.follows, TimeoutFollowsInterval(c.collect, c.explicitS, c.interval))
        << c.collect << " " << c.explicitS << " " << c.interval;
}

TEST(PollResultTest, RecordsStartEmpty) {
  PollResult r;
  EXPECT_EQ(-1, r.elapsed_ms);
  EXPECT_EQ(-1, r.collect_ms);
  EXPECT_EQ(-1, r.note.reported_ms);
  EXPECT_EQ(0, r.finished);
}

TEST(SeriesKeysTest, MarkerKeysDeriveFromTheSeriesKey) {
  EXPECT_EQ("cpu", VantageSeriesKey("cpu", 7, 0));
  EXPECT_EQ("cpu@v7", VantageSeriesKey("cpu", 7, 12));
  EXPECT_EQ("cpu@v0", VantageSeriesKey("cpu", -1, 12));
  EXPECT_EQ("?k", ErrorMarkerKey("k"));
  EXPECT_EQ("?k:eth0", InstanceErrorMarkerKey("k", "eth0"));
  EXPECT_EQ("!k", OverrunMarkerKey("k"));
  EXPECT_EQ("!k@iv", OverrunIntervalKey("k"));
  EXPECT_EQ("!k@own", OverrunOwnKey("k"));
  EXPECT_EQ("!k@by", OverrunByKey("k"));
  EXPECT_EQ("~k", SkipMarkerKey("k"));
  EXPECT_EQ("~k@dp", SkipMarkerDpKey("k"));
}

TEST(SustainFilterTest, ANewVerdictIsTakenAfterEnoughRepeatsAndTime) {
  EXPECT_EQ("critical", SustainFilter(nullptr, "critical", 100, 100, 0));
  SustainState s;
  EXPECT_EQ("warning", SustainFilter(&s, "warning", 0, 0, 10));  // taken at once
  SustainState c;
  EXPECT_EQ("ok", SustainFilter(&c, "critical", 0, 3, 1));
  EXPECT_EQ("ok", SustainFilter(&c, "critical", 0, 3, 2));
  EXPECT_EQ("ok", SustainFilter(&c, "warning", 0, 3, 3));  // restarts for the other verdict
  EXPECT_EQ("warning", c.pending);
  EXPECT_EQ(1, c.count);
  EXPECT_EQ("ok", SustainFilter(&c, "ok", 0, 3, 4));  // back to current: pending cleared
  EXPECT_TRUE(c.pending.empty());
  EXPECT_EQ(0, c.count);
  for (int i = 0; i < 2; ++i) EXPECT_EQ("ok", SustainFilter(&c, "critical", 0, 3, 5 + i));
  EXPECT_EQ("critical", SustainFilter(&c, "critical", 0, 3, 7));
  SustainState t;
  EXPECT_EQ("ok", SustainFilter(&t, "critical", 120, 1, 1000));
  EXPECT_EQ("ok", SustainFilter(&t, "critical", 120, 1, 1060));
  EXPECT_EQ("critical", SustainFilter(&t, "critical", 120, 1, 1120));
}

TEST(CollectionAdviceTest, SuggestionsAndSentences) {
  EXPECT_EQ(90, SuggestedPollInterval(50, 60));
  EXPECT_EQ(90, SuggestedPollInterval(0, 0));
  EXPECT_EQ(210, SuggestedPollInterval(200, 60));
  EXPECT_EQ(86400, SuggestedPollInterval(100000, 60));
  EXPECT_EQ(
      "Collection takes up to 100 s; the interval is 60 s, so every other poll is skipped. Set the interval to 120 s "
      "or more, or, if many sensors show this, raise pollworkers.",
      SlowCollectionAdvice(100, 60, 1));
  EXPECT_NE(std::string::npos, SlowCollectionAdvice(150, 60, 1).find("so 2 of every 3 polls are skipped."));
  EXPECT_NE(std::string::npos, SlowCollectionAdvice(70, 60, 1).find("so 1 of every 3 polls is skipped."));
  EXPECT_EQ(
      "Collection did not finish within the 60 s interval (stopped after 60 s) \xE2\x80\x94 increase the interval",
      SlowCollectionAdvice(60, 60, 0));
  EXPECT_EQ("Collection took 70 s, longer than the 60 s interval \xE2\x80\x94 increase the interval",
            SlowCollectionAdvice(70, 60, 0));
  EXPECT_EQ("Collection does not finish within the 60 s interval: set it to 90 s or more",
            SlowCollectionAdvice(58, 0, 2));
  EXPECT_EQ("This took 70 s; the interval is 60 s. Set it to 90 s or more.", SlowCollectionAdvice(70, 60, 3));
  const std::string log = SlowCollectionAdvice(70, 60, 4);
  EXPECT_EQ(log, SlowCollectionAdviceOnProbe(70, 60, 4, ""));
  const std::string probe = SlowCollectionAdviceOnProbe(70, 60, 4, "site-2");
  EXPECT_EQ("raise pollworkers on probe site-2)", probe.substr(probe.size() - 34));
  EXPECT_EQ(
      "Waited 1 s for a free collection worker or the sensors collected before it (its own collection took 1 s), "
      "longer than the 60 s interval",
      LateStartExplanation(0, 0, 60, ""));
  EXPECT_EQ(
      "Waited 40 s for disk C:, a slower sensor collected before it on this device (its own collection took 30 s), "
      "longer than the 60 s interval",
      LateStartExplanation(40, 30, 60, "disk C:"));
}

}  // namespace
