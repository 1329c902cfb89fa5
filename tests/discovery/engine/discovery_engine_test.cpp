// The discovery engine over scripted methods: scope expansion and its cuts,
// the merge by address and MAC with its source ranks, confidence, the stop
// check, failed methods, timing rows, the phase texts and the address order.
#include <gtest/gtest.h>

#include <atomic>
#include <string>
#include <vector>

#include "discovery/discovery_progress.h"
#include "discovery/engine/discovery_engine.h"

namespace {

// A method that appends given records and answers with a given result.
class CScriptedMethod : public IDiscoveryMethod {
 public:
  CScriptedMethod(const char* name, std::vector<disc_host_t> records, int result = 0, int incomplete = 0)
      : name_(name), records_(std::move(records)), result_(result), incomplete_(incomplete) {}
  const char* Name() const override { return name_; }
  int Discover(const std::vector<std::string>& targets, std::vector<disc_host_t>* out) override {
    ++calls;
    seenTargets = targets.size();
    phase = DiscoveryProgressSnapshot().phase;
    out->insert(out->end(), records_.begin(), records_.end());
    if (stopOnCall) stopOnCall->fetch_add(1);
    return result_;
  }
  int Incomplete() const override { return incomplete_; }
  int StillRunning() const override { return 7; }

  int calls = 0;
  size_t seenTargets = 0;
  std::string phase;
  std::atomic<int32_t>* stopOnCall = nullptr;

