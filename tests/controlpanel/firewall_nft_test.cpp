// The firewall check and the accept rule against real nftables rulesets,
// each loaded with nft -f into a network namespace the test makes (the
// machine's own ruleset is never read or changed). Traffic comes from a
// second namespace joined by a veth pair.
#include <arpa/inet.h>
#include <linux/capability.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <cstdio>
#include <fstream>
#include <set>
#include <gtest/gtest.h>
#include <string>
#include <vector>

#include "controlpanel/firewall/firewall_checks.h"
#include "controlpanel/firewall/firewall_jobs.h"
#include "controlpanel/nvgui_state.h"
#include "controlpanel/quickstart/network_step.h"
#include "controlpanel/quickstart/quick_start.h"
#include "controlpanel/service_control.h"
#include "controlpanel/service_status.h"
#include "controlpanel/settings/general_settings.h"
#include "controlpanel/widgets/test_hook.h"
#include "service/config/config.h"
#include "tests/controlpanel/headless_gui.h"
#include "platform/host/firewall/nft_firewall.h"
#include "tests/service/netns_fixture.h"
#include "tests/service/peer_netns.h"

namespace {

// Loads a ruleset in the current namespace (flushing the one before).
bool LoadRuleset(const std::string& text) {
  char path[] = "/tmp/nv-fw-XXXXXX";
  const int fd = mkstemp(path);
  if (fd < 0) return false;
  // nft wants a line end between a block's end and the next one.
  std::string body = text;
  for (size_t at; (at = body.find("} }")) != std::string::npos;) body.replace(at, 3, "}\n}");
  const std::string all = "flush ruleset\n" + body + "\n";
  const bool wrote = write(fd, all.data(), all.size()) == static_cast<ssize_t>(all.size());
  close(fd);
  const bool ok = wrote && system(("nft -f " + std::string(path)).c_str()) == 0;
  unlink(path);
  return ok;
}

std::string Listing() {
  std::string out;
  FILE* p = popen("nft -j list ruleset", "r");
  if (!p) return out;
  char buf[4096];
  size_t n;
  while ((n = fread(buf, 1, sizeof buf, p)) > 0) out.append(buf, n);
  pclose(p);
  return out;
}

void RunHere(const std::function<void()>& body) {
  std::string why;
  bool ran = RunInPrivateNetns("", body, &why);
  if (!ran) {
    const char* ci = getenv("CI");
    if (ci && std::string(ci) == "true") {
      ADD_FAILURE() << why;
    } else {
      GTEST_SKIP() << why;
    }
  }
}

class CFwPresser : public IWidgetTestHook {
 public:
  bool Press(const char* label) override { return wanted.erase(label) > 0; }
  void Seen(const char* label, bool) override { seen.insert(label); }
  std::set<std::string> wanted, seen;
};

const FirewallPortEntry kPorts[] = {{8443, 6, 1}, {514, 17, 4}, {80, 6, 2}};

struct VerdictCase {
  const char* name;
  const char* ruleset;
  int verdicts[3];
  int flags[3];
  const char* blockRule;  // "" when none is kept
  const char* why;        // the cannot-tell sentence's start, "" when none
  int localPolicy;
};

const VerdictCase kCases[] = {
    {"no dropping chain", "table inet t { chain input { type filter hook input priority 0; policy accept; tcp dport 80 counter; } }",
     {3, 3, 3}, {0, 0, 0}, "", "", 0},
    {"inet policy drop with one accept",
     "table inet t { chain input { type filter hook input priority 0; policy drop; ct state established,related accept; "
     "iif lo accept; tcp dport 8443 accept comment \"web\"; } }",
     {1, 2, 2}, {0, 0, 0}, "", "", 0},
    {"ip accepts, ip6 drops",
     "table ip t4 { chain input { type filter hook input priority 0; policy drop; tcp dport 8443 accept; } }\n"
     "table ip6 t6 { chain input { type filter hook input priority 0; policy drop; } }",
     {7, 2, 2}, {1, 0, 0}, "", "", 0},
    {"range, anonymous set and named set",
     "table inet t { set web { type inet_service; elements = { 80, 81 } }\n"
     "chain input { type filter hook input priority 0; policy drop; tcp dport 8000-9000 accept; "
     "udp dport { 162, 514 } accept; tcp dport @web accept; } }",
     {1, 1, 1}, {0, 0, 0}, "", "", 0},
    {"restricted accept",
     "table inet t { chain input { type filter hook input priority 0; policy drop; ip saddr 10.0.0.0/8 udp dport 514 accept; } }",
     {2, 7, 2}, {0, 1, 0}, "", "", 0},
    {"drop rule before the accept",
     "table inet t { chain input { type filter hook input priority 0; policy drop; "
     "tcp dport 80 drop comment \"block the old web port here!!!\"; tcp dport { 80, 8443 } accept; } }",
     {1, 2, 5}, {0, 0, 0}, "block the old web port h...", "", 0},
    {"first rule drops everything",
     "table inet t { chain input { type filter hook input priority 0; policy accept; ct state established,related accept; "
     "drop; } }",
     {6, 6, 6}, {0, 0, 0}, "", "", 0},
    {"accept in one table, drop in another",
     "table inet a { chain input { type filter hook input priority 0; policy drop; tcp dport 8443 accept; udp dport 514 accept; } }\n"
     "table inet b { chain input { type filter hook input priority 10; policy drop; udp dport 514 accept; } }",
     {2, 1, 2}, {0, 0, 0}, "", "", 0},
    {"jump into a regular chain",
     "table inet t { chain web { tcp dport 8443 accept; return; }\n"
     "chain recv { accept; }\n"
     "chain input { type filter hook input priority 0; policy drop; jump web; udp dport 514 goto recv; } }",
     {1, 1, 2}, {0, 0, 0}, "", "", 0},
    {"an accept for IPv4 only in an inet chain",
     "table inet t { chain input { type filter hook input priority 0; policy drop; meta nfproto ipv4 tcp dport 8443 accept; "
     "ip protocol udp udp dport 514 accept; meta nfproto ipv6 udp dport 514 accept; } }",
     {7, 1, 2}, {1, 0, 0}, "", "", 0},
    {"verdict map before the decision",
     "table inet t { chain input { type filter hook input priority 0; policy drop; tcp dport vmap { 22 : accept }; "
     "udp dport 514 accept; } }",
     {4, 4, 4}, {0, 0, 0}, "", "rule ", 0},
    {"firewalld's table",
     "table inet firewalld { chain filter_INPUT { type filter hook input priority 10; policy accept; "
     "ct state established,related accept; iifname \"lo\" accept; tcp dport 8443 accept; "
     "reject with icmpx admin-prohibited; } }",
     {1, 2, 2}, {0, 0, 0}, "", "", 1},
};

}  // namespace

