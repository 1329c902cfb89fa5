// The runner and the remote requests: method names and flags, requests from
// messages, runs without scopes, the default options, and requests that a
// service runs on threads of their own and ships through a fake shipper,
// also when the service is destroyed in the middle of a method. Runs that
// send anything do so inside a namespace of the test's own (loopback, and
// 192.0.2.0/24 routed into it where no host answers).
#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <map>
#include <memory>
#include <set>
#include <mutex>
#include <thread>

#include "discovery/discovery_progress.h"
#include "discovery/engine/discovery_runner.h"
#include "discovery/local_discovery.h"
#include "tests/service/netns_fixture.h"

namespace {

// Keeps what a remote run ships.
class CFakeShipper : public IDiscoveryShipLink {
 public:
  uint64_t ShipFinding(const disc_finding_t& finding) override {
    std::lock_guard<std::mutex> lock(mutex_);
    findings.push_back(finding);
    changed_.notify_all();
    return ++sequence_;
  }
  uint64_t ShipEvents(const probe_events_msg_t& events) override {
    std::lock_guard<std::mutex> lock(mutex_);
    this->events.push_back(events);
    changed_.notify_all();
    return ++sequence_;
  }
  // Waits (bounded, 60 s) until n event messages were shipped.
  bool WaitForEvents(size_t n) {
    std::unique_lock<std::mutex> lock(mutex_);
    return changed_.wait_for(lock, std::chrono::seconds(60), [&] { return events.size() >= n; });
  }
  std::vector<disc_finding_t> findings;
  std::vector<probe_events_msg_t> events;

