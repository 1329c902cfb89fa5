// The start stages' stop test and the exit codes a run reports: a stop seen
// once abandons every later stage with one log line, wait hints go out only
// where a status sink exists, and the first matching exit condition wins.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "norvand/stages/start_stage.h"
#include "norvand/startup/run_exit_codes.h"
#include "platform/process/exit_codes.h"

namespace {

bool g_stop = false;
bool StopTest() { return g_stop; }

struct Sinks {
  std::vector<uint32_t> hints;
  std::vector<std::string> lines;
};
Sinks* g_sinks = nullptr;
void StatusSink(void*, uint32_t hint) { g_sinks->hints.push_back(hint); }
void LogSink(void*, const char* text) { g_sinks->lines.push_back(text); }

class StartStageTest : public ::testing::Test {
 protected:
  void SetUp() override {
    g_stop = false;
    g_sinks = &sinks_;
  }
  void TearDown() override { g_sinks = nullptr; }
  Sinks sinks_;
};

TEST_F(StartStageTest, StopSeenOnceAbandonsEveryLaterStageWithOneLine) {
  StartStageGuard guard(StopTest, StatusSink, LogSink, nullptr);
  bool abandoned = false;
  StartStage stage(guard, abandoned);
  StartStage check(guard, abandoned);
  EXPECT_FALSE(stage.Enter("data home and credential key", 15000));
  EXPECT_FALSE(check.Check("before RUNNING"));
  EXPECT_FALSE(abandoned);
  g_stop = true;
  EXPECT_TRUE(stage.Enter("database connect", 35000));
  EXPECT_TRUE(abandoned);
  g_stop = false;  // once seen, the stop stays seen
  EXPECT_TRUE(check.Check("schema"));
  EXPECT_TRUE(stage.Enter("collector registration", 15000));
  EXPECT_EQ((std::vector<uint32_t>{15000}), sinks_.hints);
  EXPECT_EQ(1, guard.HintsReported());
  ASSERT_EQ(1u, sinks_.lines.size());
  EXPECT_EQ("[service] a stop was requested during start-up (database connect): the start is abandoned and the "
            "service stops",
            sinks_.lines[0]);
  EXPECT_EQ("database connect", guard.StoppedAt());
}

TEST_F(StartStageTest, ConsoleStagesReportNoHintsAndAnUnnamedStageIsQuestionMark) {
  StartStageGuard guard(StopTest, nullptr, LogSink, nullptr);
  bool abandoned = false;
  StartStage stage(guard, abandoned);
  EXPECT_FALSE(stage.Enter("data home and credential key", 15000));
  EXPECT_FALSE(stage.Enter("database connect", 35000));
  EXPECT_TRUE(sinks_.hints.empty());
  EXPECT_EQ(0, guard.HintsReported());
  g_stop = true;
  EXPECT_TRUE(stage.Check(""));
  ASSERT_EQ(1u, sinks_.lines.size());
  EXPECT_NE(sinks_.lines[0].find("during start-up (?)"), std::string::npos) << sinks_.lines[0];
}

TEST(RunExitCodes, FirstMatchingConditionWins) {
  struct Case {
    const char* name;
    nv_run_outcome_t outcome;
    nv_service_exit_t expected;
  };
  auto outcome = [](uint32_t config, bool stoppedEarly, bool tried, int connect, bool certFatal, bool webFailed) {
    nv_run_outcome_t o;
    o.configCode = config;
    o.stoppedBeforeConnect = stoppedEarly;
    o.connectTried = tried;
    o.connectResult = connect;
    o.certificateFatal = certFatal;
    o.certificateCode = certFatal ? kExitCertificateUnusable : 0;
    o.webServerFailed = webFailed;
    return o;
  };
  const nv_service_exit_t none{};
  const Case cases[] = {
      {"configuration missing", outcome(2, false, false, 1, false, false), {true, 2, false, 0}},
      {"database not confirmed", outcome(1610, false, false, 1, false, false), {true, 1610, false, 0}},
      {"unreadable file", outcome(13, false, false, 1, false, false), {true, 13, false, 0}},
      {"stop before the connect", outcome(0, true, false, 1, false, false), none},
      {"connect failed", outcome(0, false, true, -1, false, false), {true, 4313, false, 0}},
      {"connect failed and the certificate too", outcome(0, false, true, -1, true, false), {true, 4313, false, 0}},
      {"certificate unusable", outcome(0, false, true, 0, true, false), {true, 1066, true, kExitCertificateUnusable}},
      {"web server did not start", outcome(0, false, true, 0, false, true), {true, 1066, true, kExitWebServerFailed}},
      {"a normal stop", outcome(0, false, true, 0, false, false), none},
  };
  for (const Case& c : cases) {
    const nv_service_exit_t e = ServiceExitCodes(c.outcome);
    EXPECT_EQ(c.expected.win32Given, e.win32Given) << c.name;
    EXPECT_EQ(c.expected.win32Code, e.win32Code) << c.name;
    EXPECT_EQ(c.expected.specificGiven, e.specificGiven) << c.name;
    EXPECT_EQ(c.expected.specificCode, e.specificCode) << c.name;
  }
  // A web server that did not start is a failure to the service manager too.
  EXPECT_NE(0, ExitStatusFor(kExitServiceSpecific, kExitWebServerFailed));
}

}  // namespace
