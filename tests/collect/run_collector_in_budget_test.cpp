// The budgeted run of session collectors against a loopback listener that
// accepts connections but never answers: the interval running out, too
// little time to start, shortened waits after a time-out on the same device
// and cycle, and a stop of the batch in the middle of a wait.
#include "collect/run_collector_in_budget.h"

#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <cstdlib>
#include <string>
#include <thread>
#include <vector>

#include "collect/collect_context.h"
#include "collect/collect_job.h"
#include "collect/collect_note.h"
#include "collect/nv_reading.h"
#include "service/net/socket_helpers.h"
#include "service/net/wait_budget.h"

namespace {

// A listener on 127.0.0.1 whose connections are queued, never accepted or
// answered.
class SilentListener {
 public:
  SilentListener() {
    fd_ = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in sa{};
    sa.sin_family = AF_INET;
    sa.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t len = sizeof sa;
    if (bind(fd_, reinterpret_cast<sockaddr*>(&sa), sizeof sa) == 0 && listen(fd_, 16) == 0 &&
        getsockname(fd_, reinterpret_cast<sockaddr*>(&sa), &len) == 0)
      port_ = ntohs(sa.sin_port);
  }
  ~SilentListener() { close(fd_); }
  int Port() const { return port_; }

 private:
  int fd_ = -1;
  int port_ = 0;
};

// What the fake collector saw of its budget and did.
struct FakeHttp {
  int port = 0;
  int waitMs = 20000;   // the collector's own wait for an answer
  int calls = 0;
  int32_t capMs = -1;
  int64_t innerDeadline = -1;
  uint8_t* stopInside = nullptr;  // set just before returning 0
  int rcOnSuccess = 0;
};

// Connects, leaves a partial reading, then waits for an answer that never
// comes; -1 with a note of its own when the wait ends.
int FakeHttpCollector(void* context, const CollectJob& job, std::vector<nv_reading_t>* readings) {
  auto* f = static_cast<FakeHttp*>(context);
  ++f->calls;
  f->capMs = ThreadWaitBudget().capMs;
  f->innerDeadline = ThreadWaitBudget().deadline;
  readings->push_back(nv_reading_t{"", "", 1});
  if (f->stopInside) {
    *f->stopInside = 1;
    return f->rcOnSuccess;
  }
  int sock = TcpConnectTimeout(job.address.c_str(), f->port, 2000);
  if (sock < 0) return -1;
  char buf[16];
  int got = RecvTimeout(sock, buf, sizeof buf, f->waitMs, 0);
  CloseSocket(sock);
  if (got > 0) return 0;
  return -1;
}

class BudgetTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_GT(listener_.Port(), 0);
    fake_.port = listener_.Port();
    job_.method = "http";
    job_.address = "127.0.0.1";
    job_.did = 4000 + static_cast<int64_t>(getpid() % 1000);
    ClearCollectNote();
  }
  void TearDown() override { EndCollectContext(); }

  // One collection with ms left of the interval.
  int Run(int64_t leftMs, const volatile uint8_t* stop = nullptr) {
    readings_.clear();
    BeginCollectContext(stop, CollectNowMs() + leftMs, -1);
    deadline_ = CollectNowMs() + CollectRemainingMs();
    int rc = RunCollectorInBudget(FakeHttpCollector, &fake_, job_, &readings_);
    EndCollectContext();
    return rc;
  }
  const std::string& Reason() const { return PublishedCollectNote().reason; }

  SilentListener listener_;
  FakeHttp fake_;
  CollectJob job_;
  std::vector<nv_reading_t> readings_;
  int64_t deadline_ = 0;
};

TEST_F(BudgetTest, ASilentDeviceEndsHalfASecondBeforeTheDeadlineAsNotAnswered) {
  EXPECT_EQ(-3, Run(1000));
  EXPECT_EQ(1, fake_.calls);
  EXPECT_GE(fake_.innerDeadline, deadline_ - 500 - 5);
  EXPECT_LE(fake_.innerDeadline, deadline_ - 500 + 5);
  EXPECT_TRUE(readings_.empty());
  EXPECT_EQ(3, PublishedCollectNote().code);
  EXPECT_EQ(
      "Not answered: this sensor's poll interval ran out while this http sensor was still waiting for 127.0.0.1 to "
      "answer; the device did not answer within the interval",
      Reason());
  EXPECT_EQ(0, ThreadWaitBudget().active);
}

