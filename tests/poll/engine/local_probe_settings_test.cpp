// The local probe's settings and their bounds, the collectors' time-outs
// written into their contexts, the time-out list, and Start/Stop without a
// database: the second Start does nothing, time-out changes are refused
// while running, a Stop before Start runs through.
#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "collect/collect_context.h"
#include "poll/engine/local_probe.h"
#include "tests/service/test_dirs.h"

namespace {

struct ClampCase {
  const char* setting;
  int32_t given;
  int32_t expected;
};

TEST(LocalProbeSettings, BoundsClampEveryValueAsTheEngineReadsIt) {
  const ClampCase cases[] = {
      {"pollworkers", 0, 16},          {"pollworkers", -3, 16},        {"pollworkers", 65, 64},
      {"pollworkers", 8, 8},           {"pollbudget", -5, -1},         {"pollbudget", 3000000, 2000000},
      {"pollbudget", 0, 0},            {"collecttimeout", 1, 2000},    {"collecttimeout", 0, 0},
      {"collecttimeout", -7, 0},       {"collecttimeout", 200000, 120000}, {"collecttimeout", 30000, 30000},
      {"wmitimeout", 0, 10000},        {"wmitimeout", 500, 2000},      {"wmitimeout", 40000, 30000},
  };
  for (const ClampCase& c : cases) {
    SCOPED_TRACE(std::string(c.setting) + " " + std::to_string(c.given));
    CLocalProbe p(nullptr, 1, "public", "", "", "", "");
    const std::string s = c.setting;
    if (s == "pollworkers") {
      p.SetPollWorkers(c.given);
      EXPECT_EQ(c.expected, p.PollWorkersInForce());
    } else if (s == "pollbudget") {
      p.SetTick(30);
      p.SetPollBudget(c.given);
      EXPECT_EQ(c.expected < 0 ? 25000 : c.expected * 1000, p.CycleWaitMs());
    } else if (s == "collecttimeout") {
      p.SetCollectTimeout(c.given);
      EXPECT_EQ(c.expected, p.CollectTimeoutInForce());
      EXPECT_EQ(c.expected, ConfiguredCollectTimeout());
    } else {
      p.SetWmiTimeout(c.given);
      EXPECT_EQ(c.expected, p.WmiWaitInForce());
      EXPECT_EQ(c.expected, p.WmiContext().timeout_ms);
    }
  }
  PublishCollectTimeout(0);
}

TEST(LocalProbeSettings, CycleWaitIsTheBudgetOrFiveSixthsOfTheTickWithAFiveSecondFloor) {
  const struct {
    int32_t tick, budget, expected;
  } cases[] = {
      {30, -1, 25000}, {5, -1, 5000}, {0, -1, 25000}, {60, -1, 50000}, {30, 0, 0}, {30, 7, 7000},
  };
  for (const auto& c : cases) {
    CLocalProbe p(nullptr, 1, "public", "", "", "", "");
    p.SetTick(c.tick);
    p.SetPollBudget(c.budget);
    EXPECT_EQ(c.expected, p.CycleWaitMs()) << "tick " << c.tick << ", budget " << c.budget;
  }
}

void RegisterAll(CLocalProbe& p) {
  p.RegisterSnmpCollector();
  p.RegisterIcmpCollector();
  p.RegisterTcpCollector();
  p.RegisterWebCollectors();
  p.RegisterSqlCollector();
  p.RegisterSshCollector();
  p.RegisterScriptCollector();
  p.RegisterMailCollector();
  p.RegisterIndustrialCollectors();
  p.RegisterPushCollector(nullptr);
  p.RegisterQosCollector();
  p.RegisterDirectoryCollectors();
  p.RegisterStoreCollectors();
  p.RegisterFileCollector();
  p.RegisterCompositeCollector(nullptr);
  p.RegisterSipCollector();
  p.RegisterPrometheusCollector();
  p.RegisterDomainCollectors();
  p.RegisterLlmCollector();
  p.RegisterVmwareCollector();
  p.RegisterAwsCollector();
  p.RegisterCloudCollectors();
  p.RegisterDnsCollector();
  p.RegisterNtpCollector();
  p.RegisterWmiCollector();
}

// The time-out word a registered method's collector reads.
int32_t WordOf(const CLocalProbe& p, const char* method) {
  for (const CollectorTimeoutInfo& i : [&] {
         std::vector<CollectorTimeoutInfo> list;
         p.CollectorTimeoutsList(&list);
         return list;
       }())
    if (i.method == method) return i.timeoutMs;
  return -2;
}

TEST(LocalProbeTimeouts, CollectTimeoutReachesEveryPerOperationContextAndNotTheRoundTripOnes) {
  CLocalProbe p(nullptr, 1, "public", "", "", "", "");
  p.SetSweepTimeout(1500);
  p.SetCollectTimeout(30000);
  RegisterAll(p);
  for (const char* m : {"http", "vmware", "gcp", "sql", "llm", "ct", "domain"}) EXPECT_EQ(30000, WordOf(p, m)) << m;
  for (const char* m : {"icmp", "snmp", "tcp", "dns", "ntp"}) EXPECT_EQ(1500, WordOf(p, m)) << m;
  EXPECT_EQ(1500, p.IcmpContext().timeoutMs);
  // The collectors read the same words through their contexts.
  EXPECT_EQ(30000, *static_cast<const int*>(p.Registry().Find("http")->context));
  EXPECT_EQ(30000, *static_cast<const int*>(p.Registry().Find("domain")->context));
  EXPECT_EQ(1500, *static_cast<const int*>(p.Registry().Find("tcp")->context));
  PublishCollectTimeout(0);
}

TEST(LocalProbeTimeouts, WithoutCollectTimeoutEachContextKeepsItsDefault) {
  CLocalProbe p(nullptr, 1, "public", "", "", "", "");
  p.SetSweepTimeout(1500);
  p.SetCollectTimeout(0);
  p.SetWmiTimeout(0);
  RegisterAll(p);
  const struct {
    const char* method;
    int32_t ms;
  } defaults[] = {{"ssh", 8000}, {"llm", 15000}, {"script", 10000}, {"vmware", 4000}, {"azure", 6000},
                  {"http", 5000}, {"sql", 4000}, {"mqtt", 8000},    {"qos", 4000},    {"wmi", 10000}};
  for (const auto& d : defaults) EXPECT_EQ(d.ms, WordOf(p, d.method)) << d.method;
  std::vector<CollectorTimeoutInfo> list;
  p.CollectorTimeoutsList(&list);
  for (const CollectorTimeoutInfo& i : list) {
    EXPECT_NE("composite", i.method);
    EXPECT_NE("push", i.method);
    EXPECT_NE("file", i.method);
  }
  // Shared words: ldap and radius, redis and mongodb, domain and ct.
  EXPECT_EQ(p.Registry().Find("ldap")->context, p.Registry().Find("radius")->context);
  EXPECT_EQ(p.Registry().Find("redis")->context, p.Registry().Find("mongodb")->context);
  EXPECT_EQ(p.Registry().Find("domain")->context, p.Registry().Find("ct")->context);
  EXPECT_NE(std::string::npos, p.CollectorTimeoutsText().find("wmi 10000 [wmitimeout]"));
}

TEST(LocalProbeTimeouts, TheWmiRowCarriesTheConfiguredWmiTimeout) {
  CLocalProbe p(nullptr, 1, "public", "corp\\svc", "pw", "", "");
  p.SetWmiTimeout(12000);
  p.RegisterWmiCollector();
  EXPECT_EQ(12000, WordOf(p, "wmi"));
  EXPECT_EQ("corp\\svc", p.WmiContext().user);
}

TEST(LocalProbeTimeouts, TheSnmpRegistrationCopiesTheProbesCommunity) {
  CLocalProbe p(nullptr, 1, "s3cret-community", "", "", "", "");
  p.RegisterSnmpCollector();
  const auto* settings = static_cast<const SnmpPollSettings*>(p.Registry().Find("snmp")->context);
  EXPECT_EQ("s3cret-community", settings->community);
  EXPECT_EQ(161, settings->port);
}

TEST(LocalProbeLifecycle, StartTwiceHasNoEffectAndTimeoutChangesAreRefusedWhileRunning) {
  const auto dir = nvtest::TempDir("probe");
  CLocalProbe p(nullptr, 1, "public", "", "", "", "");
  p.SetTsdbFolder((dir / "tsdb").string());
  p.SetAutoSweepArmed(false);
  p.SetCollectTimeout(5000);
  testing::internal::CaptureStdout();
  p.Start(300);
  p.Start(300);
  EXPECT_TRUE(p.Running());
  p.SetCollectTimeout(9000);
  p.SetSweepTimeout(700);
  p.Stop();
  p.Stop();
  const std::string out = testing::internal::GetCapturedStdout();
  size_t refusals = 0;
  for (size_t at = out.find("[poll] timeout change ignored while running"); at != std::string::npos;
       at = out.find("[poll] timeout change ignored while running", at + 1))
    ++refusals;
  EXPECT_EQ(2u, refusals) << out;
  EXPECT_EQ(5000, p.CollectTimeoutInForce());
  EXPECT_EQ(1500, p.SweepTimeoutMs());
  EXPECT_FALSE(p.Running());
  EXPECT_NE(nullptr, p.GetTsdbStoreSet()) << "Start opens the time-series store";
  PublishCollectTimeout(0);
  std::filesystem::remove_all(dir);
}

TEST(LocalProbeLifecycle, StopBeforeStartRunsThroughWithoutWaiting) {
  CLocalProbe p(nullptr, 1, "public", "", "", "", "");
  testing::internal::CaptureStdout();
  p.Stop();
  const std::string out = testing::internal::GetCapturedStdout();
  EXPECT_EQ(std::string::npos, out.find("[probe] stop:")) << out;
  EXPECT_FALSE(p.Running());
  EXPECT_FALSE(p.RequestSweep()) << "a stopped probe starts no sweep";
}

TEST(LocalProbeLifecycle, DefaultDiscoveryMethodsAreTheFourteenInTheirOrder) {
  CLocalProbe p(nullptr, 1, "public", "", "", "", "");
  EXPECT_EQ((std::vector<std::string>{"icmp", "snmp", "arp", "netneighbor", "ssdp", "mdns", "nbns", "wsd", "llmnr"}),
            p.GetDiscoveryMethods());
  p.SetDefaultDiscoveryMethods();
  EXPECT_EQ((std::vector<std::string>{"icmp", "snmp", "wmi", "nbns", "ssdp", "arp", "wsd", "mdns", "dhcp", "ad",
                                      "netneighbor", "llmnr", "smb", "winrm"}),
            p.GetDiscoveryMethods());
}

}  // namespace