TEST(FirewallNftTest, VerdictsPerRuleset) {
  RunHere([] {
    for (const VerdictCase& c : kCases) {
      SCOPED_TRACE(c.name);
      ASSERT_TRUE(LoadRuleset(c.ruleset));
      FirewallCheckResult r;
      CheckFirewallPorts(kPorts, 3, "", &r);
      for (int i = 0; i < 3; ++i) {
        EXPECT_EQ(r.verdict[i], c.verdicts[i]) << "port " << kPorts[i].port;
        EXPECT_EQ(r.notOnEveryNetwork[i], c.flags[i]) << "port " << kPorts[i].port;
      }
      EXPECT_STREQ(r.blockRuleName, c.blockRule);
      EXPECT_EQ(std::string(r.why).rfind(c.why, 0), 0u) << r.why;
      EXPECT_EQ(r.localPolicyModifyState, c.localPolicy);
    }
    // The verdict map's sentence names its rule.
    ASSERT_TRUE(LoadRuleset(kCases[10].ruleset));
    FirewallCheckResult r;
    CheckFirewallPorts(kPorts, 3, "", &r);
    EXPECT_NE(std::string(r.why).find(" of t input cannot be judged"), std::string::npos) << r.why;
    std::string summary;
    BuildFirewallSummary(kPorts, 3, r, 0, nullptr, nullptr, &summary);
    EXPECT_NE(summary.find("Firewall: the firewall could not be read (rule "), std::string::npos) << summary;
    // firewalld's sentence.
    ASSERT_TRUE(LoadRuleset(kCases[11].ruleset));
    CheckFirewallPorts(kPorts, 3, "", &r);
    BuildFirewallSummary(kPorts, 3, r, 0, nullptr, nullptr, &summary);
    EXPECT_NE(summary.find("Firewall: firewalld manages the firewall on the IPv4 and IPv6 input chains, so rules added "
                           "here do not last - open the ports with firewall-cmd."),
              std::string::npos)
        << summary;
  });
}

