// The handshake job engine with scripted connect functions on real threads:
// joining, the cap of 64, abandoned waits and the late result, the 180000 ms
// memory on a test clock, the sweep above 1024 entries, and stops.
#include "protocols/wmi/wmi_handshake.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <thread>
#include <vector>

#include "platform/host/monotonic_clock.h"
#include "platform/wmi/wmi_client.h"

namespace {

std::mutex g_mu;
std::condition_variable g_cv;
bool g_open = true;
int g_waiting = 0;
std::atomic<int> g_connects{0};
std::atomic<int> g_releases{0};
std::atomic<int32_t> g_hr{0};
std::atomic<uint64_t> g_now{1000000};

uint64_t TestNow() { return g_now.load(); }

int32_t GatedConnect(const WmiConnectTexts*, void** result) {
  g_connects.fetch_add(1);
  std::unique_lock<std::mutex> lock(g_mu);
  ++g_waiting;
  g_cv.notify_all();
  g_cv.wait(lock, [] { return g_open; });
  --g_waiting;
  const int32_t hr = g_hr.load();
  *result = hr < 0 ? nullptr : new int(42);
  return hr;
}
void Release(void* result) {
  g_releases.fetch_add(1);
  delete static_cast<int*>(result);
}
const WmiHandshakeFns kFns{GatedConnect, Release, nullptr, nullptr};

void Gate(bool open) {
  std::lock_guard<std::mutex> lock(g_mu);
  g_open = open;
  g_cv.notify_all();
}
bool WaitWaiting(int n) {
  std::unique_lock<std::mutex> lock(g_mu);
  return g_cv.wait_for(lock, std::chrono::seconds(60), [&] { return g_waiting >= n; });
}
bool WaitRunning(int32_t n) {
  for (int i = 0; i < 6000; ++i) {
    if (WmiHandshakesRunning() == n) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  return false;
}

class WmiHandshake : public ::testing::Test {
 protected:
  void SetUp() override {
    Gate(true);
    g_connects = 0;
    g_releases = 0;
    g_hr = 0;
  }
  void TearDown() override {
    Gate(true);
    EXPECT_TRUE(WaitRunning(0));
    SetWmiHandshakeClock(nullptr);
  }
};

TEST_F(WmiHandshake, ASecondCallerJoinsAndBothGetTheOneFailure) {
  Gate(false);
  g_hr = static_cast<int32_t>(0x80070005u);
  int32_t hrA = 0, hrB = 0;
  WmiHandshakeOutcome a, b;
  std::thread first(
      [&] { EXPECT_EQ(0, StartOrJoinWmiHandshake(&a, "k-join", {"h"}, kFns, 0, nullptr, &hrA, nullptr)); });
  ASSERT_TRUE(WaitWaiting(1));
  std::thread second(
      [&] { EXPECT_EQ(0, StartOrJoinWmiHandshake(&b, "k-join", {"h"}, kFns, 0, nullptr, &hrB, nullptr)); });
  // Whether the second caller comes while the job runs or after it failed,
  // it joins: the failure stays listed.
  std::this_thread::sleep_for(std::chrono::milliseconds(100));
  Gate(true);
  first.join();
  second.join();
  EXPECT_EQ(1, g_connects.load());
  EXPECT_EQ(static_cast<int32_t>(0x80070005u), hrA);
  EXPECT_EQ(static_cast<int32_t>(0x80070005u), hrB);
  EXPECT_FALSE(a.joined);
  EXPECT_TRUE(b.joined);
  // A later caller gets the same failure at once, joined, with no new connect.
  int32_t hrC = 0;
  WmiHandshakeOutcome c;
  EXPECT_EQ(0, StartOrJoinWmiHandshake(&c, "k-join", {"h"}, kFns, 0, nullptr, &hrC, nullptr));
  EXPECT_TRUE(c.joined);
  EXPECT_EQ(hrA, hrC);
  EXPECT_EQ(1, g_connects.load());
}

TEST_F(WmiHandshake, TwoWaitersOfOneSuccessBothEndWithAnObject) {
  Gate(false);
  std::vector<std::thread> callers;
  std::atomic<int> objects{0};
  for (int i = 0; i < 2; ++i)
    callers.emplace_back([&] {
      int32_t hr = -1;
      void* result = nullptr;
      EXPECT_EQ(0, StartOrJoinWmiHandshake(nullptr, "k-two", {"h"}, kFns, 0, nullptr, &hr, &result));
      EXPECT_EQ(0, hr);
      if (result) objects.fetch_add(1);
      Release(result);
    });
  ASSERT_TRUE(WaitWaiting(1));
  std::this_thread::sleep_for(std::chrono::milliseconds(100));
  Gate(true);
  for (std::thread& t : callers) t.join();
  // The waiter that found the object taken started again: a second connect.
  EXPECT_EQ(2, objects.load());
  EXPECT_EQ(g_connects.load(), objects.load());
}

TEST_F(WmiHandshake, SixtyFourRunningJobsMakeTheNextKeyAnswerCap) {
  Gate(false);
  std::vector<std::thread> callers;
  for (int i = 0; i < 64; ++i)
    callers.emplace_back([i] {
      // Long enough that a thread started late on a loaded machine still
      // starts its handshake before its deadline.
      const int64_t deadline = static_cast<int64_t>(MonotonicMs()) + 2000;
      EXPECT_EQ(2, StartOrJoinWmiHandshake(nullptr, "k-cap-" + std::to_string(i), {"h"}, kFns, deadline, nullptr,
                                           nullptr, nullptr));
    });
  for (std::thread& t : callers) t.join();
  EXPECT_EQ(64, WmiHandshakesRunning());  // the count the poll cycle logs
  EXPECT_EQ(64, WmiHandshakesAbandoned());
  int32_t hr = 1;
  void* result = &hr;
  EXPECT_EQ(3, StartOrJoinWmiHandshake(nullptr, "k-cap-new", {"h"}, kFns, 0, nullptr, &hr, &result));
  EXPECT_EQ(0, hr);
  EXPECT_EQ(nullptr, result);
  // A listed key can still be joined.
  WmiHandshakeOutcome joined;
  EXPECT_EQ(2, StartOrJoinWmiHandshake(&joined, "k-cap-3", {"h"}, kFns, static_cast<int64_t>(MonotonicMs()) + 20,
                                       nullptr, nullptr, nullptr));
  EXPECT_TRUE(joined.joined);
  EXPECT_EQ(64, g_connects.load());
  Gate(true);
  ASSERT_TRUE(WaitRunning(0));
  EXPECT_EQ(0, WmiHandshakesAbandoned());
  for (int i = 0; i < 64; ++i) WmiHandshakeForget("k-cap-" + std::to_string(i));
  EXPECT_EQ(64, g_releases.load()) << "every untaken success is released";
}

TEST_F(WmiHandshake, AnAbandonedSuccessGoesToTheNextCallerOrIsReleased) {
  Gate(false);
  const int64_t deadline = static_cast<int64_t>(MonotonicMs()) + 30;
  WmiHandshakeOutcome late;
  EXPECT_EQ(2, StartOrJoinWmiHandshake(&late, "k-late", {"h"}, kFns, deadline, nullptr, nullptr, nullptr));
  EXPECT_FALSE(late.joined);
  EXPECT_EQ(1, WmiHandshakesAbandoned());
  // A caller whose deadline has passed starts nothing new.
  EXPECT_EQ(2, StartOrJoinWmiHandshake(nullptr, "k-none", {"h"}, kFns, 1, nullptr, nullptr, nullptr));
  EXPECT_FALSE(WmiHandshakeKnown("k-none"));
  Gate(true);
  ASSERT_TRUE(WaitRunning(0));
  EXPECT_EQ(0, WmiHandshakesAbandoned());
  // The result waits for the key's next caller, even one already late.
  int32_t hr = -1;
  void* result = nullptr;
  WmiHandshakeOutcome next;
  EXPECT_EQ(0, StartOrJoinWmiHandshake(&next, "k-late", {"h"}, kFns, 1, nullptr, &hr, &result));
  ASSERT_NE(nullptr, result);
  EXPECT_EQ(42, *static_cast<int*>(result));
  EXPECT_TRUE(next.joined);
  Release(result);
  EXPECT_FALSE(WmiHandshakeKnown("k-late")) << "a taken result is unlisted";
  // Another abandoned success, then forgotten: the job releases it.
  g_releases = 0;
  Gate(false);
  EXPECT_EQ(2, StartOrJoinWmiHandshake(nullptr, "k-late2", {"h"}, kFns, static_cast<int64_t>(MonotonicMs()) + 30,
                                       nullptr, nullptr, nullptr));
  Gate(true);
  ASSERT_TRUE(WaitRunning(0));
  WmiHandshakeForget("k-late2");
  EXPECT_EQ(1, g_releases.load());
}

// A listed failure is the word of the WMI client it was asked of: once
// another client is installed (here the platform's own again), the next
// caller connects anew.
TEST_F(WmiHandshake, AFinishedJobOfAClientSinceReplacedAnswersNoLaterCaller) {
  g_hr = static_cast<int32_t>(0x80070005u);
  int32_t hr = 0;
  WmiHandshakeOutcome o;
  EXPECT_EQ(0, StartOrJoinWmiHandshake(&o, "k-client", {"h"}, kFns, 0, nullptr, &hr, nullptr));
  EXPECT_EQ(0, StartOrJoinWmiHandshake(&o, "k-client", {"h"}, kFns, 0, nullptr, &hr, nullptr));
  EXPECT_TRUE(o.joined);
  EXPECT_EQ(1, g_connects.load());
  InstallWmiClient(nullptr);
  g_hr = 0;
  void* result = nullptr;
  EXPECT_EQ(0, StartOrJoinWmiHandshake(&o, "k-client", {"h"}, kFns, 0, nullptr, &hr, &result));
  EXPECT_FALSE(o.joined);
  EXPECT_EQ(0, hr);
  ASSERT_NE(nullptr, result);
  EXPECT_EQ(42, *static_cast<int*>(result));
  Release(result);
  EXPECT_EQ(2, g_connects.load());
}

TEST_F(WmiHandshake, AFinishedJobIsListed180000MsAndSweptAbove1024Entries) {
  SetWmiHandshakeClock(TestNow);
  g_hr = static_cast<int32_t>(0x800706BAu);
  int32_t hr = 0;
  WmiHandshakeOutcome o;
  EXPECT_EQ(0, StartOrJoinWmiHandshake(&o, "k-idle", {"h"}, kFns, 0, nullptr, &hr, nullptr));
  EXPECT_EQ(static_cast<int32_t>(0x800706BAu), hr);
  const uint64_t done = g_now.load();
  g_now = done + 179999;
  EXPECT_TRUE(WmiHandshakeKnown("k-idle"));
  EXPECT_EQ(0, StartOrJoinWmiHandshake(&o, "k-idle", {"h"}, kFns, 0, nullptr, &hr, nullptr));
  EXPECT_EQ(179999u, o.age_ms);
  EXPECT_EQ(1, g_connects.load());
  g_now = done + 180000;
  EXPECT_FALSE(WmiHandshakeKnown("k-idle"));
  // 1025 fresh failures: the next sweep drops every finished entry.
  for (int i = 0; i < 1025; ++i)
    ASSERT_EQ(0,
              StartOrJoinWmiHandshake(nullptr, "k-many-" + std::to_string(i), {"h"}, kFns, 0, nullptr, &hr, nullptr));
  EXPECT_EQ(1025u, WmiHandshakeEntries());
  EXPECT_FALSE(WmiHandshakeKnown("k-many-7"));
  EXPECT_EQ(0u, WmiHandshakeEntries());
  // Drop-finished leaves a running job listed.
  SetWmiHandshakeClock(nullptr);
  g_hr = 0;
  Gate(false);
  EXPECT_EQ(2, StartOrJoinWmiHandshake(nullptr, "k-run", {"h"}, kFns, static_cast<int64_t>(MonotonicMs()) + 30, nullptr,
                                       nullptr, nullptr));
  WmiHandshakeDropFinished("k-run");
  EXPECT_TRUE(WmiHandshakeKnown("k-run")) << "a running job stays";
  Gate(true);
  ASSERT_TRUE(WaitRunning(0));
  WmiHandshakeDropFinished("k-run");
  EXPECT_FALSE(WmiHandshakeKnown("k-run"));
}

std::atomic<bool> g_stop{false};
bool StopNow() { return g_stop.load(); }

TEST_F(WmiHandshake, AStopEndsTheWaitOfEveryWaiterAndCountsOneAbandon) {
  Gate(false);
  g_stop = false;
  std::atomic<uint64_t> ended{0};
  std::vector<std::thread> waiters;
  for (int i = 0; i < 3; ++i)
    waiters.emplace_back([&] {
      EXPECT_EQ(1, StartOrJoinWmiHandshake(nullptr, "k-stop", {"h"}, kFns, 0, StopNow, nullptr, nullptr));
      ended.store(MonotonicMs());
    });
  ASSERT_TRUE(WaitWaiting(1));
  std::this_thread::sleep_for(std::chrono::milliseconds(50));
  const uint64_t stopped = MonotonicMs();
  g_stop = true;
  for (std::thread& t : waiters) t.join();
  // Waits are slices of 250 ms: the stop is seen within one (generous bound).
  EXPECT_LT(ended.load() - stopped, 5000u);
  EXPECT_EQ(1, WmiHandshakesAbandoned());
  EXPECT_EQ(1, WmiHandshakesRunning());
  // A stop before any job: nothing is started.
  EXPECT_EQ(1, StartOrJoinWmiHandshake(nullptr, "k-stop-2", {"h"}, kFns, 0, StopNow, nullptr, nullptr));
  EXPECT_FALSE(WmiHandshakeKnown("k-stop-2"));
  g_stop = false;
  Gate(true);
  ASSERT_TRUE(WaitRunning(0));
  EXPECT_EQ(0, WmiHandshakesAbandoned());
  WmiHandshakeForget("k-stop");
}

TEST_F(WmiHandshake, NoConnectFunctionAndNoJobAnswersFail) {
  int32_t hr = 0;
  EXPECT_EQ(0, StartOrJoinWmiHandshake(nullptr, "k-nofn", {"h"}, WmiHandshakeFns{}, 0, nullptr, &hr, nullptr));
  EXPECT_EQ(static_cast<int32_t>(0x80004005u), hr);
  WmiHandshakeFns copy;
  WmiHandshakeParamsCopy(kFns, &copy);
  EXPECT_EQ(kFns.connect, copy.connect);
}

}  // namespace
