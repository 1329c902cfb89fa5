// The echo sweeps and the neighbour-cache methods against a peer host in a
// namespace of its own behind a veth pair: the peer's kernel answers the
// echoes of two of the targets, the neighbour cache then holds those two
// with the peer's MAC (and incomplete entries for the dead targets, which
// are skipped), the entries the test adds by hand are read by state, and the
// ICMPv6 sweep finds the peer's link-local address.
#include <gtest/gtest.h>
#include <linux/neighbour.h>
#include <sys/socket.h>

#include <algorithm>
#include <atomic>
#include <filesystem>
#include <fstream>

#include "discovery/engine/discovery_engine.h"
#include "discovery/local_discovery.h"
#include "discovery/methods/echo_methods.h"
#include "discovery/methods/nbns_method.h"
#include "discovery/methods/neighbour_methods.h"
#include "tests/service/peer_netns.h"
#include "tests/service/netns_fixture.h"
#include "tests/service/test_dirs.h"

namespace {

// Our end 10.77.0.1 on nvd0; the peer holds 10.77.0.9 and 10.77.0.10 on nvd1.
struct PeerLink {
  CPeerNetns peer;
  std::string peerMac;
  std::string peerLinkLocal;
  std::string why;

  bool Up() {
    if (!peer.Started()) return Fail("the peer namespace did not start");
    const std::string pid = std::to_string(peer.Pid());
    if (system(("ip link add nvd0 type veth peer name nvd1 netns " + pid).c_str()) != 0) return Fail("no veth pair");
    if (system("sysctl -qw net.ipv6.conf.nvd0.accept_dad=0 && ip addr add 10.77.0.1/24 dev nvd0 && "
               "ip link set nvd0 up") != 0)
      return Fail("our end did not come up");
    if (!peer.Run("ip link set lo up && sysctl -qw net.ipv6.conf.nvd1.accept_dad=0 && "
                  "ip addr add 10.77.0.9/24 dev nvd1 && ip addr add 10.77.0.10/24 dev nvd1 && ip link set nvd1 up"))
      return Fail("the peer's end did not come up");
    if (!CPeerNetns::WaitFor("ip link show nvd0 | grep -q 'state UP' && ip -6 addr show dev nvd0 scope link | "
                             "grep -q fe80 && ! ip -6 addr show dev nvd0 | grep -q tentative") ||
        !CPeerNetns::WaitFor(peer.Wrap("ip -6 addr show dev nvd1 scope link | grep -q fe80 && ! ip -6 addr show "
                                       "dev nvd1 | grep -q tentative")))
      return Fail("the link did not come up");
    peerMac = peer.Output("ip -br link show nvd1 | awk '{print $3}'");
    peerLinkLocal = peer.Output("ip -6 -o addr show dev nvd1 scope link | awk '{print $4}' | cut -d/ -f1");
    return !peerMac.empty() && !peerLinkLocal.empty() ? true : Fail("no peer addresses");
  }
  bool Fail(const std::string& text) {
    why = text;
    return false;
  }
};

const disc_finding_host_t* Find(const disc_finding_t& f, const std::string& address) {
  for (const disc_finding_host_t& h : f.hosts)
    if (h.address == address) return &h;
  return nullptr;
}

TEST(EchoAndNeighbourPeer, FindsThePeerByEchoThenMergesTheNeighbourCache) {
  std::string why;
  const bool ran = RunInPrivateNetns("", [&] {
    PeerLink link;
    ASSERT_TRUE(link.Up()) << link.why;

    CIcmpMethod icmp(1000);
    std::vector<disc_host_t> seen;
    ASSERT_EQ(2, icmp.Discover({"10.77.0.6", "10.77.0.7", "10.77.0.8", "10.77.0.9", "10.77.0.10"}, &seen));
    ASSERT_EQ(2u, seen.size());
    EXPECT_EQ("10.77.0.10", seen[0].address);  // byte-wise order of the texts
    EXPECT_EQ("10.77.0.9", seen[1].address);
    EXPECT_EQ("icmp", seen[1].method);
    EXPECT_EQ(0, icmp.Incomplete());

    DiscoveryOptions options;
    disc_finding_t alone;
    std::vector<DiscoveryMethodTiming> timings;
    EXPECT_EQ(2, RunLocalDiscovery({"10.77.0.8/29"}, {"icmp"}, 1000, false, &alone, options, &timings, nullptr, 0));
    ASSERT_EQ(2u, alone.hosts.size());
    EXPECT_EQ("10.77.0.10", alone.hosts[0].address);
    EXPECT_EQ(20, alone.hosts[0].confidence);
    EXPECT_EQ(std::vector<std::string>{"icmp"}, alone.hosts[0].methods);
    EXPECT_TRUE(alone.complete);
    EXPECT_EQ(6u, alone.counts.targets);
    ASSERT_EQ(1u, timings.size());
    EXPECT_EQ("icmp", timings[0].method);

    ASSERT_EQ(0, system("ip neigh replace 10.77.0.50 lladdr 02:00:00:00:00:50 dev nvd0 nud permanent && "
                        "ip neigh replace 10.77.0.51 lladdr 02:00:00:00:00:51 dev nvd0 nud stale && "
                        "ip neigh replace 10.77.0.52 dev nvd0 nud incomplete && "
                        "ip neigh replace 10.77.0.53 lladdr ff:ff:ff:ff:ff:ff dev nvd0 nud permanent && "
                        "ip neigh replace fe80::50 lladdr 02:00:00:00:00:56 dev nvd0 nud permanent"));
    disc_finding_t merged;
    RunLocalDiscovery({"10.77.0.8/29"}, {"icmp", "arp", "netneighbor"}, 1000, false, &merged, options, nullptr,
                      nullptr, 0);
    for (const char* held : {"10.77.0.9", "10.77.0.10"}) {
      const disc_finding_host_t* h = Find(merged, held);
      ASSERT_NE(nullptr, h) << held;
      EXPECT_EQ(link.peerMac, h->mac) << held;
      EXPECT_EQ((std::vector<std::string>{"arpcache", "icmp", "netneighbor"}), h->methods) << held;
      EXPECT_EQ(40, h->confidence) << held;
    }
    EXPECT_EQ("10.77.0.10", merged.hosts[0].address);  // the echo's hosts come first
    ASSERT_NE(nullptr, Find(merged, "10.77.0.50"));
    EXPECT_EQ("02:00:00:00:00:50", Find(merged, "10.77.0.50")->mac);
    ASSERT_NE(nullptr, Find(merged, "10.77.0.51"));
    ASSERT_NE(nullptr, Find(merged, "fe80::50"));
    EXPECT_EQ(std::vector<std::string>{"netneighbor"}, Find(merged, "fe80::50")->methods);
    for (const char* skipped : {"10.77.0.11", "10.77.0.12", "10.77.0.13", "10.77.0.14", "10.77.0.52", "10.77.0.53"})
      EXPECT_EQ(nullptr, Find(merged, skipped)) << skipped;
    EXPECT_TRUE(merged.complete);

    // The ARP cache reads IPv4 only.
    CArpCacheMethod arp;
    std::vector<disc_host_t> arpRows;
    arp.Discover({}, &arpRows);
    for (const disc_host_t& r : arpRows) EXPECT_EQ(std::string::npos, r.address.find(':')) << r.address;
  }, &why);
  if (!ran) NV_SKIP_OR_FAIL(why);
}

TEST(EchoAndNeighbourPeer, Icmp6FindsThePeersLinkLocalAddress) {
  std::string why;
  const bool ran = RunInPrivateNetns("", [&] {
    PeerLink link;
    ASSERT_TRUE(link.Up()) << link.why;
    CIcmp6Method icmp6(1000);
    std::vector<disc_host_t> seen;
    EXPECT_EQ(1, icmp6.Discover({}, &seen));
    ASSERT_EQ(1u, seen.size());
    EXPECT_EQ(link.peerLinkLocal, seen[0].address);
    EXPECT_EQ("icmp6", seen[0].method);
  }, &why);
  if (!ran) NV_SKIP_OR_FAIL(why);
}

// nmbd in the peer's namespace, on the peer's end of the link only, with
// its state in the test's folder; stopped at the end.
class CPeerNmbd {
 public:
  CPeerNmbd(const CPeerNetns& peer, const std::filesystem::path& dir) : dir_(dir) {
    for (const char* sub : {"lock", "state", "cache", "private", "pid", "ncalrpc", "log"})
      std::filesystem::create_directories(dir_ / sub);
    std::ofstream conf(dir_ / "smb.conf");
    conf << "[global]\n  netbios name = NVPEER01\n  workgroup = NVTESTGRP\n  interfaces = nvd1\n"
         << "  bind interfaces only = yes\n  local master = no\n  domain master = no\n"
         << "  preferred master = no\n  dns proxy = no\n  wins support = no\n";
    for (const char* sub : {"lock", "state", "cache", "pid", "ncalrpc"})
      conf << "  " << sub << " directory = " << (dir_ / sub).string() << "\n";
    conf << "  private dir = " << (dir_ / "private").string() << "\n  log file = " << (dir_ / "log" / "log.%m").string()
         << "\n";
    conf.close();
    const std::string pid = std::to_string(peer.Pid());
    const std::string config = "--configfile=" + (dir_ / "smb.conf").string();
    const std::string out = (dir_ / "nmbd.out").string();
    pid_ = fork();
    if (pid_ == 0) {
      if (!freopen(out.c_str(), "w", stdout)) _exit(126);
      dup2(fileno(stdout), STDERR_FILENO);
      execlp("nsenter", "nsenter", "-t", pid.c_str(), "-n", "nmbd", "-F", "--no-process-group", config.c_str(),
             "--debug-stdout", "-d1", static_cast<char*>(nullptr));
      _exit(127);
    }
  }
  ~CPeerNmbd() {
    if (pid_ <= 0) return;
    kill(pid_, SIGTERM);
    waitpid(pid_, nullptr, 0);
  }