TEST(FirewallNftTest, WithoutNetAdminTheCheckCannotTell) {
  RunHere([] {
    ASSERT_TRUE(LoadRuleset("table inet t { chain input { type filter hook input priority 0; policy drop; } }"));
    // Capabilities belong to the thread: drop CAP_NET_ADMIN from this one.
    __user_cap_header_struct hdr{_LINUX_CAPABILITY_VERSION_3, 0};
    __user_cap_data_struct data[2]{};
    ASSERT_EQ(syscall(SYS_capget, &hdr, data), 0);
    data[CAP_NET_ADMIN / 32].effective &= ~(1u << (CAP_NET_ADMIN % 32));
    ASSERT_EQ(syscall(SYS_capset, &hdr, data), 0);
    FirewallCheckResult r;
    CheckFirewallPorts(kPorts, 3, "", &r);
    for (int i = 0; i < 3; ++i) EXPECT_EQ(r.verdict[i], 4);
    EXPECT_STREQ(r.why, "access denied - run as root");
    uint32_t code = 0;
    EXPECT_EQ(AddFirewallAllowRule(kPorts[1], "", &code, nullptr), 3);
    EXPECT_EQ(FirewallErrorText(code), "access denied - run as root");
  });
}

TEST(FirewallNftTest, LegacyIptablesTablesCannotBeJudged) {
  RunHere([] {
    ASSERT_TRUE(LoadRuleset("table inet t { chain input { type filter hook input priority 0; policy drop; } }"));
    ASSERT_EQ(system("iptables-legacy -A INPUT -p tcp --dport 8443 -j ACCEPT"), 0);
    FirewallCheckResult r;
    CheckFirewallPorts(kPorts, 3, "", &r);
    for (int i = 0; i < 3; ++i) EXPECT_EQ(r.verdict[i], 4);
    EXPECT_STREQ(r.why, "legacy iptables rules are in use - only nftables rules are read");
    uint32_t code = 0;
    EXPECT_EQ(AddFirewallAllowRule(kPorts[0], "", &code, nullptr), 3);
    EXPECT_EQ(FirewallErrorText(code), "legacy iptables rules are in use - only nftables rules are read");
  });
}

