// The local probe's sweep over a test discovery runner (no packet leaves
// the test), on SQLite and MariaDB: a requested sweep turns the finding into
// devices, imports automatic dependencies and re-homes devices by group
// rules with its lines; the junk filter; a stop during the discovery run
// discards the finding; what the runner is given; and the refusals of
// requested sweeps and vCenter walks.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <mutex>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "discovery/discovery_progress.h"
#include "inventory/devices/group_rules.h"
#include "poll/engine/local_probe.h"
#include "poll/engine/upkeep/usable_address.h"
#include "tests/poll/engine/engine_test_support.h"

namespace {

using enginetest::DialectTest;

// What the test runner finds and what it was given; one per test.
struct RunnerScript {
  std::vector<disc_finding_host_t> hosts;
  std::vector<DiscoveryMethodTiming> timings;
  bool waitForStop = false;  // return only once the stop counter moved
  std::vector<std::string> scopes, methods;
  DiscoveryOptions options;
  bool passive = false;
  std::atomic<bool> entered{false};
};
RunnerScript* g_script = nullptr;

int TestRunner(const std::vector<std::string>& scopes, const std::vector<std::string>& methods, int32_t,
               bool passive, disc_finding_t* finding, const DiscoveryOptions& options, std::vector<DiscoveryMethodTiming>* timings,
               const std::atomic<int32_t>* stopCounter, int32_t generation) {
  RunnerScript& s = *g_script;
  s.scopes = scopes;
  s.methods = methods;
  s.options = options;
  s.passive = passive;
  s.entered.store(true);
  for (int i = 0; s.waitForStop && stopCounter->load() == generation && i < 1000; ++i)
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  finding->hosts = s.hosts;
  *timings = s.timings;
  return static_cast<int>(s.hosts.size());
}

disc_finding_host_t Host(const std::string& address, const std::string& method, const std::string& sysName = "",
                         const std::string& mac = "") {
  disc_finding_host_t h;
  h.address = address;
  h.methods = {method};
  h.sys_name = sysName;
  h.mac = mac;
  h.confidence = 50;
  return h;
}

// Waits (bounded) until the sweep that began after completedBefore is done.
bool SweepFinished(int64_t completedBefore) {
  for (int i = 0; i < 1000; ++i) {
    const DiscoveryProgress p = DiscoveryProgressSnapshot();
    if (!p.running && p.completed_runs > completedBefore) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  return false;
}

class DiscoverySweep : public DialectTest {
 protected:
  void SetUp() override {
    DialectTest::SetUp();
    g_script = &script_;
    if (HasFatalFailure() || IsSkipped()) return;
    CLocalProbe& p = Probe("site-community");
    p.SetDiscoveryRunner(TestRunner);
    p.SetDiscoveryScopes({"10.1.1.0/24"});
    p.SetDiscoveryMethods({"icmp", "snmp"});
  }
  void TearDown() override {
    DialectTest::TearDown();
    g_script = nullptr;
  }
  RunnerScript script_;
};

TEST_P(DiscoverySweep, ARequestedSweepWritesTheFindingImportsDependenciesAndRehomesGroups) {
  // A switch with a host under it (its dependency is still to be imported),
  // and a group whose rule takes the sweep's subnet.
  const int64_t sw = Db().AddDevice("core-sw", "10.9.0.1");
  const int64_t host = Db().AddDevice("host-under-sw", "10.9.0.2");
  Db().Run("UPDATE nrvn_s_device SET parent_device_id=" + std::to_string(sw) + " WHERE did=" + std::to_string(host));
  const int64_t group = CreateGroup(Db().Db(), "Lab", 0);
  ASSERT_GT(group, 0);
  ASSERT_EQ(0, AddGroupRule(Db().Db(), "subnet", group, "10.1.1.0/24"));
  script_.hosts = {Host("10.1.1.5", "arp", "", "00:11:22:33:44:55"), Host("10.1.1.5", "snmp", "edge-sw"),
                   Host("10.1.1.9", "icmp")};
  script_.timings = {{"icmp", 1234, 0}, {"snmp", 50, 2}};
  const int64_t runs = DiscoveryProgressSnapshot().completed_runs;
  testing::internal::CaptureStdout();
  ASSERT_TRUE(Probe().RequestSweep());
  const bool finished = SweepFinished(runs);
  Probe().Stop();  // joins the sweep's thread
  const std::string out = testing::internal::GetCapturedStdout();
  ASSERT_TRUE(finished) << out;
  EXPECT_NE(std::string::npos,
            out.find("[probe] sweep start: 1 scope(s), 2 method(s), timeout 1500ms, passive=off, ipv6=off\n"))
      << out;
  EXPECT_NE(std::string::npos, out.find("[probe]   scope[0]: 10.1.1.0/24\n"));
  EXPECT_NE(std::string::npos, out.find("[probe] group eval: 2 device(s) re-homed (1 group(s), 1 rule(s))\n")) << out;
  EXPECT_NE(std::string::npos, out.find("[probe] sweep done: 3 endpoint(s) found, 2 device(s) created, 0 updated, 2 "
                                        "endpoint row(s), 0 renamed (icmp 1.2 s, snmp 0.0 s, 2 skipped)\n"))
      << out;
  EXPECT_EQ(2, Db().Scalar("SELECT COUNT(*) FROM nrvn_s_device WHERE primary_address LIKE '10.1.1.%' AND "
                           "parent_device_id=" + std::to_string(group)));
  EXPECT_EQ("edge-sw", Db().Text("SELECT display_name FROM nrvn_s_device WHERE primary_address='10.1.1.5'"));
  EXPECT_EQ(0, Db().Scalar("SELECT COUNT(*) FROM nrvn_s_device WHERE primary_address LIKE '10.1.1.%' AND "
                           "is_monitored=1")) << "new rows start unmonitored";
  EXPECT_EQ(sw, Db().Scalar("SELECT parent_did FROM nrvn_s_dependency WHERE did=" + std::to_string(host)));
  const DiscoveryProgress progress = DiscoveryProgressSnapshot();
  EXPECT_EQ(3, progress.last_hosts);
  // The runner was given the probe's community (no global one is stored).
  EXPECT_EQ("site-community", script_.options.snmp_community);
  EXPECT_EQ((std::vector<std::string>{"icmp", "snmp"}), script_.methods);
}

TEST_P(DiscoverySweep, TheJunkFilterDropsLoopbackLinkLocalAndMulticastAddresses) {
  script_.hosts = {Host("127.0.0.1", "icmp"), Host("169.254.1.1", "arp"), Host("224.0.0.251", "mdns"),
                   Host("10.1.1.7", "icmp")};
  testing::internal::CaptureStdout();
  Probe().RunSweep(Probe().Generation());
  std::string out = testing::internal::GetCapturedStdout();
  EXPECT_EQ(std::string::npos, out.find("filtered")) << "the filter is off";
  EXPECT_EQ(4, Db().Scalar("SELECT COUNT(*) FROM nrvn_s_device"));
  Db().Run("DELETE FROM nrvn_s_device");
  Probe().EnableJunkFilter();
  testing::internal::CaptureStdout();
  Probe().RunSweep(Probe().Generation());
  out = testing::internal::GetCapturedStdout();
  EXPECT_NE(std::string::npos, out.find("[probe] filtered 3 non-unicast/junk address(es): 1 link-local, 1 loopback, "
                                        "1 multicast or broadcast\n"))
      << out;
  EXPECT_NE(std::string::npos, out.find("[probe] sweep done: 4 endpoint(s) found, 1 device(s) created")) << out;
  EXPECT_EQ("10.1.1.7", Db().Text("SELECT primary_address FROM nrvn_s_device"));
  DiscoveryProgress progress = DiscoveryProgressSnapshot();
  EXPECT_EQ(4, progress.last_hosts);
  EXPECT_EQ(3, progress.last_filtered);
  EXPECT_EQ("1 link-local, 1 loopback, 1 multicast or broadcast", progress.last_filtered_why);

  // A run that finds only addresses the filter leaves out says so.
  Db().Run("DELETE FROM nrvn_s_device");
  script_.hosts.clear();
  for (int i = 1; i <= 254; ++i) script_.hosts.push_back(Host("127.0.0." + std::to_string(i), "icmp"));
  script_.hosts.push_back(Host("255.255.255.255", "icmp"));
  testing::internal::CaptureStdout();
  Probe().RunSweep(Probe().Generation());
  out = testing::internal::GetCapturedStdout();
  EXPECT_NE(std::string::npos,
            out.find("[probe] filtered 255 non-unicast/junk address(es): 254 loopback, 1 multicast or broadcast\n"))
      << out;
  EXPECT_EQ(0, Db().Scalar("SELECT COUNT(*) FROM nrvn_s_device"));
  progress = DiscoveryProgressSnapshot();
  EXPECT_EQ(255, progress.last_hosts);
  EXPECT_EQ(255, progress.last_filtered);
  EXPECT_EQ("254 loopback, 1 multicast or broadcast", progress.last_filtered_why);

  // The next run that filters nothing says nothing of filtering.
  script_.hosts = {Host("10.1.1.8", "icmp")};
  Probe().RunSweep(Probe().Generation());
  progress = DiscoveryProgressSnapshot();
  EXPECT_EQ(0, progress.last_filtered);
  EXPECT_EQ("", progress.last_filtered_why);
}

TEST_P(DiscoverySweep, ThePassiveCaptureRunsOnTheNamedOrRoutedInterfacesAndSaysWhenThereIsNone) {
  const struct {
    bool library;
    std::vector<std::string> named;
    std::string scope;
    bool passive;
    std::string capture, line, note;
  } cases[] = {
      {false, {"lo"}, "10.1.1.0/24", false, "", "passive=off, ipv6=off\n", ""},
      {true, {"lo"}, "10.1.1.0/24", true, "lo", "passive=on (lo), ipv6=off\n", ""},
      {true, {"nv-none0", "lo"}, "10.1.1.0/24", true, "lo", "passive=on (lo), ipv6=off\n",
       "[probe] passive capture: no interface nv-none0 here (captureinterfaces)\n"},
      {true, {"nv-none0"}, "10.1.1.0/24", false, "", "passive=off (no interface), ipv6=off\n",
       "[probe] passive capture: no interface nv-none0 here (captureinterfaces)\n"},
      {true, {}, "127.0.0.1/32", false, "", "passive=off (no interface), ipv6=off\n", ""},
  };
  for (const auto& c : cases) {
    if (c.library) Probe().EnablePassiveDiscovery();
    Probe().SetCaptureInterfaces(c.named);
    Probe().SetDiscoveryScopes({c.scope});
    testing::internal::CaptureStdout();
    Probe().RunSweep(Probe().Generation());
    const std::string out = testing::internal::GetCapturedStdout();
    EXPECT_NE(std::string::npos, out.find(", timeout 1500ms, " + c.line)) << out;
    if (!c.note.empty()) {
      EXPECT_NE(std::string::npos, out.find(c.note)) << out;
    }
    EXPECT_EQ(c.passive, script_.passive) << c.line;
    if (c.library) {
      EXPECT_EQ(c.capture, script_.options.capture_interface) << c.line;
    }
  }
}

TEST_P(DiscoverySweep, AStopDuringTheDiscoveryRunDiscardsTheFinding) {
  script_.hosts = {Host("10.1.1.5", "icmp"), Host("10.1.1.6", "icmp")};
  script_.timings = {{"icmp", 40, 0}};
  script_.waitForStop = true;
  testing::internal::CaptureStdout();
  ASSERT_TRUE(Probe().RequestSweep());
  for (int i = 0; i < 1000 && !script_.entered.load(); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(5));
  Probe().Stop();
  const std::string out = testing::internal::GetCapturedStdout();
  EXPECT_NE(std::string::npos,
            out.find("[probe] sweep aborted (service stopping): 2 endpoint(s) discarded (icmp 0.0 s)\n"))
      << out;
  EXPECT_EQ(std::string::npos, out.find("[probe] stop: ")) << "the sweep was joined, nothing left in flight";
  EXPECT_EQ(0, Db().Scalar("SELECT COUNT(*) FROM nrvn_s_device"));
  EXPECT_EQ(0, DiscoveryProgressSnapshot().last_hosts);
  EXPECT_FALSE(Probe().RequestSweep()) << "no sweep after the stop";
}

// What is refused does not depend on the database: SQLite only.
class DiscoverySweepRefusals : public DiscoverySweep {};

TEST_P(DiscoverySweepRefusals, RequestedSweepsAndVcenterWalksAreRefusedWhenTheyCannotRun) {
  script_.waitForStop = true;
  const int64_t runs = DiscoveryProgressSnapshot().completed_runs;
  testing::internal::CaptureStdout();
  ASSERT_TRUE(Probe().RequestSweep());
  for (int i = 0; i < 1000 && !script_.entered.load(); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(5));
  EXPECT_FALSE(Probe().RequestSweep()) << "one requested sweep at a time";
  EXPECT_FALSE(Probe().StartVcenterInventory(Db().Db(), 0));
  EXPECT_FALSE(Probe().StartVcenterInventory(nullptr, 5));
  EXPECT_TRUE(Probe().StartVcenterInventory(Db().Db(), 5)) << "the walk runs detached";
  Probe().Stop();
  testing::internal::GetCapturedStdout();
  EXPECT_TRUE(SweepFinished(runs));
  EXPECT_FALSE(Probe().StartVcenterInventory(Db().Db(), 5)) << "refused once stopping";
}

TEST_P(DiscoverySweep, TheRunnerGetsTheMonitoredWmiAddressesAndTheIpv6Method) {
  const int64_t wmiHost = Db().AddDevice("win-1", "10.2.0.4");
  Db().AddSensor(wmiHost, Db().AddType("wmi", "win_cpu", "CPU"), 60);
  Db().Run("INSERT INTO nrvn_s_device_address (did, ip_address, address_family, is_primary) VALUES (" +
           std::to_string(wmiHost) + ", '10.2.0.40', 'ipv4', 0)");
  Probe().SetDiscoveryMethods({"icmp", "wmi"});
  Probe().EnableIpv6Discovery();
  testing::internal::CaptureStdout();
  Probe().RunSweep(Probe().Generation());
  const std::string out = testing::internal::GetCapturedStdout();
  EXPECT_NE(std::string::npos, out.find("[probe] sweep start: 1 scope(s), 3 method(s), timeout 1500ms, passive=off, "
                                        "ipv6=on\n"))
      << out;
  EXPECT_EQ((std::vector<std::string>{"icmp", "wmi", "icmp6"}), script_.methods);
  EXPECT_EQ((std::set<std::string>{"10.2.0.4", "10.2.0.40"}), script_.options.monitored_addresses);
  EXPECT_EQ(1, script_.options.wmi_use_monitored);
}

NV_ENGINE_DIALECTS(DiscoverySweep);
INSTANTIATE_TEST_SUITE_P(Sqlite, DiscoverySweepRefusals, ::testing::Values(CDBU::kSqlite), enginetest::DialectName);

TEST(UsableUnicastAddress, JunkAddressesAreRecognisedAndEverythingElsePasses) {
  const struct {
    const char* address;
    bool usable;
  } cases[] = {
      {"10.1.2.3", true},   {"169.254.1.1", false}, {"169.1.1.1", true},   {"224.0.0.251", false},
      {"255.255.255.255", false}, {"0.1.2.3", false}, {"127.0.0.1", false}, {"fe80::1%lo", true},
      {"::1", false},       {"::", false},          {"ff02::1", false},    {"2001:db8::5", true},
      {"not an address", true}, {"10.1.2.300", true}, {"fe80::1%no-such-if9", false}, {"10.1.2.3%lo", false},
      {"fe80::1%", false},  {"ff02::1%lo", false},
  };
  for (const auto& c : cases) EXPECT_EQ(c.usable, UsableUnicastAddress(c.address)) << c.address;
}

}  // namespace

namespace {

// A vCenter walk that does not give up at the stop until the test lets it.
std::atomic<bool> g_walkRelease{false};
std::atomic<bool> g_walkEntered{false};
int HungWalk(CDBU*, VmwareCollectorContext*, int64_t, VcenterInventoryResult* result) {
  result->error = "held";
  g_walkEntered.store(true);
  for (int i = 0; i < 120000 && !g_walkRelease.load(); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(1));
  return -1;
}

TEST(VcenterStop, AHungWalkHoldsTheStopOnlyForItsBudget) {
  CLocalProbe probe(nullptr, 1, "public", "", "", "", "");
  probe.SetVcenterWalk(HungWalk);
  probe.SetStopBudgetMs(300);
  CDBU db(CDBU::kSqlite);
  g_walkRelease.store(false);
  g_walkEntered.store(false);
  ASSERT_TRUE(probe.StartVcenterInventory(&db, 5));
  for (int i = 0; i < 10000 && !g_walkEntered.load(); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(1));
  ASSERT_TRUE(g_walkEntered.load());
  bool alreadyRunning = false;
  EXPECT_FALSE(probe.StartVcenterInventory(&db, 5, &alreadyRunning)) << "one walk per vCenter at a time";
  EXPECT_TRUE(alreadyRunning);
  EXPECT_TRUE(probe.StartVcenterInventory(&db, 6, &alreadyRunning)) << "another vCenter's walk starts";
  EXPECT_FALSE(alreadyRunning);
  testing::internal::CaptureStdout();
  probe.Stop();  // returns although the walk still runs
  const std::string out = testing::internal::GetCapturedStdout();
  EXPECT_NE(std::string::npos, out.find("[probe] stop: 2 vCenter enumeration(s) still walking at the end of the "
                                        "stop's 300 ms wait -- proceeding"))
      << out;
  g_walkRelease.store(true);
}

}  // namespace
