// A remote probe's readings through the pass, on both databases: each goes
// into the series at the probe's time, the earlier ones before the judged
// one (counters chained from set to set, a failure as its marker), the
// verdict from the newest; values a restart gave back that the series holds
// already are not written again; and pool mode judges them the same way.
#include "poll/pool/poll_pool.h"
#include "tests/poll/pass/pass_fixture.h"

namespace {

using passtest::kNow;
using passtest::Reading;

nv_timed_readings_t Set(int64_t time, std::vector<nv_reading_t> readings) {
  nv_timed_readings_t s;
  s.time = time;
  s.readings = std::move(readings);
  return s;
}

nv_timed_readings_t Failed(int64_t time) {
  nv_timed_readings_t s;
  s.time = time;
  s.failed = 1;
  return s;
}

class RemotePass : public passtest::PassFixture {
 protected:
  // The probe's outcome for a code: judged readings at time, earlier sets.
  void Remote(const std::string& code, int64_t time, std::vector<nv_reading_t> judged,
              std::vector<nv_timed_readings_t> earlier, bool restored = false) {
    fake_.readings[code] = std::move(judged);
    CollectNote note;
    note.sample_time = time;
    note.earlier = std::move(earlier);
    note.restored = restored ? 1 : 0;
    fake_.notes[code] = note;
  }
  // The values of the series of icmp_rtt.
  int64_t Values(int64_t did) {
    TsdbQueryResult q;
    stores_->GetOrOpen(static_cast<uint32_t>(did))->Query(&q, 0, kNow + 100000, {"icmp_rtt"});
    int64_t n = 0;
    for (double v : q.values[0]) n += std::isnan(v) ? 0 : 1;
    return n;
  }
};

TEST_P(RemotePass, EachReadingGoesIntoTheSeriesAtTheProbesTimeAndTheNewestIsJudged) {
  const int64_t d = db_->AddDevice("10.9.0.1");
  const int64_t dp = db_->AddSensor(d, "icmp_rtt", "NULL", "30");
  Remote("icmp_rtt", kNow - 20, {Reading("", 5)},
         {Failed(kNow - 110), Set(kNow - 80, {Reading("", 3)}), Set(kNow - 50, {Reading("", 4)})});
  PollCycleSummary sum;
  EXPECT_EQ(1, Run(kNow, &sum));
  EXPECT_EQ(1.0, Series(d, "?icmp_rtt", kNow - 110));
  EXPECT_EQ(3, Series(d, "icmp_rtt", kNow - 80));
  EXPECT_EQ(4, Series(d, "icmp_rtt", kNow - 50));
  EXPECT_EQ(5, Series(d, "icmp_rtt", kNow - 20));
  EXPECT_TRUE(std::isnan(Series(d, "icmp_rtt", kNow))) << "nothing at the pass's own time";
  EXPECT_EQ(3, Values(d));
  EXPECT_EQ("ok|5", Status(dp));
}

TEST_P(RemotePass, CountersAreChainedFromSetToSetAtTheProbesTimes) {
  const int64_t d = db_->AddDevice("10.9.0.2");
  const int64_t dp = db_->AddSensor(d, "if_in_errors", "NULL", "30");
  db_->Run("UPDATE nrvn_s_device_parameter SET rate_state='1:c=100,t=" + std::to_string(kNow - 120) +
           "' WHERE dpid=" + std::to_string(dp));
  Remote("if_in_errors", kNow - 30, {Reading("1", 460)},
         {Set(kNow - 90, {Reading("1", 160)}), Set(kNow - 60, {Reading("1", 280)})});
  PollCycleSummary sum;
  EXPECT_EQ(1, Run(kNow, &sum));
  EXPECT_NEAR(2.0, Series(d, "if_in_errors:1", kNow - 90), 1e-9) << "60 over 30 s";
  EXPECT_NEAR(4.0, Series(d, "if_in_errors:1", kNow - 60), 1e-9) << "120 over 30 s";
  EXPECT_NEAR(6.0, Series(d, "if_in_errors:1", kNow - 30), 1e-9) << "180 over 30 s";
  const std::string state =
      db_->Rows("SELECT rate_state FROM nrvn_s_device_parameter WHERE dpid=" + std::to_string(dp))[0];
  EXPECT_EQ(0u, state.find("1:c=460,t=" + std::to_string(kNow - 30))) << state;
}

TEST_P(RemotePass, ValuesARestartGaveBackAreNotWrittenAgainWhereTheSeriesHoldsThem) {
  const int64_t d = db_->AddDevice("10.9.0.3");
  const int64_t dp = db_->AddSensor(d, "icmp_rtt", "NULL", "30");
  // Written before the restart: the reading of kNow - 50 (as 9, to tell
  // the write apart).
  stores_->GetOrOpen(static_cast<uint32_t>(d))->Write(kNow - 50, {{"icmp_rtt", 9}});
  Remote("icmp_rtt", kNow - 20, {Reading("", 5)}, {Set(kNow - 80, {Reading("", 3)}), Set(kNow - 50, {Reading("", 4)})},
         true);
  PollCycleSummary sum;
  EXPECT_EQ(1, Run(kNow, &sum));
  EXPECT_TRUE(std::isnan(Series(d, "icmp_rtt", kNow - 80))) << "before the series' last: written already";
  EXPECT_EQ(9, Series(d, "icmp_rtt", kNow - 50));
  EXPECT_EQ(5, Series(d, "icmp_rtt", kNow - 20));
  EXPECT_EQ("ok|5", Status(dp));
  // All of it in the series already: judged, nothing written.
  Remote("icmp_rtt", kNow - 20, {Reading("", 5)}, {}, true);
  db_->Run("UPDATE nrvn_s_device_parameter SET last_polled_at=0 WHERE dpid=" + std::to_string(dp));
  EXPECT_EQ(1, Run(kNow + 30, &sum));
  EXPECT_EQ(2, Values(d)) << "nothing new";
}

TEST_P(RemotePass, PoolModeJudgesThemTheSameWay) {
  // Enough rows for the pass to judge the readings on the workers ahead.
  std::vector<int64_t> devices;
  for (int i = 0; i < 300; ++i) {
    devices.push_back(db_->AddDevice("10.8." + std::to_string(i / 250) + "." + std::to_string(i % 250 + 1)));
    db_->AddSensor(devices.back(), "icmp_rtt", "NULL", "30");
  }
  Remote("icmp_rtt", kNow - 20, {Reading("", 5)}, {Set(kNow - 50, {Reading("", 4)})});
  CPollPool pool;
  pool.SetSize(4);
  PollCycleContext ctx;
  ctx.workers = 4;
  ctx.pool = &pool;
  PollCycleSummary sum;
  EXPECT_EQ(300, Run(kNow, &sum, &ctx));
  pool.StopWorkers();
  for (int64_t d : {devices.front(), devices[150], devices.back()}) {
    EXPECT_EQ(4, Series(d, "icmp_rtt", kNow - 50)) << d;
    EXPECT_EQ(5, Series(d, "icmp_rtt", kNow - 20)) << d;
    EXPECT_TRUE(std::isnan(Series(d, "icmp_rtt", kNow))) << d;
  }
}

NV_PASS_DIALECTS(RemotePass);

}  // namespace