namespace {

// A TCP listener on addr:port.
int TcpListener(const char* addr, int port) {
  const int s = socket(AF_INET, SOCK_STREAM, 0);
  const int one = 1;
  setsockopt(s, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_port = htons(static_cast<uint16_t>(port));
  inet_pton(AF_INET, addr, &a.sin_addr);
  if (bind(s, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0 || listen(s, 4) != 0) {
    close(s);
    return -1;
  }
  return s;
}

// A UDP socket on addr:port; true when a datagram arrives within 5 s.
int UdpListener(const char* addr, int port, int seconds) {
  const int s = socket(AF_INET, SOCK_DGRAM, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_port = htons(static_cast<uint16_t>(port));
  inet_pton(AF_INET, addr, &a.sin_addr);
  if (bind(s, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0) {
    close(s);
    return -1;
  }
  timeval tv{seconds, 0};
  setsockopt(s, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
  return s;
}

bool Received(int s) {
  char buf[64];
  return recv(s, buf, sizeof buf, 0) > 0;
}

}  // namespace

TEST(FirewallNftTest, AddedRuleLetsTheDatagramIn) {
  RunHere([] {
    CPeerNetns peer;
    ASSERT_TRUE(peer.Started());
    const std::string pid = std::to_string(peer.Pid());
    ASSERT_EQ(system(("ip link add nvfw0 type veth peer name nvfw1 netns " + pid +
                      " && ip addr add 10.77.0.1/24 dev nvfw0 && ip link set nvfw0 up")
                         .c_str()),
              0);
    ASSERT_TRUE(peer.Run("ip link set lo up && ip addr add 10.77.0.2/24 dev nvfw1 && ip link set nvfw1 up"));
    ASSERT_TRUE(LoadRuleset("table inet t { chain input { type filter hook input priority 0; policy accept; "
                            "ct state established,related accept; iif lo accept; tcp dport 8443 accept; "
                            "counter drop comment \"the rest\"; } }"));
    // The accepted TCP port is reached from the peer (within 5 s); 80 is not.
    const int web = TcpListener("10.77.0.1", 8443);
    const int old = TcpListener("10.77.0.1", 80);
    ASSERT_GE(web, 0);
    ASSERT_GE(old, 0);
    EXPECT_TRUE(peer.Run("timeout 5 bash -c 'exec 3<>/dev/tcp/10.77.0.1/8443'"));
    EXPECT_FALSE(peer.Run("timeout 1 bash -c 'exec 3<>/dev/tcp/10.77.0.1/80'"));
    close(web);
    close(old);
    // Dropped before the rule exists (a second's wait for what must not come).
    int s = UdpListener("10.77.0.1", 514, 1);
    ASSERT_GE(s, 0);
    const std::string send = "bash -c 'for i in 1 2 3; do echo hi > /dev/udp/10.77.0.1/514; sleep 0.2; done'";
    EXPECT_TRUE(peer.Run(send));
    EXPECT_FALSE(Received(s));
    close(s);

    uint32_t code = 0;
    ASSERT_EQ(AddFirewallAllowRule(kPorts[1], "/usr/sbin/norvand", &code, nullptr), 1) << FirewallErrorText(code);
    const std::string listing = Listing();
    const size_t added = listing.find("\"comment\": \"Norvane Monitor - Syslog receiver UDP 514\"");
    const size_t dropRule = listing.find("\"comment\": \"the rest\"");
    ASSERT_NE(added, std::string::npos) << listing;
    ASSERT_NE(dropRule, std::string::npos);
    EXPECT_LT(added, dropRule);
    FirewallCheckResult r;
    CheckFirewallPorts(kPorts, 3, "", &r);
    EXPECT_EQ(r.verdict[1], 1);
    s = UdpListener("10.77.0.1", 514, 5);
    ASSERT_GE(s, 0);
    EXPECT_TRUE(peer.Run(send));
    EXPECT_TRUE(Received(s));
    close(s);

    // A second add changes nothing, also after the rule was edited by hand.
    EXPECT_EQ(AddFirewallAllowRule(kPorts[1], "/usr/sbin/norvand", &code, nullptr), 2);
    EXPECT_EQ(Listing(), listing);
    ASSERT_EQ(system("h=$(nft -a list chain inet t input | sed -n 's/.*Syslog receiver UDP 514\" # handle \\([0-9]*\\).*/\\1/p');"
                     " nft replace rule inet t input handle $h ip saddr 10.0.0.0/8 udp dport 514 accept "
                     "comment '\"Norvane Monitor - Syslog receiver UDP 514\"'"),
              0);
    const std::string edited = Listing();
    EXPECT_NE(edited.find("10.0.0.0"), std::string::npos);
    EXPECT_EQ(AddFirewallAllowRule(kPorts[1], "/usr/sbin/norvand", &code, nullptr), 2);
    EXPECT_EQ(Listing(), edited);

    // A rule that closes the port keeps it closed: nothing goes in front of it.
    ASSERT_TRUE(LoadRuleset("table inet t { chain input { type filter hook input priority 0; policy drop; "
                            "udp dport 514 drop comment \"no syslog\"; } }"));
    const std::string blocked = Listing();
    EXPECT_EQ(AddFirewallAllowRule(kPorts[1], "", &code, nullptr), 1);
    EXPECT_EQ(Listing(), blocked);
    CheckFirewallPorts(kPorts, 3, "", &r);
    EXPECT_EQ(r.verdict[1], 5);
    EXPECT_STREQ(r.blockRuleName, "no syslog");

    // A policy drop chain gets the rule at its end.
    ASSERT_TRUE(LoadRuleset("table ip t4 { chain input { type filter hook input priority 0; policy drop; } }"));
    ASSERT_EQ(AddFirewallAllowRule(kPorts[0], "", &code, nullptr), 1);
    CheckFirewallPorts(kPorts, 3, "", &r);
    EXPECT_EQ(r.verdict[0], 1);
    EXPECT_EQ(r.verdict[1], 2);
  });
}

namespace {

// A service manager for the network step: the service is stopped.
class CStoppedService : public IServiceManager {
 public:
  int Start(nv_service_error_t*) override { return 0; }
  int Stop(nv_service_error_t*) override { return 0; }
  int Query(nv_service_state_t* s, nv_service_error_t*) override {
    s->state = kServiceStopped;
    return 0;
  }
  int StartType() override { return kServiceDemandStart; }
  int SetStartType(int, nv_service_error_t*) override { return 0; }
  int Kill(nv_service_error_t*) override { return 0; }
};

// The Quick Start's network step over the given ports, checked in the
// namespace's ruleset as the job would.
void CheckedNetworkStep(CNVGUI& gui, const FirewallPortEntry* ports, int count) {
  ResetNetworkStep(gui);
  gui.netCheck.count = count;
  for (int i = 0; i < count; ++i) gui.netCheck.entries[i] = ports[i];
  CheckFirewallPorts(ports, count, "", &gui.quickStart.network.result);
  gui.quickStart.network.resultReady = true;
  gui.quickStart.network.startService = false;
}

}  // namespace

// Accepts the administrator restricted (a source range, an interface, a
// rate limit, one family) are named for what they let through; Finish adds
// no accept over them unless the user ticks the widening box, and then the
// connection from outside the range gets through.
TEST(FirewallNftTest, RestrictedAcceptsAreNamedAndWidenedOnlyByChoice) {
  RunHere([] {
    const struct {
      const char* rule;
      FirewallPortEntry port;
      const char* allowed;
    } cases[] = {
        {"ip saddr 192.0.2.0/24 tcp dport 8443 accept", {8443, 6, 1}, "only from 192.0.2.0/24"},
        {"iifname \"x\" udp dport 162 accept", {162, 17, 5}, "only on interface x"},
        {"tcp dport 8080 limit rate 1/minute accept", {8080, 6, 2}, "only within a rate limit of 1/minute"},
        {"meta nfproto ipv6 udp dport 514 accept", {514, 17, 4}, "on IPv6 only"},
        {"ip6 saddr 2001:db8::/32 udp dport 2055 accept", {2055, 17, 6}, "only from 2001:db8::/32"},
        {"meta nfproto ipv4 tcp dport 9443 accept; ip6 saddr { 2001:db8::1, 2001:db8:1::/48 } tcp dport 9443 accept",
         {9443, 6, 3}, "on IPv4, and on IPv6 only from 2001:db8::1, 2001:db8:1::/48"},
        {"ip saddr != 10.0.0.0/8 udp dport 6343 accept", {6343, 17, 7}, "only from anywhere but 10.0.0.0/8"},
    };
    for (const auto& c : cases) {
      SCOPED_TRACE(c.rule);
      ASSERT_TRUE(LoadRuleset(std::string("table inet t { chain input { type filter hook input priority 0; policy "
                                          "drop; ct state established,related accept; ") +
                              c.rule + "; } }"));
      FirewallCheckResult r;
      CheckFirewallPorts(&c.port, 1, "", &r);
      EXPECT_EQ(r.verdict[0], kVerdictRestricted);
      EXPECT_STREQ(r.restriction[0], c.allowed);
      // General Settings offers nothing over it and says so.
      std::string offer, summary;
      EXPECT_EQ(BuildFirewallOffer(&c.port, 1, r, &offer), 0);
      BuildFirewallSummary(&c.port, 1, r, 0, nullptr, nullptr, &summary);
      EXPECT_EQ(summary, std::string("Firewall: ") + FirewallProtocolName(c.port.protocol) + " " +
                             std::to_string(c.port.port) + " (allowed " + c.allowed +
                             ") is kept as your rules restrict it - no rule was added over that.");
    }

    // The Quick Start over a restricted console port and a missing trap port.
    SetPanelServiceManager(std::make_unique<CStoppedService>());
    CPeerNetns peer;
    ASSERT_TRUE(peer.Started());
    const std::string pid = std::to_string(peer.Pid());
    ASSERT_EQ(system(("ip link add nvfw2 type veth peer name nvfw3 netns " + pid +
                      " && ip addr add 10.78.0.1/24 dev nvfw2 && ip link set nvfw2 up")
                         .c_str()),
              0);
    ASSERT_TRUE(peer.Run("ip link set lo up && ip addr add 10.78.0.2/24 dev nvfw3 && ip link set nvfw3 up"));
    const std::string restricted =
        "table inet t { chain input { type filter hook input priority 0; policy drop; "
        "ct state established,related accept; ip saddr 192.0.2.0/24 tcp dport 8443 accept; } }";
    ASSERT_TRUE(LoadRuleset(restricted));
    const FirewallPortEntry ports[] = {{8443, 6, 1}, {162, 17, 5}};
    CNVGUI gui;
    CheckedNetworkStep(gui, ports, 2);
    uint32_t rgb = 0;
    EXPECT_EQ(QuickStartPortStatus(gui, 0, &rgb), "Allowed only from 192.0.2.0/24");
    EXPECT_EQ(rgb, 0x00783Cu);
    EXPECT_EQ(QuickStartPortStatus(gui, 1, &rgb), "No rule allows it - one will be added");
    EXPECT_TRUE(gui.quickStart.network.addRules);
    EXPECT_FALSE(gui.quickStart.network.widenRestricted);
    FinishNetworkStep(gui, false, nullptr, nullptr);
    std::string listing = Listing();
    EXPECT_NE(listing.find("Norvane Monitor - SNMP trap receiver UDP 162"), std::string::npos) << listing;
    EXPECT_EQ(listing.find("Norvane Monitor - HTTPS web console"), std::string::npos) << listing;
    bool allGood = false;
    std::string report;
    for (const nv_report_line_t& l : QuickStartReport(gui, kActionNone, kOutcomeNone, false, &allGood))
      report += l.text + "\n";
    EXPECT_NE(report.find("Firewall: inbound rule added for UDP 162.\n"), std::string::npos) << report;
    EXPECT_NE(report.find("Firewall: TCP 8443 kept as your rules restrict it - no rule was added over that.\n"),
              std::string::npos)
        << report;
    // Outside the range the console stays closed.
    const int web = TcpListener("10.78.0.1", 8443);
    ASSERT_GE(web, 0);
    EXPECT_FALSE(peer.Run("timeout 1 bash -c 'exec 3<>/dev/tcp/10.78.0.1/8443'"));

    // Widened by the user's choice: the accept goes in and the peer gets through.
    ASSERT_TRUE(LoadRuleset(restricted));
    CheckedNetworkStep(gui, ports, 2);
    gui.quickStart.network.addRules = false;
    gui.quickStart.network.widenRestricted = true;
    EXPECT_EQ(QuickStartPortStatus(gui, 0, &rgb), "Allowed only from 192.0.2.0/24 - Finish opens it to every source");
    EXPECT_EQ(rgb, 0x965C00u);
    FinishNetworkStep(gui, false, nullptr, nullptr);
    listing = Listing();
    EXPECT_NE(listing.find("Norvane Monitor - HTTPS web console TCP 8443"), std::string::npos) << listing;
    EXPECT_EQ(listing.find("Norvane Monitor - SNMP trap receiver UDP 162"), std::string::npos) << listing;
    EXPECT_TRUE(peer.Run("timeout 5 bash -c 'exec 3<>/dev/tcp/10.78.0.1/8443'"));
    close(web);
    report.clear();
    for (const nv_report_line_t& l : QuickStartReport(gui, kActionNone, kOutcomeNone, false, &allGood))
      report += l.text + "\n";
    EXPECT_NE(report.find("Firewall: TCP 8443 opened to every source, as you chose - the restriction of your rules no "
                          "longer limits it.\n"),
              std::string::npos)
        << report;
    EXPECT_NE(report.find("Firewall: no rules were added, as you chose. UDP 162 may be blocked.\n"), std::string::npos)
        << report;
    SetPanelServiceManager(nullptr);
  });
}

TEST(FirewallNftTest, FirewalldRulesetGetsNoRule) {
  RunHere([] {
    ASSERT_TRUE(LoadRuleset("table inet firewalld { chain filter_INPUT { type filter hook input priority 10; "
                            "policy accept; reject with icmpx admin-prohibited; } }"));
    const std::string before = Listing();
    uint32_t code = 0;
    EXPECT_EQ(AddFirewallAllowRule(kPorts[1], "", &code, nullptr), 3);
    EXPECT_EQ(code, kFirewallManagedElsewhere);
    EXPECT_EQ(Listing(), before);
    EXPECT_EQ(FirewallAddErrorText(code, &kPorts[1], 1),
              "firewalld manages the firewall - run firewall-cmd --permanent --add-port=514/udp, then firewall-cmd "
              "--reload");
    EXPECT_EQ(FirewallAddErrorText(code, &kPorts[1], 2), "ufw manages the firewall - run ufw allow 514/udp");
    // ufw's chains are known too.
    ASSERT_TRUE(LoadRuleset("table ip filter { chain ufw-user-input { }\n chain INPUT { type filter hook input "
                            "priority 0; policy drop; jump ufw-user-input; } }"));
    FirewallCheckResult r;
    CheckFirewallPorts(kPorts, 3, "", &r);
    EXPECT_EQ(r.manager, 2);
    EXPECT_EQ(r.localPolicyModifyState, 1);
  });
}

// General Settings' question after a save that added a listening port, in
// a namespace whose ruleset drops everything: "Add rules" adds the accept
// rule and the main window's firewall line takes the summary.
TEST(FirewallNftTest, GeneralSettingsSaveAsksAndAddRulesAddsTheRule) {
  char tmpl[] = "/tmp/nv-gs-fw-XXXXXX";
  ASSERT_NE(mkdtemp(tmpl), nullptr);
  const std::string dir = tmpl;
  const std::string cnf = dir + "/norvand.cnf";
  std::ofstream(cnf) << "datadir = " << dir << "\x0F\r\ndbpath = " << dir << "/mynv.db\x0F\r\nhttpport = 0\x0F\r\n";
  RunHere([&] {
    ASSERT_TRUE(LoadRuleset("table inet t { chain input { type filter hook input priority 0; policy drop; } }"));
    SetFirewallWakeForTest([] {});
    CNVConfig config;
    config.path.Assign(cnf.c_str(), int32_t(cnf.size()));
    CNVGUI gui;
    gui.SetConfig(&config);
    CHeadlessGui headless(640, 900);
    CFwPresser presser;
    SetWidgetTestHook(&presser);
    auto frame = [&] {
      presser.seen.clear();
      headless.Frame([&] { DrawGeneralSettings(gui, &config); });
    };
    auto press = [&](const std::string& label) {
      presser.wanted.insert(label);
      for (int i = 0; i < 60 && presser.wanted.count(label) != 0; ++i) frame();
      EXPECT_EQ(presser.wanted.count(label), 0u) << label;
      for (int i = 0; i < 12; ++i) frame();
    };
    press("General Settings ...");
    gui.generalSettings.httpOn = true;
    gui.generalSettings.httpPort = 8080;
    gui.generalSettings.requestedTab = 4;
    for (int i = 0; i < 6; ++i) frame();
    press("Save###gs_primary");
    bool asked = false;
    for (int i = 0; i < 3000 && !asked; ++i) {
      frame();
      asked = presser.seen.count("Add rules###gsfw_add") != 0;
      if (!asked) usleep(10000);
    }
    ASSERT_TRUE(asked);
    press("Add rules###gsfw_add");
    const std::string listing = Listing();
    EXPECT_NE(listing.find("\"comment\": \"Norvane Monitor - "), std::string::npos) << listing;
    EXPECT_NE(listing.find("8080"), std::string::npos) << listing;
    EXPECT_FALSE(gui.firewall.text.empty());
    EXPECT_FALSE(gui.firewall.shortText.empty());
    // The database check of the opening has closed its file once done.
    for (int i = 0; i < 3000 && gui.fcJob != nullptr; ++i) {
      {
        std::lock_guard<std::mutex> lock(gui.fcJob->mutex);
        if (gui.fcJob->done == 1) break;
      }
      usleep(10000);
    }
    SetWidgetTestHook(nullptr);
    SetFirewallWakeForTest(nullptr);
  });
  (void)!system(("rm -rf '" + dir + "'").c_str());
}