TEST_F(BudgetTest, TooLittleOfTheIntervalLeftIsNotAsked) {
  EXPECT_EQ(-3, Run(700));
  EXPECT_EQ(0, fake_.calls);
  EXPECT_EQ(3, PublishedCollectNote().code);
  ASSERT_EQ(0u, Reason().find("Not asked: only "));
  const long left = strtol(Reason().c_str() + 16, nullptr, 10);
  EXPECT_GE(left, 690);
  EXPECT_LE(left, 700);
  EXPECT_NE(std::string::npos, Reason().find("used the rest) - too little to start"));
  EXPECT_EQ(240u, Reason().size());  // clipped when published
  // With 760 ms the collector runs with its waits ending 260 ms from now.
  fake_.waitMs = 30;
  EXPECT_EQ(-1, Run(760));
  EXPECT_EQ(1, fake_.calls);
  EXPECT_LE(fake_.innerDeadline, deadline_ - 500 + 5);
  EXPECT_GE(fake_.innerDeadline, deadline_ - 500 - 5);
}

TEST_F(BudgetTest, ASecondSensorOfADeviceThatTimedOutThisCycleWaitsAtMostOneAndAHalfSeconds) {
  fake_.waitMs = 30;
  job_.cycle_time = 12;
  EXPECT_EQ(-1, Run(20000));  // times out by its own wait: recorded for the device
  EXPECT_EQ(0, fake_.capMs);
  EXPECT_EQ(-1, Run(20000));
  EXPECT_EQ(1500, fake_.capMs);
  EXPECT_EQ(3, PublishedCollectNote().code);
  EXPECT_EQ(
      "No answer from 127.0.0.1 (shortened to 1500 ms: an earlier connection to this device already timed out this "
      "cycle)",
      Reason());
  CollectJob other = job_;
  job_.address = "127.0.0.2";
  EXPECT_EQ(-1, Run(20000));  // another address of the device: not shortened
  EXPECT_EQ(0, fake_.capMs);
  job_ = other;
  job_.cycle_time = 13;
  EXPECT_EQ(-1, Run(20000));
  EXPECT_EQ(0, fake_.capMs);
}

TEST_F(BudgetTest, WaitsAfterATimeOutInTheSameCollectionAreShortened) {
  fake_.waitMs = 30;
  BeginCollectContext(nullptr, CollectNowMs() + 20000, -1);
  EXPECT_EQ(-1, RunCollectorInBudget(FakeHttpCollector, &fake_, job_, &readings_));
  EXPECT_EQ(0, fake_.capMs);
  EXPECT_EQ(-1, RunCollectorInBudget(FakeHttpCollector, &fake_, job_, &readings_));
  EXPECT_EQ(1500, fake_.capMs);
}

TEST_F(BudgetTest, AStopInTheMiddleOfAWaitEndsItAsNotFinished) {
  std::atomic<uint8_t> stopFlag{0};
  auto* stop = reinterpret_cast<volatile uint8_t*>(&stopFlag);
  std::thread stopper([&] {
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    stopFlag.store(1);
  });
  EXPECT_EQ(-3, Run(20000, stop));
  stopper.join();
  EXPECT_TRUE(readings_.empty());
  EXPECT_EQ(3, PublishedCollectNote().code);
  EXPECT_EQ("Not finished: stopped by the service, which is stopping, while this http sensor was waiting for 127.0.0.1",
            Reason());
  // A stop already in force: not started at all.
  EXPECT_EQ(-3, Run(20000, stop));
  EXPECT_EQ(1, fake_.calls);
  EXPECT_EQ("Not asked: the service is stopping, so this http sensor was not started", Reason());
}

TEST_F(BudgetTest, ACollectionThatEndsWhileAStopArrivesKeepsNoReading) {
  uint8_t stop = 0;
  fake_.stopInside = &stop;
  EXPECT_EQ(-3, Run(20000, &stop));
  EXPECT_TRUE(readings_.empty());
  EXPECT_EQ(
      "Not kept: stopped by the service, which is stopping, as this http sensor's collection from 127.0.0.1 ended (a "
      "reading whose waits were cut short may be partial, so none is kept)",
      Reason());
  // A collector's own -3 and note stand.
  stop = 0;
  fake_.rcOnSuccess = -3;
  CollectNote own;
  own.code = 4;
  own.reason = "Not judged: own";
  own.Publish();
  EXPECT_EQ(-3, Run(20000, &stop));
  EXPECT_EQ("Not judged: own", Reason());
}

}  // namespace
