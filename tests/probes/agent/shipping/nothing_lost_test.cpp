// Shipping over a failing link, as real processes: the probe tool (spool,
// shipper, session, connect back-off) in the test's network namespace and
// the central in a peer namespace behind a veth pair. nftables rules in the
// probe's namespace drop the link; the probe is killed with SIGKILL and
// restarted; the central is stopped and started. The central's store must
// hold every number once and in order; a spool over its cap leaves exactly
// one announced hole.
#include <gtest/gtest.h>
#include <signal.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <algorithm>
#include <functional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "platform/process/child_process.h"
#include "tests/probes/link/test_pki.h"
#include "tests/service/netns_fixture.h"
#include "tests/service/peer_netns.h"
#include "tests/service/test_dirs.h"

namespace fs = std::filesystem;

namespace {

constexpr const char* kCentralAddress = "10.96.0.2";
const std::vector<std::string> kEnv = {"PATH=/usr/local/sbin:/usr/local/bin:/usr/sbin:/usr/bin:/sbin:/bin"};

bool WaitUntil(const std::function<bool()>& condition, int limitMs) {
  for (int waited = 0; waited < limitMs; waited += 50) {
    if (condition()) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  return condition();
}

std::vector<std::string> Lines(const fs::path& p) {
  std::vector<std::string> out;
  std::ifstream in(p);
  for (std::string line; std::getline(in, line);) out.push_back(line);
  return out;
}

size_t CountLines(const fs::path& p, const std::string& needle) {
  size_t n = 0;
  for (const std::string& line : Lines(p)) n += line.find(needle) != std::string::npos;
  return n;
}

class ProbeShipping : public ::testing::Test {
 protected:
  void SetUp() override {
    root_ = nvtest::TempDir("shipping");
    certs_ = root_ / "certs";
    state_ = root_ / "central";
    data_ = root_ / "probe";
    fs::create_directories(state_);
    fs::create_directories(data_);
    fs::create_directories(certs_);
  }
  void TearDown() override {
    if (probe_) probe_->KillGroup();
    if (central_) central_->KillGroup();
  }

  // Our end 10.96.0.1 on nvs0, the central's 10.96.0.2 on nvs1.
  bool LinkUp(std::string* why) {
    if (!peer_.Started()) return *why = "the peer namespace did not start", false;
    const std::string pid = std::to_string(peer_.Pid());
    if (system(("ip link add nvs0 type veth peer name nvs1 netns " + pid +
                " && ip addr add 10.96.0.1/24 dev nvs0 && ip link set nvs0 up")
                   .c_str()) != 0)
      return *why = "no veth pair", false;
    if (!peer_.Run("ip link set lo up && ip addr add 10.96.0.2/24 dev nvs1 && ip link set nvs1 up"))
      return *why = "the central's end did not come up", false;
    if (!pki_.Make(certs_.string(), "Norvane Probe CA", "probe-guid-1")) return *why = "no certificates", false;
    return true;
  }
  static bool Spawn(std::unique_ptr<CChildProcess>* child, const std::string& command) {
    *child = std::make_unique<CChildProcess>();
    int in = -1;
    if ((*child)->Start({"/bin/sh", "-c", command}, kEnv, &in) != 0) return false;
    close(in);
    return true;
  }
  bool StartCentral() {
    const size_t before = CountLines(state_ / "central.log", "[central] listening");
    if (!Spawn(&central_, "exec nsenter -t " + std::to_string(peer_.Pid()) + " -n " NV_SCRIPTED_CENTRAL_TOOL
                              " --port 8444 --certs " + certs_.string() + " --state " + state_.string() +
                              " >> " + (state_ / "central.log").string() + " 2>&1"))
      return false;
    return WaitUntil([&] { return CountLines(state_ / "central.log", "[central] listening") > before; }, 20000);
  }
  bool StopCentral() {
    kill(central_->Pid(), SIGTERM);
    return central_->WaitExit(20000) && central_->ExitCode() == 0;
  }
  bool StartProbe(const std::string& extra) {
    return Spawn(&probe_, std::string("exec ") + NV_PROBE_SHIP_TOOL + " --central " + kCentralAddress +
                              " --port 8444 --certs " + certs_.string() + " --data " + data_.string() +
                              " --silence-ms 2000 " + extra + " >> " + (data_ / "probe.log").string() + " 2>&1");
  }
  size_t Stored() { return Lines(state_ / "stored.txt").size(); }
  int64_t SpoolBytes() {
    int64_t n = 0;
    std::error_code ec;
    for (const auto& e : fs::directory_iterator(data_ / "spool", ec))
      if (e.path().extension() == ".seg") n += static_cast<int64_t>(fs::file_size(e.path(), ec));
    return n;
  }
  uint64_t TrimMark() {
    std::string b = nvtest::Slurp(data_ / "spool" / "trim.wm");
    uint64_t v = 0;
    for (int i = static_cast<int>(b.size()) - 1; i >= 0 && b.size() == 8; --i) v = (v << 8) | static_cast<uint8_t>(b[i]);
    return v;
  }
  static bool Drop() {
    return system("nft add table inet t && nft add chain inet t out '{ type filter hook output priority 0 ; }' && "
                  "nft add rule inet t out tcp dport 8444 drop") == 0;
  }
  static bool Heal() { return system("nft flush ruleset") == 0; }

  // One outage: the session notices the dead link, the spool grows while
  // the rule holds, and the trim mark moves on once it is gone.
  void Outage(const char* name) {
    SCOPED_TRACE(name);
    const size_t ended = CountLines(data_ / "probe.log", "[tool] session ended");
    const int64_t bytes = SpoolBytes();
    ASSERT_TRUE(Drop());
    EXPECT_TRUE(WaitUntil([&] { return CountLines(data_ / "probe.log", "[tool] session ended") > ended; }, 30000));
    EXPECT_TRUE(WaitUntil([&] { return SpoolBytes() > bytes + 20000; }, 30000)) << "the spool did not grow";
    const uint64_t mark = TrimMark();
    ASSERT_TRUE(Heal());
    EXPECT_TRUE(WaitUntil([&] { return TrimMark() > mark; }, 60000)) << "trim.wm did not advance";
  }

  fs::path root_, certs_, state_, data_;
  TestPki pki_;
  CPeerNetns peer_;
  std::unique_ptr<CChildProcess> central_, probe_;
};

}  // namespace

TEST_F(ProbeShipping, NothingIsLostOverDropsAKillAndACentralRestart) {
  std::string why;
  if (!RunInPrivateNetns("", [&] {
        ASSERT_TRUE(LinkUp(&why)) << why;
        ASSERT_TRUE(StartCentral());
        constexpr uint64_t kCount = 20000;
        const std::string args = "--count " + std::to_string(kCount) + " --pace-us 1200";
        ASSERT_TRUE(StartProbe(args));
        auto storedReaches = [&](size_t n) { return WaitUntil([&] { return Stored() >= n; }, 60000); };
        ASSERT_TRUE(storedReaches(1000));
        Outage("first drop");
        ASSERT_TRUE(storedReaches(Stored() + 1000));
        probe_->KillGroup();  // SIGKILL, wherever it was
        ASSERT_TRUE(StartProbe(args));
        ASSERT_TRUE(storedReaches(Stored() + 1000));
        Outage("second drop");
        ASSERT_TRUE(storedReaches(Stored() + 500));
        ASSERT_TRUE(StopCentral());
        ASSERT_TRUE(StartCentral());
        ASSERT_TRUE(storedReaches(Stored() + 500));
        Outage("third drop");
        ASSERT_TRUE(probe_->WaitExit(120000)) << "the probe did not finish";
        EXPECT_EQ(0, probe_->ExitCode());
        const std::vector<std::string> stored = Lines(state_ / "stored.txt");
        ASSERT_EQ(kCount, stored.size());
        for (uint64_t i = 0; i < stored.size(); ++i) {
          const std::string expected = std::to_string(i + 1) + " " + std::to_string(i + 1);
          ASSERT_EQ(expected, stored[i]) << "line " << i + 1;
        }
        EXPECT_TRUE(Lines(state_ / "skips.txt").empty());
        EXPECT_EQ(2u, CountLines(data_ / "probe.log", "[tool] resuming at")) << "one restart";
        // The restart resumed after what the first run had spooled.
        const std::vector<std::string> log = Lines(data_ / "probe.log");
        EXPECT_EQ(1, std::count(log.begin(), log.end(), "[tool] resuming at 1")) << nvtest::Slurp(data_ / "probe.log");
      }, &why))
    NV_SKIP_OR_FAIL(why);
}

TEST_F(ProbeShipping, SpoolOverItsCapLeavesOneAnnouncedHole) {
  std::string why;
  if (!RunInPrivateNetns("", [&] {
        ASSERT_TRUE(LinkUp(&why)) << why;
        ASSERT_TRUE(StartCentral());
        constexpr uint64_t kCount = 2500;
        ASSERT_TRUE(Drop());
        ASSERT_TRUE(StartProbe("--count " + std::to_string(kCount) + " --pace-us 100 --pad 1000 --cap 262144"));
        // Records of about 1 kB: the oldest 1 MiB segment goes once a second
        // one starts.
        const fs::path first = data_ / "spool" / "spool_00000000000000000001.seg";
        ASSERT_TRUE(WaitUntil([&] { return fs::exists(first); }, 20000));
        ASSERT_TRUE(WaitUntil([&] { return !fs::exists(first) && SpoolBytes() > 0; }, 30000));
        ASSERT_TRUE(Heal());
        ASSERT_TRUE(probe_->WaitExit(120000)) << "the probe did not finish";
        EXPECT_EQ(0, probe_->ExitCode());
        const std::vector<std::string> skips = Lines(state_ / "skips.txt");
        ASSERT_EQ(1u, skips.size());
        unsigned long long from = 0, to = 0;
        ASSERT_EQ(2, sscanf(skips[0].c_str(), "skip %llu to %llu", &from, &to)) << skips[0];
        EXPECT_EQ(1u, from);
        const std::vector<std::string> stored = Lines(state_ / "stored.txt");
        ASSERT_EQ(kCount - to, stored.size());
        for (uint64_t i = 0; i < stored.size(); ++i) {
          const std::string expected = std::to_string(to + 1 + i) + " " + std::to_string(to + 1 + i);
          ASSERT_EQ(expected, stored[i]);
        }
      }, &why))
    NV_SKIP_OR_FAIL(why);
}
