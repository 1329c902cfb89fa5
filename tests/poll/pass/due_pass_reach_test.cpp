// The reach rows a poll cycle writes on both databases: "poll" for a device
// whose counted sensor answered, the failure's reason for one whose sensors
// all failed, throttled in the next cycle; and a cycle holding its lock while
// a reach check writes on another thread, both finishing.
#include <thread>

#include "poll/pass/cycle_lock.h"
#include "poll/reach/reach_records.h"
#include "tests/poll/pass/pass_fixture.h"

namespace {

using passtest::kNow;
using passtest::Reading;

class DuePassReach : public passtest::PassFixture {
 protected:
  void SetUp() override {
    passtest::PassFixture::SetUp();
    if (HasFatalFailure() || IsSkipped()) return;
    ReachWriteCacheClear();
    db_->Run("DELETE FROM nrvn_s_device_reach");
  }
  void TearDown() override { ReachWriteCacheClear(); }
  std::vector<std::string> ReachRows(int64_t did) {
    return db_->Rows("SELECT pbid, last_try_at, last_ok_at, how, detail FROM nrvn_s_device_reach WHERE did=" +
                     std::to_string(did) + " ORDER BY rid");
  }
};

TEST_P(DuePassReach, CycleWritesPollRowsThrottled) {
  const int64_t up = db_->AddDevice("127.0.0.1");
  const int64_t down = db_->AddDevice("127.0.0.2");
  db_->AddSensor(up, "icmp_rtt", "NULL", "30");
  db_->AddSensor(down, "icmp_loss", "NULL", "30");
  fake_.readings["icmp_rtt"] = {Reading("", 3)};
  fake_.rc["icmp_loss"] = -1;
  PollCycleContext ctx;
  ctx.reach = 1;
  PollCycleSummary sum;
  ASSERT_EQ(2, Run(kNow, &sum, &ctx));
  const std::string t = std::to_string(kNow);
  EXPECT_EQ(std::vector<std::string>{"1|" + t + "|" + t + "|poll|"}, ReachRows(up));
  EXPECT_EQ(std::vector<std::string>{"1|" + t + "|0||no answer to polling"}, ReachRows(down));

  ASSERT_EQ(2, Run(kNow + 30, &sum, &ctx));  // unchanged outcomes: skipped
  EXPECT_EQ(std::vector<std::string>{"1|" + t + "|" + t + "|poll|"}, ReachRows(up));

  ctx.reach = 0;
  fake_.rc["icmp_loss"] = 0;
  ASSERT_EQ(2, Run(kNow + 60, &sum, &ctx));  // not asked to record
  EXPECT_EQ(std::vector<std::string>{"1|" + t + "|0||no answer to polling"}, ReachRows(down));
}

TEST_P(DuePassReach, ReachCheckWritingDuringACycleBothFinish) {
  const int64_t polled = db_->AddDevice("127.0.0.1");
  const int64_t checked = db_->AddDevice("127.0.0.3");
  db_->AddSensor(polled, "icmp_rtt", "NULL", "30");
  fake_.readings["icmp_rtt"] = {Reading("", 3)};
  PollCycleContext ctx;
  ctx.reach = 1;
  constexpr int kCycles = 20;
  std::thread check([&] {
    for (int i = 0; i < 200; ++i)
      EXPECT_EQ(1, RecordDeviceReach(db(), i % 2 == 1, checked, 1, kNow + i, "icmp", "no reply to ping",
                                     kReachWriteForce));
  });
  for (int i = 0; i < kCycles; ++i) {
    CCycleLock cycle(db());
    PollCycleSummary sum;
    // A new outcome each cycle so that every cycle writes.
    fake_.rc["icmp_rtt"] = i % 2 == 0 ? 0 : -1;
    EXPECT_EQ(1, Run(kNow + 30 * i, &sum, &ctx));
  }
  check.join();
  EXPECT_EQ(1u, ReachRows(polled).size());
  EXPECT_EQ(std::vector<std::string>{"1|" + std::to_string(kNow + 199) + "|" + std::to_string(kNow + 199) + "|icmp|"},
            ReachRows(checked));
}

NV_PASS_DIALECTS(DuePassReach);

}  // namespace
