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
#include "tests/norvand/console_poll_fixture.h"
#include "tests/service/peer_netns.h"
#include "tests/telemetry/event_store_view.h"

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
  bool StartProbe(const std::string& extra = "--count 20000 --pace-us 1200", const std::string& env = "") {
    probe_ = std::make_unique<CChildProcess>();
    int in = -1;
    const std::string command = "exec nsenter -t " + std::to_string(peer_.Pid()) + " -n " NV_PROBE_SHIP_TOOL
                                " --central 10.96.0.2 --port 8444 --enrol " + secret_ + " --ca " +
                                (home_ / "certs" / "ca.pem").string() + " --data " + Data().string() +
 " " + extra +
                                " --silence-ms 2000 >> " + (Data() / "probe.log").string() + " 2>&1";
    std::vector<std::string> environment = {"PATH=/usr/local/sbin:/usr/local/bin:/usr/sbin:/usr/bin:/sbin:/bin"};
    if (!env.empty()) environment.push_back(env);
    if (probe_->Start({"/bin/sh", "-c", command}, environment, &in) != 0)
      return false;
    close(in);
    return true;
  }
  bool Drop() {
    return peer_.Run("nft add table inet t && nft add chain inet t out '{ type filter hook output priority 0 ; }' && "
                     "nft add rule inet t out tcp dport 8444 drop");
  }
  bool Heal() { return peer_.Run("nft flush ruleset"); }
  // Mints a secret, starts norvand and joins the probe's namespace to it.
  void StartCentral() {
    ASSERT_NO_FATAL_FAILURE(SeedDatabase());
    {
      CEnrollTokenStore tokens(db_.get());
      ASSERT_EQ(0, tokens.MintEnrollToken(0, time(nullptr), &secret_));
    }
    WriteConfig([](CNVConfig& c) { c.probelistenport = 8444; });
    fs::create_directories(Data());
  }
  void JoinProbeNamespace() {
    Start({"-console"});
    ASSERT_TRUE(WaitForLog("[gateway] listening for probes on 0.0.0.0:8444")) << Log();
    ASSERT_TRUE(peer_.Started());
    const std::string pid = std::to_string(peer_.Pid());
    ASSERT_EQ(0, system(("ip link add nvs0 type veth peer name nvs1 netns " + pid +
                         " && ip addr add 10.96.0.2/24 dev nvs0 && ip link set nvs0 up").c_str()));
    ASSERT_TRUE(peer_.Run("ip link set lo up && ip addr add 10.96.0.1/24 dev nvs1 && ip link set nvs1 up"));
  }
  // The items each session of the probe stored, summed over the log.
  int64_t Ingested(const std::string& guid) {
    const std::string log = Log();
    int64_t ingested = 0;
    const std::string ended = "[gateway] probe session ended: " + guid + " (";
    for (size_t at = log.find(ended); at != std::string::npos; at = log.find(ended, at + 1))
      ingested += atoll(log.c_str() + at + ended.size());
    return ingested;
  }
  std::string Guid() { return nvtest::Slurp(Data() / "guid").substr(0, 36); }

  // The session notices the dead link, the spool grows while the rule
  // holds, and what was shipped is acknowledged once it is gone.
  void Outage(const char* name) {
    SCOPED_TRACE(name);
    const size_t ended = ProbeLines("[tool] session ended");
    const int64_t bytes = SpoolBytes();
    ASSERT_TRUE(Drop());
    EXPECT_TRUE(WaitUntil([&] { return ProbeLines("[tool] session ended") > ended; }, 30000)) << ProbeLog();
    EXPECT_TRUE(WaitUntil([&] { return SpoolBytes() > bytes + 20000; }, 30000)) << "spool_*.seg did not grow";
    const uint64_t mark = Acked();
    ASSERT_TRUE(Heal());
    EXPECT_TRUE(WaitUntil([&] { return Acked() > mark; }, 60000)) << "trim.wm did not advance\n" << ProbeLog();
  }

  CPeerNetns peer_;
  std::unique_ptr<CChildProcess> probe_;
  std::string secret_;
};

TEST_F(ShippingConsole, NothingIsLostOverDropsAKillAndACentralRestart) {
  ASSERT_NO_FATAL_FAILURE(StartCentral());
  InNamespace([&] {
    ASSERT_NO_FATAL_FAILURE(JoinProbeNamespace());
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
    const std::string guid = Guid();
    EXPECT_EQ(static_cast<int64_t>(kCount), Ingested(guid)) << Log();
    EXPECT_EQ(0, Count("[gateway] probe " + guid + " skipped items"));
    EXPECT_EQ(static_cast<int64_t>(kCount),
              Scalar("SELECT last_acked_seq FROM nrvn_s_probe WHERE guid='" + guid + "'"));
  });
}