 private:
  std::filesystem::path dir_;
  pid_t pid_ = -1;
};

TEST(EchoAndNeighbourPeer, NbnsReadsThePeersNameFromNmbd) {
  if (access("/usr/sbin/nmbd", X_OK) != 0) NV_SKIP_OR_FAIL("nmbd is not installed (samba)");
  const std::filesystem::path dir = nvtest::TempDir("nmbd");
  std::string why;
  const bool ran = RunInPrivateNetns("", [&] {
    PeerLink link;
    ASSERT_TRUE(link.Up()) << link.why;
    CPeerNmbd nmbd(link.peer, dir);
    // nmbd answers once it has registered its names: ask until it does
    // (bounded), then read the answer.
    std::vector<disc_host_t> seen;
    for (int i = 0; i < 40 && seen.empty(); ++i) {
      CNbnsMethod nbns(500);
      nbns.Discover({"10.77.0.6", "10.77.0.9"}, &seen);
    }
    ASSERT_FALSE(seen.empty()) << "nmbd never answered";
    ASSERT_EQ(1u, seen.size());
    EXPECT_EQ("10.77.0.9", seen[0].address);
    EXPECT_EQ("NVPEER01", seen[0].sys_name);
    EXPECT_EQ("", seen[0].mac);  // nmbd sends a zero unit ID
    EXPECT_EQ("nbns", seen[0].method);
  }, &why);
  std::filesystem::remove_all(dir);
  if (!ran) NV_SKIP_OR_FAIL(why);
}

TEST(EchoSweep, LoopbackTargetsAnswerAndUnresolvedOnesDoNot) {
  std::string why;
  const bool ran = RunInPrivateNetns("", [&] {
    CIcmpMethod icmp(100);
    std::vector<disc_host_t> seen;
    EXPECT_EQ(0, icmp.Discover({}, &seen));
    EXPECT_EQ(1, icmp.Discover({"127.0.0.9"}, nullptr));
    EXPECT_EQ(2, icmp.Discover({"127.0.0.9", "127.0.0.9", "not an address", "192.0.2.7", "127.0.0.10"}, &seen));
    ASSERT_EQ(2u, seen.size());
    EXPECT_EQ("127.0.0.10", seen[0].address);
    EXPECT_EQ("127.0.0.9", seen[1].address);
  }, &why);
  if (!ran) NV_SKIP_OR_FAIL(why);
}

// A clock a second further on at every reading: the sweep is held off the
// CPU for a second between any two of its steps, longer than every wait.
std::atomic<int64_t> g_heldClockUs{0};
int64_t HeldClock() { return g_heldClockUs += 1000000; }

TEST(EchoSweep, RepliesThatCameWhileTheSweepWasHeldOffCount) {
  std::string why;
  const bool ran = RunInPrivateNetns("", [&] {
    SetIcmpSweepClock(HeldClock);
    CIcmpMethod icmp(100);
    std::vector<disc_host_t> seen;
    const int found = icmp.Discover({"127.0.0.9", "127.0.0.10", "127.0.0.11"}, &seen);
    SetIcmpSweepClock(nullptr);
    EXPECT_EQ(3, found) << "a reply waiting in the socket was taken for silence";
    ASSERT_EQ(3u, seen.size());
    EXPECT_EQ("127.0.0.10", seen[0].address);
    EXPECT_EQ("127.0.0.11", seen[1].address);
    EXPECT_EQ("127.0.0.9", seen[2].address);
  }, &why);
  SetIcmpSweepClock(nullptr);
  if (!ran) NV_SKIP_OR_FAIL(why);
}

TEST(EchoSweep, TargetsLeftAtTheDeadlineMakeTheSweepIncomplete) {
  // 10.99.0.0/16 is routed into loopback, where nobody holds it: every echo
  // waits its 100 ms out, so 64 at a time cover at most about 2,600 of the
  // 4,096 targets before the 4 s deadline.
  std::string why;
  const bool ran = RunInPrivateNetns("ip route add 10.99.0.0/16 dev lo", [&] {
    disc_finding_t f;
    RunLocalDiscovery({"10.99.0.0/20"}, {"icmp"}, 100, false, &f, DiscoveryOptions(), nullptr, nullptr, 0);
    EXPECT_EQ(4094u, f.counts.targets);
    EXPECT_TRUE(f.hosts.empty());
    EXPECT_FALSE(f.complete);
    CIcmpMethod icmp(100);
    std::vector<disc_host_t> seen;
    EXPECT_EQ(0, icmp.Discover({"10.99.0.1", "10.99.0.2"}, &seen));
    EXPECT_EQ(0, icmp.Incomplete());
  }, &why);
  if (!ran) NV_SKIP_OR_FAIL(why);
}

TEST(EchoSweep, DeadlineAndWaitFollowTheTimeout) {
  EXPECT_EQ(4000, CIcmpMethod::DeadlineMs(100));
  EXPECT_EQ(100, CIcmpMethod::EchoWaitMs(100));
  EXPECT_EQ(10000, CIcmpMethod::DeadlineMs(10000));
  EXPECT_EQ(300, CIcmpMethod::EchoWaitMs(10000));
  EXPECT_EQ(5000, CIcmp6Method::ListenMs(8000));
  EXPECT_EQ(1000, CIcmp6Method::ListenMs(1000));
}

TEST(NeighbourRows, StatesLengthsAndSkippedMacs) {
  auto row = [](int family, const std::string& address, std::vector<uint8_t> ll, uint16_t state) {
    nv_neighbour_t n;
    n.family = family;
    n.address = address;
    n.lladdr = std::move(ll);
    n.state = state;
    return n;
  };
  const std::vector<uint8_t> mac{0x02, 0xAB, 0, 0, 0, 1};
  const std::vector<nv_neighbour_t> rows = {
      row(AF_INET, "10.0.0.1", mac, NUD_REACHABLE),  row(AF_INET, "10.0.0.2", mac, NUD_STALE),
      row(AF_INET, "10.0.0.3", mac, NUD_PERMANENT),  row(AF_INET, "10.0.0.4", {}, NUD_INCOMPLETE),
      row(AF_INET, "10.0.0.5", mac, NUD_FAILED),     row(AF_INET, "10.0.0.6", {0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF},
                                                         NUD_PERMANENT),
      row(AF_INET, "10.0.0.7", {0, 0, 0, 0, 0, 0}, NUD_REACHABLE), row(AF_INET, "10.0.0.8", {1, 2, 3, 4}, NUD_NOARP),
      row(AF_INET6, "fe80::1", mac, NUD_DELAY),      row(AF_INET, "10.0.0.9", mac, NUD_NOARP),
      row(AF_INET6, "fe80::2", mac, NUD_PROBE),      row(AF_INET6, "fe80::3", mac, NUD_INCOMPLETE),
  };
  std::vector<disc_host_t> arp, nn;
  EXPECT_EQ(4, ArpCacheRows(rows, &arp));
  std::vector<std::string> a;
  for (const disc_host_t& h : arp) a.push_back(h.address + "=" + h.mac + "/" + h.method);
  EXPECT_EQ((std::vector<std::string>{"10.0.0.1=02:ab:00:00:00:01/arpcache", "10.0.0.2=02:ab:00:00:00:01/arpcache",
                                      "10.0.0.3=02:ab:00:00:00:01/arpcache", "10.0.0.9=02:ab:00:00:00:01/arpcache"}),
            a);
  EXPECT_EQ(5, NetNeighborRows(rows, &nn));
  std::vector<std::string> n;
  for (const disc_host_t& h : nn) n.push_back(h.address);
  EXPECT_EQ((std::vector<std::string>{"10.0.0.1", "10.0.0.2", "10.0.0.3", "fe80::1", "fe80::2"}), n);
}

}  // namespace
