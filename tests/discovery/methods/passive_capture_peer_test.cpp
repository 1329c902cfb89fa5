// The passive method capturing what lldpd in a peer namespace announces
// over LLDP and CDP toward the test's own namespace, and the capture
// layer without its library.
#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>

#include "discovery/methods/agent_methods.h"
#include "discovery/methods/passive_frames.h"
#include "platform/net/packet_capture.h"
#include "tests/discovery/methods/infra_peer.h"
#include "tests/service/netns_fixture.h"
#include "tests/service/test_dirs.h"

TEST(PassiveCapturePeer, LldpAndCdpAnnouncementsBecomeNeighbourRecords) {
  if (!PcapAvailable()) GTEST_SKIP() << "libpcap is not installed (scripts/packages/test/discovery-peers.txt)";
  const std::filesystem::path dir = nvtest::TempDir("passive-peer");
  const std::string d = dir.string();
  std::ofstream(dir / "lldpd.conf") << "configure lldp tx-interval 1\nconfigure system hostname edge-sw2\n";
  std::ofstream(dir / "ours.conf") << "configure lldp tx-interval 1\nconfigure system hostname probe-side\n";
  std::string why;
  const bool ran = RunInPrivateNetns("", [&] {
    CInfraPeer link("nvc0", "nvc1", "10.83.0");
    ASSERT_TRUE(link.Up(&why)) << why;
    ASSERT_TRUE(link.Peer().Run("sysctl -qw net.ipv4.ip_forward=1"));
    // -cc: CDP is sent even when no CDP neighbour was heard.
    ASSERT_TRUE(link.StartThere("lldpd -d -cc -u " + d + "/lldpd.sock -I nvc1 -C nvc1 -m 10.83.0.9 -O " + d +
                                    "/lldpd.conf",
                                d + "/lldpd.log"));
    // lldpd sends LLDP beside the forced CDP once it hears an LLDP neighbour.
    ASSERT_TRUE(link.StartHere("lldpd -d -u " + d + "/ours.sock -I nvc0 -O " + d + "/ours.conf", d + "/ours.log"));
    ASSERT_TRUE(CPeerNetns::WaitFor(
        link.Peer().Wrap("lldpcli -u " + d + "/lldpd.sock show neighbors | grep -q probe-side")));
    const std::string peerMac = link.Peer().Output("ip -br link show nvc1 | awk '{print $3}'");

    CPcapPassiveMethod passive("nvc0", "probe-7", 3000);
    std::vector<disc_host_t> out;
    const int found = passive.Discover({}, &out);
    EXPECT_EQ(found, static_cast<int>(out.size()));
    const disc_host_t* lldp = nullptr;
    const disc_host_t* cdp = nullptr;
    for (const disc_host_t& h : out) {
      if (h.sys_name != "edge-sw2") continue;  // our own lldpd's frames are captured too
      if (h.method == "lldp" && !lldp) lldp = &h;
      if (h.method == "cdp" && !cdp) cdp = &h;
    }
    ASSERT_NE(lldp, nullptr) << out.size() << " records; " << nvtest::Slurp(dir / "lldpd.log");
    EXPECT_EQ(lldp->sys_name, "edge-sw2");
    EXPECT_EQ(lldp->mac, peerMac);
    EXPECT_EQ(lldp->address, "10.83.0.9");
    EXPECT_NE(lldp->capabilities & kCapRouter, 0u);
    EXPECT_EQ(lldp->neighbour_flag, 1);
    EXPECT_FALSE(lldp->neighbour_texts[0].empty()) << "the announcing device's own port";
    EXPECT_EQ(lldp->neighbour_texts[1], "probe-7");
    EXPECT_EQ(lldp->neighbour_texts[2], "nvc0");
    EXPECT_EQ(lldp->neighbour_texts[3], "lldp");
    ASSERT_NE(cdp, nullptr);
    EXPECT_EQ(cdp->sys_name, "edge-sw2");
    EXPECT_EQ(cdp->address, "10.83.0.9");
    EXPECT_NE(cdp->capabilities & kCapRouter, 0u);
    EXPECT_FALSE(cdp->model.empty()) << "the platform text";
    EXPECT_EQ(cdp->neighbour_texts[0], "nvc1");
    EXPECT_EQ(cdp->neighbour_texts[1], "probe-7");
    EXPECT_EQ(cdp->neighbour_texts[2], "nvc0");
    EXPECT_EQ(cdp->neighbour_texts[3], "cdp");

    // A quiet interface: the capture still ends on time.
    ASSERT_TRUE(link.Peer().Run("true"));
    CPcapPassiveMethod quiet("lo", "probe-7", 500);
    out.clear();
    EXPECT_EQ(quiet.Discover({}, &out), 0);
    CPcapPassiveMethod missing("nvc9-none", "probe-7", 500);
    out.clear();
    EXPECT_EQ(missing.Discover({}, &out), 0);
    CPcapPassiveMethod none("", "probe-7", 500);
    EXPECT_EQ(none.Discover({}, &out), 0);
  }, &why);
  if (!ran) NV_SKIP_OR_FAIL(why);
  std::filesystem::remove_all(dir);
}

// The library is looked for once per process: a fresh run of this program
// with the name overridden finds none.
TEST(PacketCapture, AnOverriddenLibraryNameThatIsMissingMeansNoCapture) {
  const std::string command = "NORVANE_PCAP_LIBRARY=libpcap-nv-missing.so.0 /proc/" + std::to_string(getpid()) +
                              "/exe --gtest_also_run_disabled_tests "
                              "--gtest_filter=PacketCaptureChild.DISABLED_NothingLoadsUnderTheOverride >/dev/null 2>&1";
  EXPECT_EQ(system(command.c_str()), 0);
}

TEST(PacketCaptureChild, DISABLED_NothingLoadsUnderTheOverride) {
  std::string version = "untouched";
  CPcapPassiveMethod passive("nvc0", "p", 200);
  std::vector<disc_host_t> out;
  EXPECT_FALSE(PcapLoad());
  EXPECT_FALSE(PcapAvailable());
  EXPECT_FALSE(PcapLibVersion(&version));
  EXPECT_EQ(version, "untouched");
  EXPECT_EQ(passive.Discover({}, &out), 0);
  EXPECT_TRUE(out.empty());
}