// A spool over its cap drops whole old segments while the link is down; the
// session announces the hole and the central logs one skip line for it.
TEST_F(ShippingConsole, SpoolOverItsCapLeavesOneAnnouncedHole) {
  constexpr uint64_t kItems = 2500;
  ASSERT_NO_FATAL_FAILURE(StartCentral());
  InNamespace([&] {
    ASSERT_NO_FATAL_FAILURE(JoinProbeNamespace());
    // Enrolled first, then cut off: records of about 1 kB against a cap of
    // 256 KiB, so that the oldest 1 MiB segment goes once a second starts.
    ASSERT_TRUE(StartProbe("--count 1 --pace-us 0"));
    ASSERT_TRUE(probe_->WaitExit(60000)) << ProbeLog();
    ASSERT_TRUE(Drop());
    ASSERT_TRUE(StartProbe("--count " + std::to_string(kItems + 1) + " --pace-us 100 --pad 1000 --cap 262144"));
    const fs::path first = Data() / "spool" / "spool_00000000000000000002.seg";
    ASSERT_TRUE(WaitUntil([&] { return fs::exists(first); }, 30000)) << ProbeLog();
    ASSERT_TRUE(WaitUntil([&] { return !fs::exists(first) && SpoolBytes() > 0; }, 30000));
    // Every item is written, or gone with its segment, before the link
    // heals: a busy central that acknowledges slower than the probe writes
    // would otherwise see the spool drop more segments over the session.
    ASSERT_TRUE(WaitUntil([&] { return ProbeLines("[tool] shipped up to " + std::to_string(kItems + 1) + "\n") == 1; },
                          60000))
        << ProbeLog();
    ASSERT_TRUE(Heal());
    ASSERT_TRUE(probe_->WaitExit(120000)) << "the probe did not finish\n" << ProbeLog();
    EXPECT_EQ(0, probe_->ExitCode());
    kill(pid_, SIGINT);
    ASSERT_TRUE(WIFEXITED(WaitExit()));
    const std::string guid = Guid();
    const std::string skip = "[gateway] probe " + guid + " skipped items 2 to ";
    ASSERT_EQ(1, Count(skip)) << Log();
    const std::string log = Log();
    const uint64_t to = strtoull(log.c_str() + log.find(skip) + skip.size(), nullptr, 10);
    // At least the whole first segment: 1 MiB of records of about 1 kB with
    // their framing, some 985 of them (more when later ones went too).
    EXPECT_GT(to, 900u);
    EXPECT_EQ(static_cast<int64_t>(kItems + 1 - (to - 1)), Ingested(guid)) << Log() << ProbeLog();
    EXPECT_EQ(static_cast<int64_t>(kItems + 1), Scalar("SELECT last_acked_seq FROM nrvn_s_probe WHERE guid='" + guid + "'"));
  });
}

// A probe of version 1.1 is offered norvand's own program: it fetches it,
// checks its SHA-256 and stages it (0600) before it says Bye.
TEST_F(ShippingConsole, OutOfDateProbeStagesTheCentralsProgramVerified) {
  ASSERT_NO_FATAL_FAILURE(StartCentral());
  InNamespace([&] {
    ASSERT_NO_FATAL_FAILURE(JoinProbeNamespace());
    ASSERT_TRUE(StartProbe("--count 1 --update 1", "NORVANE_VERSION_TEXT=1.1"));
    ASSERT_TRUE(probe_->WaitExit(120000)) << ProbeLog();
    EXPECT_EQ(0, probe_->ExitCode());
    EXPECT_NE(std::string::npos, ProbeLog().find("[update] 1.2 staged + verified; restarting to apply\n")) << ProbeLog();
    const fs::path staged = Data() / "probe-update.staged";
    ASSERT_TRUE(fs::exists(staged));
    EXPECT_FALSE(fs::exists(Data() / "probe-update.part"));
    EXPECT_EQ(0600u, static_cast<unsigned>(fs::status(staged).permissions()));
    EXPECT_EQ(0, system(("cmp -s " + staged.string() + " " NV_NORVAND_PATH).c_str())) << "not norvand's program";
    EXPECT_TRUE(WaitForLog("[update] probe " + Guid() + " staged 1.2"));
    kill(pid_, SIGINT);
    ASSERT_TRUE(WIFEXITED(WaitExit()));
  });
}

