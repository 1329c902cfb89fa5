// The status feed's sharing: fresh feeds answered as they are, the last feed
// answered while a newer one is built, and waits where there is none to give.
#include <gtest/gtest.h>

#include <atomic>
#include <future>
#include <string>
#include <thread>

#include "pages/devices/status_feed_share.h"

namespace {

const uint64_t kSource = 1;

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

TEST(StatusFeedShare, AFreshFeedIsAnsweredAsItIsAndAnOlderOneIsBuiltAgain) {
  CStatusFeedShare share;
  int builds = 0;
  const auto build = [&] { return "feed " + std::to_string(++builds); };
  EXPECT_EQ("feed 1", share.Get(kSource, 100, build)->Text());
  EXPECT_EQ("feed 1", share.Get(kSource, 101, build)->Text());
  EXPECT_EQ("feed 2", share.Get(kSource, 102, build)->Text());
  // another database, or a clock that went back, is never given this one
  const uint64_t other = 2;
  EXPECT_EQ("feed 3", share.Get(other, 102, build)->Text());
  EXPECT_EQ("feed 4", share.Get(other, 90, build)->Text());
}

// While one poller builds a newer feed, the others take the last one up to
// ten seconds old; past that, or with none built yet, they wait for the new
// one and get it.
TEST(StatusFeedShare, PollersTakeTheLastFeedWhileANewerOneIsBuiltOrWaitWhenItIsTooOld) {
  struct Case {
    bool earlier;     // a feed was built at 100
    int64_t now;      // when the newer one is asked for
    bool takesLast;   // the second poller answers with the feed of 100
  };
  for (const Case& c : {Case{true, 105, true}, Case{true, 109, true}, Case{true, 110, false}, Case{false, 105, false}}) {
    SCOPED_TRACE(std::to_string(c.now) + (c.earlier ? " after a feed at 100" : " with none before"));
    CStatusFeedShare share;
    if (c.earlier) share.Get(kSource, 100, [] { return std::string("old"); });
    HeldBuild held;
    held.text = "new";
    auto first = std::async(std::launch::async, [&] { return share.Get(kSource, c.now, std::ref(held))->Text(); });
    held.begun.get_future().wait();
    std::atomic<int> secondBuilds{0};
    auto second = std::async(std::launch::async, [&] {
      return share.Get(kSource, c.now, [&] {
        ++secondBuilds;
        return std::string("second");
      })->Text();
    });
    if (c.takesLast) {
      EXPECT_EQ("old", second.get());
      held.go.set_value();
    } else {
      // it is waiting for the build in progress, which it then takes
      EXPECT_EQ(std::future_status::timeout, second.wait_for(std::chrono::milliseconds(50)));
      held.go.set_value();
      EXPECT_EQ("new", second.get());
    }
    EXPECT_EQ("new", first.get());
    EXPECT_EQ(0, secondBuilds.load());
    EXPECT_EQ("new", share.Get(kSource, c.now, [] { return std::string("unused"); })->Text());
  }
}

// A build that throws lets the next poller build.
TEST(StatusFeedShare, AFailedBuildLetsTheNextPollerBuild) {
  CStatusFeedShare share;
  EXPECT_THROW(share.Get(kSource, 100, []() -> std::string { throw std::runtime_error("no database"); }),
               std::runtime_error);
  EXPECT_EQ("feed", share.Get(kSource, 100, [] { return std::string("feed"); })->Text());
}

// A feed whose statuses could not be read is never fresh: the next poller,
// in the same second, builds it again and reads the database that is back.
TEST(StatusFeedShare, AFeedThatCouldNotReadItsStatusesIsBuiltAgainByTheNextPoller) {
  CStatusFeedShare share;
  int builds = 0;
  auto failing = [&builds](bool* failed) {
    ++builds;
    *failed = true;
    return std::string("{\"ok\":false}");
  };
  EXPECT_TRUE(share.Get(kSource, 100, failing)->Failed());
  EXPECT_TRUE(share.Get(kSource, 100, failing)->Failed());
  EXPECT_EQ(2, builds);
  auto reading = [&builds](bool*) {
    ++builds;
    return std::string("{\"ok\":true}");
  };
  EXPECT_EQ("{\"ok\":true}", share.Get(kSource, 100, reading)->Text());
  EXPECT_EQ("{\"ok\":true}", share.Get(kSource, 100, reading)->Text());
  EXPECT_EQ(3, builds);
}

}  // namespace
