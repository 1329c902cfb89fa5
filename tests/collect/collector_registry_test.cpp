// The registry, RunCollector's routing, batches, the method classes and the
// start-up texts of the timeout policy.
#include "collect/collector_registry.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "collect/collect_context.h"
#include "collect/collect_job.h"
#include "collect/collect_method_class.h"
#include "collect/collect_note.h"
#include "collect/nv_reading.h"
#include "service/net/wait_budget.h"

namespace {

int g_calls = 0;
bool g_budgetActive = false;

int CountingCollector(void* context, const CollectJob&, std::vector<nv_reading_t>* readings) {
  ++g_calls;
  g_budgetActive = ThreadWaitBudget().active != 0;
  readings->push_back(nv_reading_t{"", "", context ? 2.0 : 1.0});
  return 0;
}

int OtherCollector(void*, const CollectJob&, std::vector<nv_reading_t>*) { return 7; }

int g_batchCalls = 0;
int CountingBatch(void*, std::vector<BatchCollectEntry>* entries, BatchDoneFn, void*) {
  ++g_batchCalls;
  return static_cast<int>(entries->size());
}

CollectJob Job(const char* method) {
  CollectJob job;
  job.method = method;
  job.address = "127.0.0.1";
  return job;
}

TEST(CollectorRegistryTest, RegisteringAgainReplacesInPlaceAndDropsTheBatchFunction) {
  CCollectorRegistry r;
  r.RegisterCollector("snmp", CountingCollector, nullptr, 0);
  r.RegisterCollector("icmp", CountingCollector, nullptr, 0);
  r.SetBatchCollector("snmp", CountingBatch);
  r.SetBatchCollector("nosuch", CountingBatch);
  ASSERT_EQ(CountingBatch, r.Find("snmp")->batch);
  int ctx = 0;
  r.RegisterCollector("snmp", OtherCollector, &ctx, CollectorEntry::kLocalState);
  ASSERT_EQ(2u, r.Entries().size());
  EXPECT_EQ("snmp", r.Entries()[0].name);
  EXPECT_EQ(OtherCollector, r.Entries()[0].fn);
  EXPECT_EQ(&ctx, r.Entries()[0].context);
  EXPECT_EQ(nullptr, r.Entries()[0].batch);
  EXPECT_EQ(nullptr, r.Find("SNMP"));  // names are case-sensitive
}

TEST(CollectorRegistryTest, RunCollectorFindsTheMethodOrSaysThereIsNoCollector) {
  CCollectorRegistry r;
  r.RegisterCollector("tcp", CountingCollector, nullptr, 0);
  r.RegisterCollector("null", nullptr, nullptr, 0);
  std::vector<nv_reading_t> out;
  ClearCollectNote();
  EXPECT_EQ(-1, RunCollector(nullptr, Job("tcp"), &out));
  EXPECT_EQ(-1, RunCollector(&r, Job("tcp"), nullptr));
  EXPECT_EQ(0, PublishedCollectNote().code);
  for (const char* m : {"gopher", "null"}) {
    EXPECT_EQ(-1, RunCollector(&r, Job(m), &out));
    EXPECT_EQ(3, PublishedCollectNote().code);
    EXPECT_EQ(std::string("This probe has no collector for the '") + m +
                  "' method, so the sensor cannot be collected here",
              PublishedCollectNote().reason);
  }
  EXPECT_EQ(0, RunCollector(&r, Job("tcp"), &out));
  EXPECT_EQ(1u, out.size());
}

TEST(CollectorRegistryTest, OnlySessionMethodsInsideACollectionRunInABudget) {
  CCollectorRegistry r;
  for (const char* m : {"tcp", "snmp", "http"}) r.RegisterCollector(m, CountingCollector, nullptr, 0);
  std::vector<nv_reading_t> out;
  EXPECT_EQ(0, RunCollector(&r, Job("http"), &out));  // no collection active
  EXPECT_FALSE(g_budgetActive);
  BeginCollectContext(nullptr, CollectNowMs() + 20000, -1);
  for (const char* m : {"tcp", "snmp"}) {
    EXPECT_EQ(0, RunCollector(&r, Job(m), &out));
    EXPECT_FALSE(g_budgetActive) << m;
  }
  EXPECT_EQ(0, RunCollector(&r, Job("http"), &out));
  EXPECT_TRUE(g_budgetActive);
  EndCollectContext();
  EXPECT_EQ(0, ThreadWaitBudget().active);
}

TEST(CollectorRegistryTest, BatchesRunOnlyForTwoOrMoreJobsOfOneBatchedMethod) {
  CCollectorRegistry r;
  r.RegisterCollector("wmi", CountingCollector, nullptr, 0);
  r.RegisterCollector("snmp", CountingCollector, nullptr, 0);
  r.SetBatchCollector("wmi", CountingBatch);
  CollectJob wmi = Job("wmi"), snmp = Job("snmp");
  auto batch = [](std::vector<const CollectJob*> jobs) {
    std::vector<BatchCollectEntry> entries(jobs.size());
    for (size_t i = 0; i < jobs.size(); ++i) entries[i].job = jobs[i];
    return entries;
  };
  g_batchCalls = 0;
  auto one = batch({&wmi});
  auto mixed = batch({&wmi, &snmp});
  auto missing = batch({&wmi, nullptr});
  auto twoSnmp = batch({&snmp, &snmp});
  auto twoWmi = batch({&wmi, &wmi});
  EXPECT_EQ(0, RunBatchCollector(&r, &one, nullptr, nullptr));
  EXPECT_EQ(0, RunBatchCollector(&r, &mixed, nullptr, nullptr));
  EXPECT_EQ(0, RunBatchCollector(&r, &missing, nullptr, nullptr));
  EXPECT_EQ(0, RunBatchCollector(&r, &twoSnmp, nullptr, nullptr));
  EXPECT_EQ(0, RunBatchCollector(nullptr, &twoWmi, nullptr, nullptr));
  EXPECT_EQ(0, g_batchCalls);
  EXPECT_EQ(2, RunBatchCollector(&r, &twoWmi, nullptr, nullptr));
  EXPECT_EQ(1, g_batchCalls);
}

TEST(CollectorRegistryTest, LocalStateComesFromTheEntryFlags) {
  CCollectorRegistry r;
  r.RegisterCollector("composite", CountingCollector, nullptr, CollectorEntry::kLocalState);
  r.RegisterCollector("http", CountingCollector, nullptr, 0);
  EXPECT_TRUE(IsLocalStateMethod(r.Entries(), Job("composite")));
  EXPECT_FALSE(IsLocalStateMethod(r.Entries(), Job("http")));
  EXPECT_TRUE(IsLocalStateMethod(r.Entries(), Job("unknown")));
}

TEST(CollectMethodClassTest, MethodsFallIntoTheirTimeoutClasses) {
  const struct {
    const char* method;
    int32_t cls;
  } cases[] = {{"icmp", 1}, {"tcp", 1},      {"http", 2},     {"gcp", 2},   {"wmi", 3},    {"journey", 4},
               {"ipmi", 4}, {"composite", 0}, {"probehealth", 0}, {"push", 0}, {"gopher", -1}, {"HTTP", -1}};
  for (const auto& c : cases) EXPECT_EQ(c.cls, CollectMethodClass(c.method)) << c.method;
  EXPECT_EQ(30000, WorstCaseCollectMs("http", 5000));
  EXPECT_EQ(3000, WorstCaseCollectMs("icmp", 1000));
  EXPECT_EQ(0, WorstCaseCollectMs("sql", 0));
  EXPECT_EQ(8000, WorstCaseCollectMs("sql", 4000));
  EXPECT_EQ(1000 + 2000 + 15000, WorstCaseCollectMs("aws", 1000));
  EXPECT_EQ(5000, WorstCaseCollectMs("ssh", 5000));
  EXPECT_EQ("30 s", SecondsText(30000));
  EXPECT_EQ("7.5 s", SecondsText(7500));
}

TEST(CollectMethodClassTest, PolicyTextGroupsMethodsByClass) {
  std::vector<CollectorTimeoutItem> items = {{"icmp", 1, 1000}, {"http", 2, 5000},  {"ssh", 2, 5000},
                                             {"wmi", 3, 10000}, {"journey", 4, -1}, {"push", 0, -1},
                                             {"gopher", -1, 7}};
  EXPECT_EQ(
      "collector timeouts (ms): icmp 1000 (up to ~3 s) [per-target round trip; icmp: per echo, 3 echoes]; "
      "http 5000 (up to ~30 s), ssh 5000 [per operation: in a poll, each sensor's interval (these are the defaults "
      "outside one), collecttimeout unset; \"up to\" = one http request with its name lookup and transfer (cloud and "
      "vmware sensors can make more than one), or sql's connect + statement]; wmi 10000 [wmitimeout]; journey [the "
      "sensor's own timeout=, 10 s default]; gopher [UNCLASSIFIED -- no timeout rule; see nv_collect_timeout_kind]",
      CollectorTimeoutPolicyText(items, 0));
  std::vector<CollectorTimeoutItem> unset = {{"tcp", 1, -1}, {"sql", 2, -1}};
  EXPECT_EQ("collector timeouts (ms): tcp [per-target round trip]; sql [per operation: collecttimeout 120000]",
            CollectorTimeoutPolicyText(unset, 500000));
  EXPECT_EQ("collector timeouts (ms): none registered", CollectorTimeoutPolicyText({{"push", 0, -1}}, 0));
}

TEST(CollectMethodClassTest, BoundsTextNamesTheClampedCollectTimeout) {
  EXPECT_EQ(
      "collectors are bounded by each sensor's interval; explicit collecttimeout 120000 ms per operation for every "
      "session collector (one http request up to ~360 s: name lookup + connect + transfer; sql up to ~240 s)",
      CollectBoundsText(150000));
  EXPECT_NE(std::string::npos, CollectBoundsText(0).find("collecttimeout unset"));
  EXPECT_NE(std::string::npos, CollectBoundsText(1000).find("collecttimeout 2000 ms"));
}

}  // namespace
