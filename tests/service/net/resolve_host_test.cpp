// Bounded name resolution against a delaying DNS responder on loopback: the
// wait bound, the cache times of answers and failures, shared look-ups and
// the cap on look-ups in flight. Cache times run on an injected tick.
#include "service/net/resolve_host.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <thread>

#include "platform/host/monotonic_clock.h"
#include "service/net/wait_budget.h"
#include "tests/service/net/dns_fixture.h"

namespace {

std::atomic<uint64_t> g_tick{1000000};
uint64_t FakeTick() { return g_tick.load(); }

std::atomic<int> g_instantLookups{0};
bool InstantLookup(const std::string&, int, std::string* address) {
  ++g_instantLookups;
  *address = "192.0.2.1";
  return true;
}

bool AlwaysStop(void*) { return true; }

class ResolveHostTest : public ::testing::Test {
 protected:
  void SetUp() override {
    SetFixtureLookupPort(dns_.Port());
    ResolveSetTestHooks(FixtureLookup, FakeTick);
    // The cache is the process's: what an earlier case left (a full cache
    // prunes a new failure at once) would decide this one.
    ResolveForgetFinished();
  }
  void TearDown() override {
    dns_.Release();
    DrainLookups();
    ResolveSetTestHooks(nullptr, nullptr);
    EndWaitBudget(nullptr, nullptr);
  }
  // Waits for every look-up thread to store its result.
  static void DrainLookups() {
    while (ResolveCacheStats().inFlight > 0) std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }

  CDnsFixture dns_;
};

TEST_F(ResolveHostTest, LiteralsAnswerAtOnceWithoutCache) {
  struct Case {
    const char* host;
    int family;
  } cases[] = {{"10.0.0.5", 0}, {"10.0.0.5", 2}, {"fe80::1", 0}, {"::1", 0}};
  const int32_t before = ResolveCacheStats().entries;
  for (const Case& c : cases) {
    std::string out;
    EXPECT_TRUE(ResolveHostBounded(c.host, c.family, 100, &out)) << c.host;
    EXPECT_EQ(out, c.host);
  }
  EXPECT_EQ(ResolveCacheStats().entries, before);
  EXPECT_EQ(dns_.Queries("10.0.0.5"), 0);

  // IPv4 only: an IPv6 literal goes to the resolver like a name.
  std::string out = "untouched";
  EXPECT_FALSE(ResolveHostBounded("fe80::1", 2, 5000, &out));
  EXPECT_EQ(out, "untouched");
  EXPECT_EQ(dns_.Queries("fe80::1"), 1);

  EXPECT_FALSE(ResolveHostBounded("", 2, 100, &out));
  EXPECT_FALSE(ResolveHostBounded("a.test", 2, 100, nullptr));
}

TEST_F(ResolveHostTest, FailureIsRememberedForThirtySeconds) {
  std::string out = "untouched";
  EXPECT_FALSE(ResolveHostBounded("missing.test", 2, 5000, &out));
  EXPECT_EQ(dns_.Queries("missing.test"), 1);
  g_tick += 29999;
  EXPECT_FALSE(ResolveHostBounded("missing.test", 2, 5000, &out));
  EXPECT_EQ(dns_.Queries("missing.test"), 1);
  g_tick += 1;
  EXPECT_FALSE(ResolveHostBounded("missing.test", 2, 5000, &out));
  EXPECT_EQ(dns_.Queries("missing.test"), 2);
  EXPECT_EQ(out, "untouched");
}

TEST_F(ResolveHostTest, LateAnswerIsCachedForSixtySeconds) {
  dns_.SetAnswer("slow.test", "192.0.2.10");
  dns_.Hold();
  std::string out;
  EXPECT_FALSE(ResolveHostBounded("slow.test", 2, 100, &out));  // the bound ends the wait
  EXPECT_TRUE(out.empty());
  dns_.Release();
  DrainLookups();
  EXPECT_TRUE(ResolveHostBounded("slow.test", 2, 100, &out));
  EXPECT_EQ(out, "192.0.2.10");
  g_tick += 59999;
  EXPECT_TRUE(ResolveHostBounded("slow.test", 2, 100, &out));
  EXPECT_EQ(dns_.Queries("slow.test"), 1);
  g_tick += 1;
  EXPECT_TRUE(ResolveHostBounded("slow.test", 2, 5000, &out));
  EXPECT_EQ(dns_.Queries("slow.test"), 2);
  // The family is part of the key: "any" is a look-up of its own.
  EXPECT_TRUE(ResolveHostBounded("slow.test", 0, 5000, &out));
  EXPECT_EQ(dns_.Queries("slow.test"), 3);
}

TEST_F(ResolveHostTest, CallersForTheSameNameShareOneLookUp) {
  dns_.SetAnswer("shared.test", "192.0.2.20");
  dns_.Hold();
  std::string a, b;
  bool okA = false, okB = false;
  std::thread first([&] { okA = ResolveHostBounded("shared.test", 2, 60000, &a); });
  dns_.WaitForQueries("shared.test", 1);
  std::thread second([&] { okB = ResolveHostBounded("shared.test", 2, 60000, &b); });
  while (ResolveCacheStats().sharedWaiters < 1) std::this_thread::sleep_for(std::chrono::milliseconds(1));
  dns_.Release();
  first.join();
  second.join();
  EXPECT_TRUE(okA);
  EXPECT_TRUE(okB);
  EXPECT_EQ(a, "192.0.2.20");
  EXPECT_EQ(b, "192.0.2.20");
  EXPECT_EQ(dns_.Queries("shared.test"), 1);
}

TEST_F(ResolveHostTest, StopEndsASharedWaitWithoutCountingATimeOut) {
  dns_.SetAnswer("stop.test", "192.0.2.30");
  dns_.Hold();
  std::thread first([] {
    std::string out;
    ResolveHostBounded("stop.test", 2, 100, &out);
  });
  dns_.WaitForQueries("stop.test", 1);
  first.join();
  BeginWaitBudget(0, 0, AlwaysStop);
  std::string out;
  EXPECT_FALSE(ResolveHostBounded("stop.test", 2, 60000, &out));
  int32_t t = -1;
  EndWaitBudget(&t, nullptr);
  EXPECT_EQ(t, 0);
}

TEST_F(ResolveHostTest, BudgetDeadlineBoundsTheWaitAndCountsIt) {
  dns_.SetAnswer("budget.test", "192.0.2.40");
  dns_.Hold();
  BeginWaitBudget(0, static_cast<int64_t>(MonotonicMs()) + 300, nullptr);
  std::string out;
  EXPECT_FALSE(ResolveHostBounded("budget.test", 2, 60000, &out));
  int32_t t = -1, d = -1;
  EndWaitBudget(&t, &d);
  EXPECT_EQ(t, 1);
  EXPECT_EQ(d, 1);
}

TEST_F(ResolveHostTest, ThirtyTwoHangingLookUpsRefuseANewName) {
  dns_.Hold();
  for (int i = 0; i < 32; ++i) {
    std::string out;
    EXPECT_FALSE(ResolveHostBounded("hang" + std::to_string(i) + ".test", 2, 10, &out));
  }
  for (int i = 0; i < 32; ++i) dns_.WaitForQueries("hang" + std::to_string(i) + ".test", 1);
  const nv_res_stats_t before = ResolveCacheStats();
  EXPECT_EQ(before.inFlight, 32);
  std::string out;
  EXPECT_FALSE(ResolveHostBounded("hang-new.test", 2, 60000, &out));
  EXPECT_EQ(ResolveCacheStats().entries, before.entries);  // nothing stored
  dns_.Release();
  DrainLookups();
  EXPECT_EQ(dns_.Queries("hang-new.test"), 0);
  // With the look-ups done, the new name gets its own look-up.
  EXPECT_FALSE(ResolveHostBounded("hang-new.test", 2, 5000, &out));
  EXPECT_EQ(dns_.Queries("hang-new.test"), 1);
}

TEST_F(ResolveHostTest, PruneKeepsTheCacheAtItsSize) {
  ResolveSetTestHooks(InstantLookup, FakeTick);
  g_tick += 1000000000;  // everything cached before has expired
  std::string out;
  for (int i = 0; i <= 4096; ++i) {
    char name[32];
    snprintf(name, sizeof name, "p%04d.test", i);
    ASSERT_TRUE(ResolveHostBounded(name, 2, 5000, &out));
  }
  DrainLookups();
  EXPECT_EQ(ResolveCacheStats().entries, 4096);
  EXPECT_EQ(g_instantLookups, 4097);
  // Equal expiries: the first in key order went.
  ASSERT_TRUE(ResolveHostBounded("p4096.test", 2, 5000, &out));
  EXPECT_EQ(g_instantLookups, 4097);
  ASSERT_TRUE(ResolveHostBounded("p0000.test", 2, 5000, &out));
  EXPECT_EQ(g_instantLookups, 4098);
}

}  // namespace