// Discovery ships through the shipper: a finding of three hosts and an
// events message become three devices and one stored event.
TEST_F(ShippingConsole, FindingAndEventsShippedByDiscoveryLandAtTheCentral) {
  ASSERT_NO_FATAL_FAILURE(StartCentral());
  InNamespace([&] {
    ASSERT_NO_FATAL_FAILURE(JoinProbeNamespace());
    ASSERT_TRUE(StartProbe("--count 3 --discovery 1"));
    ASSERT_TRUE(probe_->WaitExit(120000)) << ProbeLog();
    EXPECT_EQ(0, probe_->ExitCode());
    kill(pid_, SIGINT);
    ASSERT_TRUE(WIFEXITED(WaitExit()));
    EXPECT_EQ(3, Ingested(Guid())) << Log();
    EXPECT_EQ(3, Scalar("SELECT COUNT(*) FROM nrvn_s_device WHERE primary_address IN "
                        "('10.97.0.11', '10.97.0.12', '10.97.0.13')"));
    const std::string file = (home_ / "events.db").string();
    const std::string events = Shell("sqlite3 " + file + " \"" + teltest::EventStoreViewScript(file) +
                                     "SELECT host, msgid FROM nv_event WHERE app='norvane-probe' AND "
                                     "message='probe sweep finished: 3 host(s)'\"");
    EXPECT_EQ(Guid() + "|log.note\n", events);
  });
}

// The session against norvand's marks: a probe whose oldest record is 15
// after a mark of 10 announces the hole first; a spool of 100,000 small
// records built up while the link was down is replayed without stalling.
TEST_F(ShippingConsole, SessionResumesAfterTheMarkAndReplaysALongOutage) {
  ASSERT_NO_FATAL_FAILURE(StartCentral());
  InNamespace([&] {
    ASSERT_NO_FATAL_FAILURE(JoinProbeNamespace());
    ASSERT_TRUE(StartProbe("--count 1 --pace-us 0"));  // enrolled, item 1 stored
    ASSERT_TRUE(probe_->WaitExit(60000)) << ProbeLog();
    const std::string guid = Guid();
    const std::string self = " FROM nrvn_s_probe WHERE guid='" + guid + "'";
    int rc = -1;
    const std::string mark = "UPDATE nrvn_s_probe SET last_acked_seq=10 WHERE guid='" + guid + "'";
    for (int i = 0; i < 500 && rc < 1; ++i) {
      rc = db_->Update(mark.c_str(), -1);
      if (rc < 1) nvtest::SleepMs(20);
    }
    ASSERT_EQ(1, rc) << db_->LastErrorText();
    ASSERT_TRUE(StartProbe("--count 40 --pace-us 0 --first 15"));
    ASSERT_TRUE(probe_->WaitExit(60000)) << ProbeLog();
    EXPECT_EQ(0, probe_->ExitCode());
    EXPECT_TRUE(WaitForLog("[gateway] probe " + guid + " skipped items 11 to 14 (its spool no longer holds them)"));
    // The central writes the mark when it sees the session end, after the
    // probe has read its last acknowledgement and left.
    EXPECT_TRUE(WaitUntil([&] { return Scalar("SELECT last_acked_seq" + self) == 40; }, 60000))
        << Scalar("SELECT last_acked_seq" + self);

    // 100,000 records spooled behind a dropped link, then the link comes back.
    constexpr int64_t kReplay = 100000;
    ASSERT_TRUE(Drop());
    ASSERT_TRUE(StartProbe("--count " + std::to_string(40 + kReplay) + " --pace-us 0"));
    ASSERT_TRUE(WaitUntil([&] { return ProbeLines("[tool] shipped up to") == 3; }, 120000)) << ProbeLog();
    ASSERT_TRUE(Heal());
    ASSERT_TRUE(probe_->WaitExit(180000)) << "the replay did not finish\n" << ProbeLog();
    EXPECT_EQ(0, probe_->ExitCode());
    kill(pid_, SIGINT);
    ASSERT_TRUE(WIFEXITED(WaitExit()));
    EXPECT_EQ(1 + 26 + kReplay, Ingested(guid)) << Log();
    EXPECT_EQ(1, Count("skipped items"));
    EXPECT_EQ(40 + kReplay, Scalar("SELECT last_acked_seq" + self));
  });
}

}  // namespace
