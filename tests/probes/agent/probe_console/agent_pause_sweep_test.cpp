// A paused probe: its sensors stop while its health beats go on, and resumed
// it polls again; its own sweep of the subnets it sits on finds a site host
// that the central then lists as the probe's.
#include "tests/probes/agent/probe_console/agent_fixture.h"

namespace {

class AgentPauseSweep : public nvtest::AgentConsoleFixture {
 protected:
  // The probe's row changed as the console's pause would, and its plan bumped.
  void SetPaused(int paused) {
    const std::string sql = "UPDATE nrvn_s_probe SET paused=" + std::to_string(paused) +
                            ", desired_config_version=desired_config_version+1 WHERE pbid=" + std::to_string(Pbid());
    int rc = -1;
    for (int i = 0; i < 500 && rc < 1; ++i) {
      rc = db_->Update(sql.c_str(), -1);
      if (rc < 1) nvtest::SleepMs(20);
    }
    ASSERT_EQ(1, rc) << db_->LastErrorText();
  }
  std::string Health() {
    std::string text;
    CDBU::SelectFirstText(db_.get(), "SELECT last_health FROM nrvn_s_probe WHERE pbid=" + std::to_string(Pbid()),
                          &text);
    return text;
  }
};

TEST_F(AgentPauseSweep, PausedItPollsNothingButBeatsAndItsSweepFindsTheSite) {
  ASSERT_NO_FATAL_FAILURE(PrepareCentral());
  const int64_t did = AddDevice("site", "203.0.113.2");
  AddSensor(did, "icmp_rtt");
  InNamespace([&] {
    ASSERT_NO_FATAL_FAILURE(StartCentralAndLinks());
    ASSERT_TRUE(site_.Run("ip addr add 203.0.113.3/24 dev nvb1"));
    ASSERT_NO_FATAL_FAILURE(WriteProbeConfig());
    ASSERT_TRUE(StartProbe());
    ASSERT_TRUE(WaitProbeLog("[agent] connected to 198.51.100.1:8444")) << ProbeLog() << ProbeOut();
    // Its own subnets: the link to the central and the site.
    EXPECT_TRUE(WaitProbeLog("[agent] self-scheduled sweep: 2 subnet(s)")) << ProbeLog();
    const std::string found = "SELECT COUNT(*) FROM nrvn_s_device WHERE primary_address='203.0.113.3' AND "
                              "monitored_by_probe_id=" + std::to_string(Pbid());
    EXPECT_TRUE(WaitUntil([&] { return Scalar(found) == 1; }, 120000)) << Log();

    ASSERT_NO_FATAL_FAILURE(SignIn());
    ASSERT_NO_FATAL_FAILURE(AssignToProbe(did));
    ASSERT_TRUE(WaitProbeLog("[agent] shipped 1 sample(s), 0 without a reading")) << ProbeLog();
    ASSERT_NO_FATAL_FAILURE(SetPaused(1));
    ASSERT_TRUE(WaitProbeLog("[agent] PAUSED by central", 60000)) << ProbeLog() << Log();
    const size_t shipped = CountIn(ProbeLog(), "[agent] shipped ");
    const std::string health = Health();
    ASSERT_TRUE(WaitUntil([&] { return Health() != health; }, 90000)) << "no health beat while paused";
    EXPECT_EQ(shipped, CountIn(ProbeLog(), "[agent] shipped "));
    EXPECT_NE(std::string::npos, CentralNotes().find("probe paused by central (collection idle; health beats continue)"))
        << CentralNotes();

    ASSERT_NO_FATAL_FAILURE(SetPaused(0));
    ASSERT_TRUE(WaitProbeLog("[agent] resumed by central", 60000)) << ProbeLog();
    EXPECT_TRUE(WaitUntil([&] { return CountIn(ProbeLog(), "[agent] shipped ") > shipped; }, 30000)) << ProbeLog();
    EXPECT_TRUE(StopProbe());
    kill(pid_, SIGINT);
    EXPECT_TRUE(WIFEXITED(WaitExit()));
  });
}

}  // namespace
