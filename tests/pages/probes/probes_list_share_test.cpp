// The probe list's sharing: a fresh list answered as it is, callers that
// come during a build waiting for it, and a write keeping every list read
// before its end from being answered after it.
#include <gtest/gtest.h>

#include <atomic>
#include <future>
#include <string>
#include <thread>
#include <vector>

#include "pages/settings/probes/probes_list_share.h"

namespace {

const int kSource = 0;

// A build that holds until it is let go, saying when it has begun.
struct HeldBuild {
  std::promise<void> begun;
  std::promise<void> go;
  std::shared_future<void> goFuture{go.get_future().share()};
  std::string text;
  std::string operator()() {
    begun.set_value();
    goFuture.wait();
    return text;
  }
};

TEST(ProbesListShare, AFreshListIsAnsweredUntilItAgesOrAnythingItReadChanged) {
  CProbesListShare share;
  int builds = 0;
  const auto build = [&] { return "list " + std::to_string(++builds); };
  const int64_t t = 100;
  EXPECT_EQ("list 1", *share.Get(&kSource, 0, t, build));
  EXPECT_EQ("list 1", *share.Get(&kSource, 0, t + CProbesListShare::kFreshSeconds - 1, build));
  EXPECT_EQ("list 2", *share.Get(&kSource, 0, t + CProbesListShare::kFreshSeconds, build));
  const int64_t u = t + CProbesListShare::kFreshSeconds;
  int other = 0;
  EXPECT_EQ("list 3", *share.Get(&other, 0, u, build)) << "another database";
  EXPECT_EQ("list 4", *share.Get(&other, 1, u, build)) << "an enrolment since";
  EXPECT_EQ("list 4", *share.Get(&other, 1, u, build));
  share.Drop();
  EXPECT_EQ("list 5", *share.Get(&other, 1, u, build)) << "dropped";
  EXPECT_EQ("list 6", *share.Get(&other, 1, u - 1, build)) << "a clock that went back";
}

// Twenty pollers at once: one builds, the others wait for its list.
TEST(ProbesListShare, PollersDuringABuildWaitForItAndTakeIt) {
  CProbesListShare share;
  HeldBuild held;
  held.text = "shared";
  auto first = std::async(std::launch::async, [&] { return *share.Get(&kSource, 0, 100, std::ref(held)); });
  held.begun.get_future().wait();
  std::atomic<int> otherBuilds{0};
  std::vector<std::future<std::string>> others;
  for (int i = 0; i < 19; ++i) {
    others.push_back(std::async(std::launch::async, [&] {
      return *share.Get(&kSource, 0, 100, [&] {
        ++otherBuilds;
        return std::string("own");
      });
    }));
  }
  EXPECT_EQ(std::future_status::timeout, others[0].wait_for(std::chrono::milliseconds(50)));
  held.go.set_value();
  EXPECT_EQ("shared", first.get());
  for (auto& f : others) EXPECT_EQ("shared", f.get());
  EXPECT_EQ(0, otherBuilds.load());
}

// A list read while an action writes is never answered once the action
// has answered: neither the one begun before it nor those read during it.
TEST(ProbesListShare, NoListReadBeforeAWriteEndsIsAnsweredAfterIt) {
  CProbesListShare share;
  HeldBuild held;
  held.text = "before";
  auto first = std::async(std::launch::async, [&] { return *share.Get(&kSource, 0, 100, std::ref(held)); });
  held.begun.get_future().wait();
  {
    CProbesListShare::Writing writing(&share);
    // during the write every caller reads its own, waiting for nobody
    EXPECT_EQ("during 1", *share.Get(&kSource, 0, 100, [] { return std::string("during 1"); }));
    EXPECT_EQ("during 2", *share.Get(&kSource, 0, 100, [] { return std::string("during 2"); }));
  }
  held.go.set_value();
  EXPECT_EQ("before", first.get());
  EXPECT_EQ("after", *share.Get(&kSource, 0, 100, [] { return std::string("after"); }));
  EXPECT_EQ("after", *share.Get(&kSource, 0, 100, [] { return std::string("unused"); }));
}

TEST(ProbesListShare, AFailedBuildLetsTheNextPollerBuild) {
  CProbesListShare share;
  EXPECT_THROW(share.Get(&kSource, 0, 100, []() -> std::string { throw std::runtime_error("no database"); }),
               std::runtime_error);
  EXPECT_EQ("list", *share.Get(&kSource, 0, 100, [] { return std::string("list"); }));
}

}  // namespace
