// The probe's spool end to end against a central that goes away: the
// connect back-off grows 5, 10, 20 s, the spool grows while the central is
// stopped and drains when it is back, a SIGKILL during a dropped link loses
// nothing acknowledged, and a stop during a back-off ends the probe at once.
#include <regex>

#include "tests/probes/agent/probe_console/agent_fixture.h"

namespace fs = std::filesystem;

namespace {

class AgentSpool : public nvtest::AgentConsoleFixture {
 protected:
  fs::path Spool() { return ProbeData() / "spool"; }
  int64_t SpoolBytes() {
    int64_t n = 0;
    std::error_code ec;
    for (const auto& e : fs::directory_iterator(Spool(), ec))
      if (e.path().extension() == ".seg") n += static_cast<int64_t>(fs::file_size(e.path(), ec));
    return n;
  }
  uint64_t TrimMark() {
    const std::string b = nvtest::Slurp(Spool() / "trim.wm");
    uint64_t v = 0;
    for (int i = static_cast<int>(b.size()) - 1; i >= 0 && b.size() == 8; --i) v = (v << 8) | static_cast<uint8_t>(b[i]);
    return v;
  }
  int64_t CentralMark() { return Scalar("SELECT last_acked_seq FROM nrvn_s_probe WHERE pbid=" + std::to_string(Pbid())); }
  // "last_seq" of the last health beat the central stored.
  int64_t BeatLastSeq() {
    std::string text;
    CDBU::SelectFirstText(db_.get(), "SELECT last_health FROM nrvn_s_probe WHERE pbid=" + std::to_string(Pbid()),
                          &text);
    std::smatch m;
    return std::regex_search(text, m, std::regex("\"last_seq\":(\\d+)")) ? std::stoll(m[1].str()) : -1;
  }
  void StopCentral() {
    kill(pid_, SIGINT);
    ASSERT_TRUE(WIFEXITED(WaitExit()));
  }
  void RestartCentral(size_t listening) {
    Start({"-console"});
    ASSERT_TRUE(WaitUntil([&] { return CountIn(Log(), "[gateway] listening for probes on 0.0.0.0:8444") == listening; },
                          60000))
        << Log();
  }
};

TEST_F(AgentSpool, NothingAcknowledgedIsLostOverAnOutageAKillAndAStop) {
  ASSERT_NO_FATAL_FAILURE(PrepareCentral());
  const int64_t did = AddDevice("site", "203.0.113.2");
  AddSensor(did, "icmp_rtt", "", 30);
  InNamespace([&] {
    ASSERT_NO_FATAL_FAILURE(EnrolProbe());
    ASSERT_NO_FATAL_FAILURE(SignIn());
    ASSERT_NO_FATAL_FAILURE(AssignToProbe(did));
    ASSERT_TRUE(WaitProbeLog("[agent] shipped 1 sample(s)")) << ProbeLog();

    // The central stopped: after the session's 5 s the waits grow, and the
    // spool grows.
    ASSERT_NO_FATAL_FAILURE(StopCentral());
    const int64_t bytes = SpoolBytes();
    ASSERT_TRUE(WaitProbeLog("; retrying in 20s", 90000)) << ProbeLog();
    const std::string log = ProbeLog();
    const size_t ended = log.find("[agent] session ended; reconnecting"), ten = log.find("; retrying in 10s");
    EXPECT_TRUE(ended != std::string::npos && ten != std::string::npos && ended < ten) << log;
    EXPECT_EQ(std::string::npos, log.find("; retrying in 5s")) << log;
    EXPECT_TRUE(WaitUntil([&] { return SpoolBytes() > bytes; }, 90000)) << "spool_*.seg did not grow";
    const uint64_t mark = TrimMark();
    ASSERT_NO_FATAL_FAILURE(RestartCentral(2));
    ASSERT_TRUE(WaitUntil([&] { return TrimMark() > mark; }, 90000)) << "trim.wm did not advance\n" << ProbeLog();
    // The next beat's last number is acknowledged in its turn.
    const int64_t beat = BeatLastSeq();
    EXPECT_TRUE(WaitUntil([&] { return BeatLastSeq() > beat && TrimMark() >= static_cast<uint64_t>(BeatLastSeq()); },
                          90000))
        << TrimMark() << " " << BeatLastSeq();

    // SIGKILL while the link drops everything: what was acknowledged stays
    // acknowledged, the rest is sent again.
    ASSERT_TRUE(probeNs_.Run("nft add table inet t && nft add chain inet t out '{ type filter hook output priority 0 ; }' "
                             "&& nft add rule inet t out tcp dport 8444 drop"));
    const int64_t held = SpoolBytes();
    ASSERT_TRUE(WaitUntil([&] { return SpoolBytes() > held; }, 90000));
    const uint64_t before = TrimMark();
    probe_->KillGroup();
    ASSERT_TRUE(probeNs_.Run("nft flush ruleset"));
    const size_t connects = CountIn(ProbeLog(), "[agent] connected to 198.51.100.1:8444");
    ASSERT_TRUE(StartProbe());
    ASSERT_TRUE(WaitUntil([&] { return CountIn(ProbeLog(), "[agent] connected to 198.51.100.1:8444") > connects; },
                          60000));
    EXPECT_TRUE(WaitUntil([&] { return TrimMark() > before; }, 60000));
    EXPECT_GE(TrimMark(), before);
    EXPECT_EQ(0u, CountIn(Log(), "skipped items")) << Log();

    // Started without a central: the waits are 5, 10, 20 s; a stop during
    // one ends the probe at once.
    ASSERT_NO_FATAL_FAILURE(StopCentral());
    // The central's mark, written as the session ended, covers all the
    // probe was told was stored.
    EXPECT_GE(static_cast<uint64_t>(CentralMark()), TrimMark());
    ASSERT_TRUE(StopProbe());
    const size_t from = ProbeLog().size();
    ASSERT_TRUE(StartProbe());
    ASSERT_TRUE(WaitUntil([&] { return ProbeLog().find("; retrying in 20s", from) != std::string::npos; }, 90000))
        << ProbeLog();
    const std::string cold = ProbeLog().substr(from);
    const size_t w5 = cold.find("; retrying in 5s"), w10 = cold.find("; retrying in 10s");
    EXPECT_TRUE(w5 != std::string::npos && w10 != std::string::npos && w5 < w10) << cold;
    kill(probe_->Pid(), SIGINT);
    ASSERT_TRUE(probe_->WaitExit(20000)) << ProbeLog();
    std::smatch m;
    const std::string last = ProbeLog().substr(from);
    ASSERT_TRUE(std::regex_search(last, m, std::regex("\\[service\\] stopping: probe agent ([0-9.]+) s\n[^\n]*done")))
        << last;
    EXPECT_LT(std::stod(m[1].str()), 1.5) << m[0].str();
  });
}

}  // namespace