 private:
  std::mutex mutex_;
  std::condition_variable changed_;
  uint64_t sequence_ = 0;
};

std::vector<std::string> Flags(const disc_request_t& r) {
  std::vector<std::string> on;
  const std::pair<const char*, uint8_t> all[] = {
      {"icmp", r.icmp},   {"icmp6", r.icmp6}, {"snmp", r.snmp},   {"wmi", r.wmi},
      {"nbns", r.nbns},   {"ssdp", r.ssdp},   {"arpcache", r.arpcache}, {"wsd", r.wsd},
      {"mdns", r.mdns},   {"dhcp", r.dhcp},   {"ad", r.ad},       {"netneighbor", r.netneighbor},
      {"llmnr", r.llmnr}, {"smb", r.smb},     {"winrm", r.winrm}, {"passive", r.passive}};
  for (const auto& [name, flag] : all)
    if (flag) on.push_back(name);
  return on;
}

TEST(DiscoveryRequest, MethodNamesAreExact) {
  disc_request_t r;
  for (const char* known : {"icmp", "icmp6", "snmp", "wmi", "nbns", "ssdp", "arp", "wsd", "mdns", "dhcp", "ad",
                            "netneighbor", "llmnr", "smb", "winrm"})
    EXPECT_TRUE(EnableDiscoveryMethodByName(&r, known)) << known;
  EXPECT_EQ(15u, Flags(r).size());
  disc_request_t none;
  for (const char* unknown : {"ARP", "pcap-passive", "passive", "Icmp", "", "icmp "})
    EXPECT_FALSE(EnableDiscoveryMethodByName(&none, unknown)) << unknown;
  EXPECT_TRUE(Flags(none).empty());
  EXPECT_TRUE(EnableDiscoveryMethodByName(&none, "arpcache"));
  EXPECT_EQ(std::vector<std::string>{"arpcache"}, Flags(none));
}

TEST(DiscoveryRequest, FromAMessage) {
  disc_request_msg_t m;
  m.run_label = "run-7";
  m.entries = {{"10.0.0.0/24", {"nbns", "bogus"}, 3}, {"", {"arp"}, 0}, {"10.1.0.0/24", {}, 0}};
  m.timeout_ms = 2500;
  m.passive = true;
  const disc_request_t r = DiscoveryRequestFromMessage(&m);
  EXPECT_EQ("run-7", r.run_label);
  EXPECT_EQ((std::vector<std::string>{"10.0.0.0/24", "10.1.0.0/24"}), r.scopes);
  EXPECT_EQ((std::vector<std::string>{"nbns", "arpcache", "passive"}), Flags(r));
  EXPECT_EQ(2500, r.timeout_ms);

  disc_request_msg_t unknownOnly;
  unknownOnly.entries = {{"10.0.0.0/24", {"Bogus", "ARP"}, 0}};
  EXPECT_EQ((std::vector<std::string>{"icmp", "snmp"}), Flags(DiscoveryRequestFromMessage(&unknownOnly)));
  disc_request_msg_t empty;
  EXPECT_EQ((std::vector<std::string>{"icmp", "snmp"}), Flags(DiscoveryRequestFromMessage(&empty)));
  const disc_request_t absent = DiscoveryRequestFromMessage(nullptr);
  EXPECT_TRUE(Flags(absent).empty());
  EXPECT_TRUE(absent.scopes.empty());
  EXPECT_EQ(0, absent.timeout_ms);
}

TEST(DiscoveryRunner, RunsWithoutScopesOnlyWhatNeedsNone) {
  DiscoveryOptions options;
  disc_finding_t f;
  f.run_label = "stale";
  std::vector<DiscoveryMethodTiming> timings;
  EXPECT_EQ(0, RunLocalDiscovery({}, {"icmp"}, 0, false, &f, options, &timings, nullptr, 0));
  EXPECT_TRUE(timings.empty());
  EXPECT_FALSE(f.complete);
  EXPECT_EQ("", f.run_label);

  // Only the passive flag, without a capture interface: no method runs, the
  // finding is complete with zero counts.
  CProbeDiscoveryService service(nullptr, "1", "", "public", "", "", "");
  disc_request_t passiveOnly;
  passiveOnly.run_label = "p";
  passiveOnly.passive = 1;
  EXPECT_EQ(0, RunDiscovery(service, passiveOnly, options, &f, &timings, nullptr));
  EXPECT_TRUE(timings.empty());
  EXPECT_TRUE(f.complete);
  EXPECT_EQ("p", f.run_label);
  EXPECT_EQ(0u, f.counts.targets);
  EXPECT_EQ(0u, f.counts.failed_methods);
}

TEST(DiscoveryRunner, EnablesInTheFixedOrderAndFallsBackToIcmpAndSnmp) {
  std::string why;
  const bool ran = RunInPrivateNetns("", [&] {
    DiscoveryOptions options;
    std::vector<DiscoveryMethodTiming> timings;
    disc_finding_t f;
    RunLocalDiscovery({"127.0.0.9/32"}, {"netneighbor", "arp", "nbns", "icmp"}, 200, false, &f, options, &timings,
                      nullptr, 0);
    std::vector<std::string> order;
    for (const DiscoveryMethodTiming& t : timings) order.push_back(t.method);
    EXPECT_EQ((std::vector<std::string>{"icmp", "nbns", "arpcache", "netneighbor"}), order);
    ASSERT_EQ(1u, f.hosts.size());
    EXPECT_EQ("127.0.0.9", f.hosts[0].address);

    timings.clear();
    RunLocalDiscovery({"127.0.0.9/32"}, {"Bogus"}, 200, false, &f, options, &timings, nullptr, 0);
    order.clear();
    for (const DiscoveryMethodTiming& t : timings) order.push_back(t.method);
    EXPECT_EQ((std::vector<std::string>{"icmp", "snmp"}), order);
  }, &why);
  if (!ran) NV_SKIP_OR_FAIL(why);
}

TEST(DiscoveryService, DefaultOptionsCarryTheServiceSettings) {
  CProbeDiscoveryService service(nullptr, "probe-9", "eth9", "c0mm", "svc", "pw", "10.0.0.53");
  const DiscoveryOptions o = DiscoveryOptionsFromDefaults(service);
  EXPECT_EQ("c0mm", o.snmp_community);
  EXPECT_EQ(161u, o.snmp_port);
  EXPECT_EQ("svc", o.wmi_user);
  EXPECT_EQ("pw", o.wmi_password);
  EXPECT_EQ("10.0.0.53", o.dhcp_server);
  EXPECT_EQ("eth9", o.capture_interface);
  EXPECT_EQ("probe-9", o.probe_name);
  EXPECT_TRUE(o.monitored_addresses.empty());
  EXPECT_EQ(1, o.wmi_use_monitored);
}

disc_request_msg_t Message(const std::string& label, const std::string& scope, std::vector<std::string> methods) {
  disc_request_msg_t m;
  m.run_label = label;
  m.entries = {{scope, std::move(methods), 0}};
  m.timeout_ms = 300;
  return m;
}

TEST(DiscoveryService, TwoRequestsShipTwoFindingsAndTheirLines) {
  std::string why;
  const bool ran = RunInPrivateNetns("", [&] {
    CFakeShipper shipper;
    {
      CProbeDiscoveryService service(&shipper, "guid-1", "", "public", "", "", "");
      service.OnDiscoveryRequest(Message("first", "127.0.0.8/30", {"icmp"}));
      service.OnDiscoveryRequest(Message("second", "127.0.0.20/32", {"icmp"}));
      ASSERT_TRUE(shipper.WaitForEvents(2));
      // A third request joins the finished threads first.
      service.OnDiscoveryRequest(Message("third", "127.0.0.21/32", {"icmp"}));
      EXPECT_LE(service.RequestThreads(), 2u);
      ASSERT_TRUE(shipper.WaitForEvents(3));
    }
    ASSERT_EQ(3u, shipper.findings.size());
    std::map<std::string, const disc_finding_t*> byLabel;
    for (const disc_finding_t& f : shipper.findings) byLabel[f.run_label] = &f;
    ASSERT_EQ(1u, byLabel.count("first"));
    EXPECT_EQ(2u, byLabel["first"]->hosts.size());
    EXPECT_TRUE(byLabel["first"]->complete);
    ASSERT_EQ(1u, byLabel.count("second"));
    EXPECT_EQ(1u, byLabel["second"]->hosts.size());
    std::multiset<std::string> lines;
    for (const probe_events_msg_t& e : shipper.events) {
      ASSERT_EQ(1u, e.entries.size());
      EXPECT_EQ(3, e.entries[0].variant);
      EXPECT_EQ(0u, e.entries[0].code);
      EXPECT_GT(e.entries[0].time, 1700000000u);
      lines.insert(e.entries[0].text);
    }
    EXPECT_EQ(1u, lines.count("discovery run complete: 2 host(s) found"));
    EXPECT_EQ(2u, lines.count("discovery run complete: 1 host(s) found"));
  }, &why);
  if (!ran) NV_SKIP_OR_FAIL(why);
}

TEST(DiscoveryService, DestroyedMidMethodShipsAnIncompleteFinding) {
  std::string why;
  const bool ran = RunInPrivateNetns("", [&] {
    CFakeShipper shipper;
    {
      CProbeDiscoveryService service(&shipper, "guid-2", "", "public", "", "", "");
      DiscoveryProgressPhase("");
      // Nobody answers in 192.0.2.0/24: the sweep waits out its echoes.
      disc_request_msg_t m = Message("stopped", "192.0.2.0/24", {"icmp", "nbns"});
      m.timeout_ms = 1000;
      service.OnDiscoveryRequest(m);
      bool inside = false;
      for (int i = 0; i < 3000 && !inside; ++i) {
        inside = DiscoveryProgressSnapshot().phase == "Pinging the network (ICMP sweep)";
        if (!inside) std::this_thread::sleep_for(std::chrono::milliseconds(2));
      }
      ASSERT_TRUE(inside);
    }
    ASSERT_EQ(1u, shipper.findings.size());
    const disc_finding_t& f = shipper.findings[0];
    EXPECT_EQ("stopped", f.run_label);
    EXPECT_FALSE(f.complete);
    EXPECT_EQ(1u, f.counts.failed_methods);
    EXPECT_EQ(254u, f.counts.targets);
    ASSERT_EQ(1u, shipper.events.size());
    EXPECT_EQ("discovery run complete: 0 host(s) found", shipper.events[0].entries[0].text);
  }, &why);
  if (!ran) NV_SKIP_OR_FAIL(why);
}

TEST(DiscoveryService, WithoutALinkNothingIsShipped) {
  CProbeDiscoveryService service(nullptr, "1", "", "public", "", "", "");
  disc_request_t empty;  // no scopes: nothing is sent anywhere
  empty.icmp = 1;
  EXPECT_EQ(0, RunRemoteDiscovery(service, empty));
}

}  // namespace