 private:
  const char* name_;
  std::vector<disc_host_t> records_;
  int result_;
  int incomplete_;
};

disc_host_t Rec(const std::string& address, const std::string& method, const std::string& mac = "",
                const std::string& name = "") {
  disc_host_t h;
  h.address = address;
  h.method = method;
  h.mac = mac;
  h.sys_name = name;
  return h;
}

std::vector<std::string> Expand(const std::string& scope, int32_t cap = kScopeTargetCap, bool* cut = nullptr) {
  std::vector<std::string> t;
  const int n = ExpandDiscoveryScope(scope, &t, cap, cut);
  EXPECT_EQ(n < 0 ? 0u : static_cast<size_t>(n), t.size());
  return t;
}

TEST(DiscoveryScope, ExpandsTheSupportedFormOnly) {
  struct Case {
    const char* scope;
    int count;
    const char* first;
    const char* last;
  } cases[] = {
      {"10.0.0.0/24", 254, "10.0.0.1", "10.0.0.254"},
      {"10.0.0.77/24", 254, "10.0.0.1", "10.0.0.254"},
      {"10.0.0.5/32", 1, "10.0.0.5", "10.0.0.5"},
      {"10.0.0.4/31", 2, "10.0.0.4", "10.0.0.5"},
      {"10.0.0.5/31", 2, "10.0.0.4", "10.0.0.5"},
      {"10.0.0.0/30", 2, "10.0.0.1", "10.0.0.2"},
      {"10.0.0.0/24 trailing", 254, "10.0.0.1", "10.0.0.254"},
      {"10.0.0.0/16", 4096, "10.0.0.1", "10.0.16.0"},
      {"0.0.0.0/0", 4096, "0.0.0.1", "0.0.16.0"},
  };
  for (const Case& c : cases) {
    const std::vector<std::string> t = Expand(c.scope);
    ASSERT_EQ(static_cast<size_t>(c.count), t.size()) << c.scope;
    EXPECT_EQ(c.first, t.front()) << c.scope;
    EXPECT_EQ(c.last, t.back()) << c.scope;
  }
  for (const char* bad : {"10.0.0.5", "10.0.0.0/33", "300.0.0.0/24", "10.0.0/24", "host-a/24", "10.0.0.1-10.0.0.9",
                          " 10.0.0.0/24", "10.0.0.0/-1", "10.0.0.0/", "", "10.0.0.0.0/24", "+10.0.0.0/24"}) {
    std::vector<std::string> t;
    EXPECT_EQ(-1, ExpandDiscoveryScope(bad, &t, kScopeTargetCap)) << bad;
    EXPECT_TRUE(t.empty()) << bad;
  }
}

TEST(DiscoveryScope, ReportsACut) {
  bool cut = false;
  Expand("10.0.0.0/24", kScopeTargetCap, &cut);
  EXPECT_FALSE(cut);
  Expand("10.0.0.0/20", kScopeTargetCap, &cut);
  EXPECT_FALSE(cut);  // 4,094 hosts fit
  Expand("10.0.0.0/19", kScopeTargetCap, &cut);
  EXPECT_TRUE(cut);
  cut = false;
  EXPECT_EQ(3u, Expand("10.0.0.0/24", 3, &cut).size());
  EXPECT_TRUE(cut);
}

struct RunResult {
  disc_finding_t finding;
  std::vector<DiscoveryMethodTiming> timings;
};

RunResult RunMethods(const std::vector<IDiscoveryMethod*>& methods, const std::vector<std::string>& scopes,
              const std::atomic<int32_t>* stop = nullptr, int32_t stopValue = 0) {
  RunResult r;
  DiscoveryMethodList list;
  list.methods = methods;
  list.stopCounter = stop;
  list.stopValue = stopValue;
  EXPECT_EQ(0, RunDiscoveryMethods(list, "label-1", scopes, &r.finding, &r.timings));
  return r;
}

TEST(DiscoveryRun, CompleteOnlyWhenEveryScopeWasTakenWhole) {
  CScriptedMethod m("icmp", {});
  struct Case {
    std::vector<std::string> scopes;
    uint32_t targets;
    bool complete;
  };
  std::vector<std::string> sixteen20, sixteen16, seventeen16, fifteen16;
  for (int i = 0; i < 16; ++i) sixteen20.push_back("10." + std::to_string(i) + ".0.0/20");
  for (int i = 0; i < 17; ++i) seventeen16.push_back("10." + std::to_string(i) + ".0.0/16");
  sixteen16.assign(seventeen16.begin(), seventeen16.begin() + 16);
  fifteen16.assign(seventeen16.begin(), seventeen16.begin() + 15);
  const Case cases[] = {
      {{"10.0.0.0/24"}, 254, true},
      {{"10.0.0.0/24", "10.0.0.0/24"}, 508, true},  // overlaps are counted twice
      {{"10.0.0.0/24", "bad", "10.0.0.5"}, 254, true},
      {sixteen20, 16 * 4094, true},
      {{"10.0.0.0/16"}, 4096, false},  // a cut scope covers only part of its hosts
      {fifteen16, 61440, false},
      {sixteen16, 65536, false},
      {seventeen16, 65536, false},
  };
  for (const Case& c : cases) {
    RunResult r = RunMethods({&m}, c.scopes);
    EXPECT_EQ(c.targets, r.finding.counts.targets) << c.scopes.size();
    EXPECT_EQ(c.targets, m.seenTargets);
    EXPECT_EQ(c.complete, r.finding.complete) << c.scopes.front() << " x" << c.scopes.size();
    EXPECT_EQ("label-1", r.finding.run_label);
  }
}

TEST(DiscoveryMerge, RanksDecideEachField) {
  // SNMP's MAC beats the ARP cache's; an LLDP MAC beats an ARP-cache MAC;
  // SMB's name beats NetBIOS'; LLMNR (equal rank) does not replace NetBIOS.
  CScriptedMethod a("a", {Rec("10.0.0.1", "snmp", "aa:aa:aa:aa:aa:01", "sw1"), Rec("10.0.0.2", "arpcache",
                                                                                   "bb:bb:bb:bb:bb:02"),
                          Rec("10.0.0.3", "nbns", "", "NBNAME")});
  CScriptedMethod b("b", {Rec("10.0.0.1", "arpcache", "cc:cc:cc:cc:cc:01", "arpname"),
                          Rec("10.0.0.2", "lldp", "dd:dd:dd:dd:dd:02"), Rec("10.0.0.3", "llmnr", "", "LLNAME"),
                          Rec("10.0.0.3", "smb", "", "SMBNAME"), Rec("10.0.0.3", "mdns", "", "MDNSNAME")});
  RunResult r = RunMethods({&a, &b}, {"10.0.0.0/30"});
  ASSERT_EQ(3u, r.finding.hosts.size());
  EXPECT_EQ("aa:aa:aa:aa:aa:01", r.finding.hosts[0].mac);
  EXPECT_EQ("sw1", r.finding.hosts[0].sys_name);
  EXPECT_EQ((std::vector<std::string>{"arpcache", "snmp"}), r.finding.hosts[0].methods);
  EXPECT_EQ("dd:dd:dd:dd:dd:02", r.finding.hosts[1].mac);
  EXPECT_EQ("SMBNAME", r.finding.hosts[2].sys_name);
  EXPECT_EQ(3u, r.finding.counts.hosts);
}

TEST(DiscoveryMerge, EqualRanksKeepTheEarlierValueAndLaterTextsWin) {
  disc_host_t first = Rec("10.0.0.1", "nbns", "", "FIRST");
  first.description = "one";
  first.services = 4;
  first.capabilities = 2;
  disc_host_t second = Rec("10.0.0.1", "llmnr", "", "SECOND");
  second.description = "two";
  second.capabilities = 16;
  second.neighbour_flag = 1;
  second.neighbour_texts[0] = "ge-0/0/1";
  second.neighbour_texts[1] = "core";
  second.neighbour_texts[3] = "lldp";
  CScriptedMethod m("m", {first, second});
  RunResult r = RunMethods({&m}, {});
  ASSERT_EQ(1u, r.finding.hosts.size());
  const disc_finding_host_t& h = r.finding.hosts[0];
  EXPECT_EQ("FIRST", h.sys_name);
  EXPECT_EQ("two", h.description);
  EXPECT_EQ(4u, h.sys_services);
  EXPECT_EQ(18u, h.capabilities);
  ASSERT_EQ(1u, h.neighbours.size());
  EXPECT_EQ("ge-0/0/1", h.neighbours[0].local_port);
  EXPECT_EQ("core", h.neighbours[0].remote_system);
  EXPECT_EQ("", h.neighbours[0].remote_port);
  EXPECT_EQ("lldp", h.neighbours[0].protocol);
}

TEST(DiscoveryMerge, MacOnlyRecordsFoldIntoTheirAddressOrStandAlone) {
  disc_host_t lldp = Rec("", "lldp", "aa:aa:aa:aa:aa:01", "switch-a");
  lldp.vendor = "Acme";
  disc_host_t orphan = Rec("", "cdp", "ee:ee:ee:ee:ee:05", "router-x");
  disc_host_t nothing = Rec("", "cdp");
  CScriptedMethod m("m", {orphan, Rec("10.0.0.9", "arpcache", "aa:aa:aa:aa:aa:01"), lldp, nothing,
                          Rec("10.0.0.10", "icmp")});
  RunResult r = RunMethods({&m}, {});
  ASSERT_EQ(3u, r.finding.hosts.size());
  EXPECT_EQ("10.0.0.9", r.finding.hosts[0].address);
  EXPECT_EQ("switch-a", r.finding.hosts[0].sys_name);
  EXPECT_EQ("Acme", r.finding.hosts[0].vendor);
  EXPECT_EQ((std::vector<std::string>{"arpcache", "lldp"}), r.finding.hosts[0].methods);
  EXPECT_EQ(50, r.finding.hosts[0].confidence);
  EXPECT_EQ("10.0.0.10", r.finding.hosts[1].address);
  EXPECT_EQ("", r.finding.hosts[2].address);  // after every address host
  EXPECT_EQ("router-x", r.finding.hosts[2].sys_name);
}

TEST(DiscoveryMerge, ConfidenceSumsTheMethodRanksUpTo100) {
  struct Case {
    std::vector<std::string> tags;
    int confidence;
  } cases[] = {
      {{"icmp"}, 20},           {{"icmp", "snmp"}, 70},      {{"snmp", "lldp", "icmp"}, 100},
      {{"icmp", "icmp"}, 20},   {{"arpcache", "icmp6"}, 20}, {{"arp", "ndp", "wmi"}, 65},
      {{"netneighbor"}, 10},    {{"icmp", "arpcache", "netneighbor"}, 40},
  };
  for (const Case& c : cases) {
    std::vector<disc_host_t> records;
    for (const std::string& t : c.tags) records.push_back(Rec("10.1.1.1", t));
    CScriptedMethod m("m", records);
    RunResult r = RunMethods({&m}, {});
    ASSERT_EQ(1u, r.finding.hosts.size());
    EXPECT_EQ(c.confidence, r.finding.hosts[0].confidence) << c.tags.size();
  }
  for (const char* tag : {"snmp", "wmi", "lldp", "cdp", "ndp", "arp", "icmp", "smb", "nbns", "ad", "dhcp", "x"}) {
    EXPECT_GE(MacSourceRank(tag), 10) << tag;
    EXPECT_GE(NameSourceRank(tag), 10) << tag;
  }
  EXPECT_EQ(45, NameSourceRank("wmi"));
  EXPECT_EQ(30, NameSourceRank("ad"));
  EXPECT_EQ(15, NameSourceRank("dhcp"));
  EXPECT_EQ(10, MacSourceRank("SNMP"));
}

TEST(DiscoveryRun, FailedMethodsLoseTheirRecordsAndCountOnce) {
  CScriptedMethod good("icmp", {Rec("10.0.0.1", "icmp")});
  CScriptedMethod bad("snmp", {Rec("10.0.0.2", "snmp")}, -1);
  CScriptedMethod partial("wmi", {Rec("10.0.0.3", "wmi")}, 0, 1);
  RunResult r = RunMethods({&good, &bad, &partial}, {"10.0.0.0/29"});
  ASSERT_EQ(2u, r.finding.hosts.size());
  EXPECT_EQ("10.0.0.1", r.finding.hosts[0].address);
  EXPECT_EQ("10.0.0.3", r.finding.hosts[1].address);
  EXPECT_EQ(1u, r.finding.counts.failed_methods);
  EXPECT_FALSE(r.finding.complete);
  ASSERT_EQ(3u, r.timings.size());
  EXPECT_EQ("icmp", r.timings[0].method);
  EXPECT_EQ("snmp", r.timings[1].method);
  EXPECT_EQ(7, r.timings[2].workers_out);
  EXPECT_EQ("Pinging the network (ICMP sweep)", good.phase);
  EXPECT_EQ("Querying Windows machines (WMI)", partial.phase);
}

TEST(DiscoveryRun, AStopEndsTheRunAtTheNextMethod) {
  std::atomic<int32_t> stop{5};
  CScriptedMethod first("icmp", {Rec("10.0.0.1", "icmp")});
  CScriptedMethod second("nbns", {Rec("10.0.0.2", "nbns")});
  RunResult before = RunMethods({&first, &second}, {"10.0.0.0/30"}, &stop, 4);
  EXPECT_EQ(0, first.calls);
  EXPECT_TRUE(before.finding.hosts.empty());
  EXPECT_EQ(1u, before.finding.counts.failed_methods);
  EXPECT_FALSE(before.finding.complete);
  EXPECT_EQ(2u, before.finding.counts.targets);

  first.stopOnCall = &stop;  // the stop comes while the first method runs
  RunResult inside = RunMethods({&first, &second}, {"10.0.0.0/30"}, &stop, 5);
  EXPECT_EQ(1, first.calls);
  EXPECT_EQ(0, second.calls);
  ASSERT_EQ(1u, inside.finding.hosts.size());
  EXPECT_EQ(1u, inside.finding.counts.failed_methods);
  EXPECT_FALSE(inside.finding.complete);
  EXPECT_EQ(1u, inside.timings.size());
}

TEST(DiscoveryRun, KeepsAtMost65535HostsAndThenIsNotComplete) {
  std::vector<disc_host_t> records;
  for (uint32_t i = 0; i < 65536; ++i)
    records.push_back(Rec("10." + std::to_string(i >> 16) + "." + std::to_string((i >> 8) & 255) + "." +
                              std::to_string(i & 255),
                          "icmp"));
  CScriptedMethod m("icmp", records);
  RunResult r = RunMethods({&m}, {});
  EXPECT_EQ(65535u, r.finding.hosts.size());
  EXPECT_EQ(65535u, r.finding.counts.hosts);
  EXPECT_FALSE(r.finding.complete);
  EXPECT_EQ("10.0.0.0", r.finding.hosts.front().address);
  EXPECT_EQ("10.0.255.254", r.finding.hosts.back().address);
  records.pop_back();
  CScriptedMethod fits("icmp", records);
  EXPECT_TRUE(RunMethods({&fits}, {}).finding.complete);
}

TEST(DiscoveryPhase, NamesWithoutAnEntryShowThemselves) {
  EXPECT_STREQ("Reading the ARP neighbor cache", DiscoveryPhaseForMethod("arp"));
  EXPECT_STREQ("Reading the ARP neighbor cache", DiscoveryPhaseForMethod("arpcache"));
  EXPECT_STREQ("Capturing passive traffic (LLDP/CDP)", DiscoveryPhaseForMethod("pcap-passive"));
  SetDiscoveryPhaseForMethod("something-new");
  EXPECT_EQ("something-new", DiscoveryProgressSnapshot().phase);
}

TEST(AddressOrder, Ipv4TextsFirstInNumericOrder) {
  uint64_t v = 0;
  EXPECT_TRUE(Ipv4TextKey("010.0.0.1", &v));
  EXPECT_EQ(0x0A000001u, v);
  for (const char* bad : {"10.0.0", "10.0.0.1.", "1000.0.0.1", "10.0.0.256", "10..0.1", " 10.0.0.1", "a.b.c.d", ""})
    EXPECT_FALSE(Ipv4TextKey(bad, &v)) << bad;
  EXPECT_TRUE(Ipv4TextLess("10.0.0.9", "10.0.0.10"));
  EXPECT_FALSE(Ipv4TextLess("10.0.0.10", "10.0.0.9"));
  EXPECT_TRUE(Ipv4TextLess("10.0.0.10", "host-a"));
  EXPECT_FALSE(Ipv4TextLess("host-a", "10.0.0.9"));
  EXPECT_TRUE(Ipv4TextLess("010.0.0.1", "10.0.0.1"));  // equal values by text
  EXPECT_TRUE(Ipv4TextLess("host-a", "host-b"));
  EXPECT_FALSE(Ipv4TextLess("host-a", "host-a"));
}

}  // namespace
