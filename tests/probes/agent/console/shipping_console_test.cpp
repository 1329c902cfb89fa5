// Shipping to the real central: norvand -console (central mode, SQLite,
// probelistenport 8444) in the test's network namespace, the probe tool
// (enrolment, spool, shipper, session, connect back-off) in a peer
// namespace behind a veth pair, where nftables rules drop the link. The
// probe is killed with SIGKILL and restarted, norvand is stopped and
// started; the central must have stored every number once and in order.
#include <gtest/gtest.h>

#include <csignal>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <string>

#include "platform/process/child_process.h"
#include "probes/central/registry/enroll_tokens.h"
#include "tests/service/peer_netns.h"
#include "tests/service/startup/console_poll_fixture.h"

namespace fs = std::filesystem;

namespace {

constexpr uint64_t kCount = 20000;

class ShippingConsole : public nvtest::ConsolePollFixture {
 protected:
  void TearDown() override {
    if (probe_) probe_->KillGroup();
    nvtest::ConsolePollFixture::TearDown();
  }
  static bool WaitUntil(const std::function<bool()>& condition, int limitMs) {
    for (int waited = 0; waited < limitMs; waited += 50) {
      if (condition()) return true;
      nvtest::SleepMs(50);
    }
    return condition();
  }
  int64_t Count(const std::string& text) {
    const std::string log = Log();
    int64_t n = 0;
    for (size_t at = log.find(text); at != std::string::npos; at = log.find(text, at + 1)) ++n;
    return n;
  }
  fs::path Data() { return dir_ / "probe"; }
  std::string ProbeLog() { return nvtest::Slurp(Data() / "probe.log"); }
  size_t ProbeLines(const std::string& needle) {
    const std::string log = ProbeLog();
    size_t n = 0;
    for (size_t at = log.find(needle); at != std::string::npos; at = log.find(needle, at + 1)) ++n;
    return n;
  }
  uint64_t Acked() {
    std::string b = nvtest::Slurp(Data() / "spool" / "trim.wm");
    uint64_t v = 0;
    for (int i = static_cast<int>(b.size()) - 1; i >= 0 && b.size() == 8; --i) v = (v << 8) | static_cast<uint8_t>(b[i]);
    return v;
  }
  int64_t SpoolBytes() {
    int64_t n = 0;
    std::error_code ec;
    for (const auto& e : fs::directory_iterator(Data() / "spool", ec))
      if (e.path().extension() == ".seg") n += static_cast<int64_t>(fs::file_size(e.path(), ec));
    return n;
  }
  bool StartProbe() {
    probe_ = std::make_unique<CChildProcess>();
    int in = -1;
    const std::string command = "exec nsenter -t " + std::to_string(peer_.Pid()) + " -n " NV_PROBE_SHIP_TOOL
                                " --central 10.96.0.2 --port 8444 --enrol " + secret_ + " --ca " +
                                (home_ / "certs" / "ca.pem").string() + " --data " + Data().string() +
                                " --count " + std::to_string(kCount) +
                                " --pace-us 1200 --silence-ms 2000 >> " + (Data() / "probe.log").string() + " 2>&1";
    if (probe_->Start({"/bin/sh", "-c", command},
                      {"PATH=/usr/local/sbin:/usr/local/bin:/usr/sbin:/usr/bin:/sbin:/bin"}, &in) != 0)
      return false;
    close(in);
    return true;
  }
  // The session notices the dead link, the spool grows while the rule
  // holds, and what was shipped is acknowledged once it is gone.
  void Outage(const char* name) {
    SCOPED_TRACE(name);
    const size_t ended = ProbeLines("[tool] session ended");
    const int64_t bytes = SpoolBytes();
    ASSERT_TRUE(peer_.Run("nft add table inet t && nft add chain inet t out '{ type filter hook output priority 0 ; }'"
                          " && nft add rule inet t out tcp dport 8444 drop"));
    EXPECT_TRUE(WaitUntil([&] { return ProbeLines("[tool] session ended") > ended; }, 30000)) << ProbeLog();
    EXPECT_TRUE(WaitUntil([&] { return SpoolBytes() > bytes + 20000; }, 30000)) << "spool_*.seg did not grow";
    const uint64_t mark = Acked();
    ASSERT_TRUE(peer_.Run("nft flush ruleset"));
    EXPECT_TRUE(WaitUntil([&] { return Acked() > mark; }, 60000)) << "trim.wm did not advance\n" << ProbeLog();
  }

