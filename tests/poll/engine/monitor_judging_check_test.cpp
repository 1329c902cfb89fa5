// The watch on the engine's own judging, on SQLite and MariaDB with a
// recording sink: three failing cycles in a row raise "monitor.not_judging"
// once, a good cycle with rows clears it, cycles without rows change
// nothing, and a restart with the alert still open clears it on the first
// good cycle; failures of the server device and of the sink are owed and
// offered again.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "poll/engine/cycle/monitor_judging_check.h"
#include "poll/pass/due_pass.h"
#include "tests/poll/engine/engine_test_support.h"

namespace {

using enginetest::DialectTest;
using enginetest::RecordingSink;

class MonitorJudging : public DialectTest {};

PollCycleSummary Cycle(char kind) {
  PollCycleSummary s;
  switch (kind) {
    case 'Q':  // the due sensors could not be read
      s.due_query_failed = 1;
      break;
    case 'H':  // sensors held (a credential kind could not be read)
      s.rows = 10;
      s.held = 4;
      break;
    case 'G':  // a good cycle with rows
      s.rows = 10;
      break;
    default:  // '0': nothing was due
      break;
  }
  return s;
}

TEST_P(MonitorJudging, CyclesAreCountedAndTheStandingAlertFollowsThem) {
  Db().AddSelfDevice();
  const struct {
    const char* cycles;
    const char* events;  // one letter per cycle: N not judging, J judging again, - none
    int32_t failing;
  } cases[] = {
      {"QQG", "---", 0},       // two failing cycles, then a good one: nothing
      {"QQQQ", "--N-", 4},     // the event on the third, nothing on the fourth
      {"HHH", "--N", 3},       // held sensors count as failing
      {"QQQG", "--NJ", 0},     // judging again
      {"QQQ0", "--N-", 3},     // a cycle without rows neither counts nor clears
      {"G0G", "---", 0},       // after start, no open alert: settles silently
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.cycles);
    MonitorJudgingState state;
    RecordingSink sink;
    std::string seen;
    for (const char* k = c.cycles; *k; ++k) {
      const size_t before = sink.events.size();
      MonitorJudgingCheck(Db().Db(), &sink, Cycle(*k), &state, 1700000000 + (k - c.cycles) * 30);
      if (sink.events.size() == before) {
        seen += '-';
        continue;
      }
      const TelemetryEvent& e = sink.events.back();
      EXPECT_EQ(4, e.kind);
      EXPECT_EQ("norvane", e.app);
      seen += e.msgid == "monitor.not_judging" ? 'N' : e.msgid == "monitor.judging" ? 'J' : '?';
    }
    EXPECT_EQ(c.events, seen);
    EXPECT_EQ(c.failing, state.failing);
  }
}

TEST_P(MonitorJudging, TheEventsCarryTheirSentencesAndSeverities) {
  const int64_t self = Db().AddSelfDevice();
  MonitorJudgingState state;
  RecordingSink sink;
  for (int i = 0; i < 3; ++i) MonitorJudgingCheck(Db().Db(), &sink, Cycle('H'), &state, 1700000000);
  ASSERT_EQ(1u, sink.events.size());
  EXPECT_EQ(self, sink.events[0].did);
  EXPECT_EQ(2, sink.events[0].severity);
  EXPECT_EQ("monitoring is holding its sensors: for 3 cycles an input that judges them could not be read from the "
            "database (4 of 10 due sensors held in the last cycle) -- their statuses and alerts are frozen at their "
            "last values; see the [db] lines in norvand.log",
            sink.events[0].message);
  MonitorJudgingState due;
  for (int i = 0; i < 3; ++i) MonitorJudgingCheck(Db().Db(), &sink, Cycle('Q'), &due, 1700000000);
  ASSERT_EQ(2u, sink.events.size());
  EXPECT_EQ("monitoring is holding its sensors: for 3 cycles the database could not be read (the due sensors "
            "themselves) -- statuses and alerts are frozen at their last values; see the [db] lines in norvand.log",
            sink.events[1].message);
  MonitorJudgingCheck(Db().Db(), &sink, Cycle('G'), &due, 1700000090);
  ASSERT_EQ(3u, sink.events.size());
  EXPECT_EQ(6, sink.events[2].severity);
  EXPECT_EQ("monitoring is judging its sensors again: the database inputs read", sink.events[2].message);
}

TEST_P(MonitorJudging, AnAlertLeftOpenByTheLastRunIsClearedByTheFirstGoodCycle) {
  const int64_t self = Db().AddSelfDevice();
  Db().Run("INSERT INTO nrvn_s_alert (did, dpid, severity, state, triggered_value, message, raised_at) VALUES (" +
           std::to_string(self) + ", 0, 'critical', 'active', 'norvane:monitor.not_judging', 'held', 1699990000)");
  MonitorJudgingState state;
  RecordingSink sink;
  EXPECT_EQ(0, MonitorJudgingCheck(Db().Db(), &sink, Cycle('0'), &state, 1700000000));
  EXPECT_EQ(1, MonitorJudgingCheck(Db().Db(), &sink, Cycle('G'), &state, 1700000030));
  ASSERT_EQ(1u, sink.events.size());
  EXPECT_EQ("monitor.judging", sink.events[0].msgid);
  EXPECT_EQ(0, state.reported);
}

TEST_P(MonitorJudging, AnEventTheSinkCouldNotWriteIsOfferedAgainAndLoggedOnce) {
  Db().AddSelfDevice();
  MonitorJudgingState state;
  RecordingSink sink;
  sink.rc = -21;
  testing::internal::CaptureStdout();
  for (int i = 0; i < 5; ++i) MonitorJudgingCheck(Db().Db(), &sink, Cycle('Q'), &state, 1700000000 + i * 30);
  const std::string out = testing::internal::GetCapturedStdout();
  EXPECT_EQ(3u, sink.events.size()) << "offered at the third, fourth and fifth cycle";
  const std::string line = "[db] poll hold: the not-judging alert could not be written -- offered again next cycle";
  EXPECT_NE(std::string::npos, out.find(line));
  EXPECT_EQ(out.find(line), out.rfind(line)) << out;
  sink.rc = 0;
  MonitorJudgingCheck(Db().Db(), &sink, Cycle('Q'), &state, 1700000200);
  EXPECT_EQ(1, state.reported);
  EXPECT_EQ(0, state.owed);
}

TEST_P(MonitorJudging, WithoutTheServerDeviceTheEventIsOwed) {
  MonitorJudgingState state;
  RecordingSink sink;
  testing::internal::CaptureStdout();
  for (int i = 0; i < 4; ++i) MonitorJudgingCheck(Db().Db(), &sink, Cycle('Q'), &state, 1700000000);
  const std::string out = testing::internal::GetCapturedStdout();
  EXPECT_TRUE(sink.events.empty());
  const std::string line =
      "[db] poll hold: the not-judging event is owed -- the Norvane server device could not be read";
  EXPECT_NE(std::string::npos, out.find(line)) << out;
  EXPECT_EQ(out.find(line), out.rfind(line));
}

NV_ENGINE_DIALECTS(MonitorJudging);

}  // namespace