  CPeerNetns peer_;
  std::unique_ptr<CChildProcess> probe_;
  std::string secret_;
};

TEST_F(ShippingConsole, NothingIsLostOverDropsAKillAndACentralRestart) {
  ASSERT_NO_FATAL_FAILURE(SeedDatabase());
  {
    CEnrollTokenStore tokens(db_.get());
    ASSERT_EQ(0, tokens.MintEnrollToken(0, time(nullptr), &secret_));
  }
  WriteConfig([](CNVConfig& c) { c.probelistenport = 8444; });
  fs::create_directories(Data());
  InNamespace([&] {
    Start({"-console"});
    ASSERT_TRUE(WaitForLog("[gateway] listening for probes on 0.0.0.0:8444")) << Log();
    ASSERT_TRUE(peer_.Started());
    const std::string pid = std::to_string(peer_.Pid());
    ASSERT_EQ(0, system(("ip link add nvs0 type veth peer name nvs1 netns " + pid +
                         " && ip addr add 10.96.0.2/24 dev nvs0 && ip link set nvs0 up").c_str()));
    ASSERT_TRUE(peer_.Run("ip link set lo up && ip addr add 10.96.0.1/24 dev nvs1 && ip link set nvs1 up"));
    ASSERT_TRUE(StartProbe());
    auto ackedReaches = [&](uint64_t n) { return WaitUntil([&] { return Acked() >= n; }, 60000); };
    ASSERT_TRUE(ackedReaches(1000)) << ProbeLog() << Log();
    Outage("first drop");
    ASSERT_TRUE(ackedReaches(Acked() + 1000));
    probe_->KillGroup();  // SIGKILL, wherever it was
    ASSERT_TRUE(StartProbe());
    ASSERT_TRUE(ackedReaches(Acked() + 1000));
    Outage("second drop");
    ASSERT_TRUE(ackedReaches(Acked() + 500));
    kill(pid_, SIGINT);
    ASSERT_TRUE(WIFEXITED(WaitExit()));
    Start({"-console"});
    ASSERT_TRUE(WaitUntil([&] { return Count("[gateway] listening for probes on 0.0.0.0:8444") == 2; }, 60000));
    ASSERT_TRUE(ackedReaches(Acked() + 500)) << ProbeLog();
    Outage("third drop");
    ASSERT_TRUE(probe_->WaitExit(120000)) << "the probe did not finish\n" << ProbeLog();
    EXPECT_EQ(0, probe_->ExitCode());
    kill(pid_, SIGINT);
    ASSERT_TRUE(WIFEXITED(WaitExit()));

    // Stored only at the mark plus one: a count of exactly kCount with the
    // mark at kCount and no skip is every number once, in order.
    const std::string guid = nvtest::Slurp(Data() / "guid").substr(0, 36);
    const std::string log = Log();
    int64_t ingested = 0;
    const std::string ended = "[gateway] probe session ended: " + guid + " (";
    for (size_t at = log.find(ended); at != std::string::npos; at = log.find(ended, at + 1))
      ingested += atoll(log.c_str() + at + ended.size());
    EXPECT_EQ(static_cast<int64_t>(kCount), ingested) << log;
    EXPECT_EQ(0, Count("[gateway] probe " + guid + " skipped items"));
    EXPECT_EQ(static_cast<int64_t>(kCount),
              Scalar("SELECT last_acked_seq FROM nrvn_s_probe WHERE guid='" + guid + "'"));
  });
}

}  // namespace
