// One poll cycle of the local probe on SQLite and MariaDB with a fake
// collector: the due sensor is collected, written and summed up in the
// "[probe] poll:" line, the run history is beaten, the disk guard follows
// an injected volume figure (and keeps its state when the alert cannot be
// written), and stale event alerts are cleared while standing ones stay.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include "collect/collect_note.h"
#include "service/process/history_pause.h"
#include "poll/engine/local_probe.h"
#include "tests/poll/engine/engine_test_support.h"

namespace {

using enginetest::DialectTest;
using enginetest::RecordingSink;

constexpr int64_t kNow = 1700000010;

struct FakeCollector {
  int calls = 0;
  double value = 42;
  int rc = 0;
};

int FakeCollect(void* context, const CollectJob&, std::vector<nv_reading_t>* out) {
  FakeCollector* f = static_cast<FakeCollector*>(context);
  ++f->calls;
  nv_reading_t r;
  r.value = f->value;
  out->push_back(r);
  return f->rc;
}

int g_volumePercent = -1;
int InjectedVolume(const char*) { return g_volumePercent; }

class PollCycle : public DialectTest {
 protected:
  void SetUp() override {
    DialectTest::SetUp();
    if (HasFatalFailure() || IsSkipped()) return;
    did_ = Db().AddDevice("lab-host", "127.0.0.1");
    dpid_ = Db().AddSensor(did_, Db().AddType("fake", "fake_value", "Fake value"), 60);
    CLocalProbe& p = Probe();
    p.Registry().RegisterCollector("fake", FakeCollect, &fake_, 0);
    p.SetCollectDispatch(RunCollector, &p.Registry());
    p.SetEventSink(&sink_);
    g_volumePercent = -1;
    p.SetVolumeFigure(InjectedVolume);
    SetHistoryWritesPaused(false);
  }
  void TearDown() override {
    SetHistoryWritesPaused(false);
    DialectTest::TearDown();
  }
  // The cycle's log lines.
  std::string Cycle(int64_t slot) {
    testing::internal::CaptureStdout();
    Probe().RunCycle(slot, slot, 0, 0);
    return testing::internal::GetCapturedStdout();
  }

  FakeCollector fake_;
  RecordingSink sink_;
  int64_t did_ = 0;
  int64_t dpid_ = 0;
};

TEST_P(PollCycle, ACycleCollectsTheDueSensorWritesItAndSumsItUp) {
  const std::string out = Cycle(kNow);
  EXPECT_EQ(1, fake_.calls);
  EXPECT_NE(std::string::npos,
            out.find("[probe] poll: 1 due, 1 ok, 0 err (0 WMI timeouts), 1 sample(s) -> 1 device record(s)\n"))
      << out;
  EXPECT_EQ(kNow, Db().Scalar("SELECT last_polled_at FROM nrvn_s_device_parameter WHERE dpid=" + std::to_string(dpid_)));
  EXPECT_EQ("ok", Db().Text("SELECT last_status FROM nrvn_s_device_parameter WHERE dpid=" + std::to_string(dpid_)));
  PollCycleStats stats;
  ASSERT_TRUE(Probe().LastCycleStats(&stats));
  EXPECT_EQ(1, stats.due);
  EXPECT_EQ(1, stats.ok);
  EXPECT_EQ(kNow, stats.slot);
  EXPECT_EQ(0u, stats.gap_s);
  EXPECT_EQ(1, Db().Scalar("SELECT COUNT(*) FROM nrvn_s_watch_span"));
  // Within the interval nothing is due: no summary line, the gap counted.
  const std::string next = Cycle(kNow + 30);
  EXPECT_EQ(std::string::npos, next.find("[probe] poll:")) << next;
  ASSERT_TRUE(Probe().LastCycleStats(&stats));
  EXPECT_EQ(30u, stats.gap_s);
  EXPECT_EQ(1, Db().Scalar("SELECT COUNT(*) FROM nrvn_s_watch_span")) << "the same span extended";
}

TEST_P(PollCycle, AfterTheWallClockIsSetBackAnHourTheNextCyclePollsEverySensor) {
  const int64_t second = Db().AddSensor(did_, Db().AddType("fake", "fake_other", "Fake other"), 300);
  EXPECT_NE(std::string::npos, Cycle(kNow).find("[probe] poll: 2 due")) << "both polled at the first slot";
  EXPECT_EQ(2, fake_.calls);
  // The clock goes back one hour: every last poll now lies ahead of the
  // slot, and one cycle polls them all again.
  const std::string out = Cycle(kNow - 3600);
  EXPECT_EQ(4, fake_.calls);
  EXPECT_NE(std::string::npos, out.find("[probe] poll: 2 due, 2 ok, 0 err")) << out;
  for (int64_t dp : {dpid_, second})
    EXPECT_GE(kNow - 3600, Db().Scalar("SELECT last_polled_at FROM nrvn_s_device_parameter WHERE dpid=" +
                                       std::to_string(dp)))
        << "the last poll follows the clock back";
  // From there on the intervals count again from the new clock.
  EXPECT_EQ(std::string::npos, Cycle(kNow - 3570).find("[probe] poll:"));
  EXPECT_EQ(4, fake_.calls);
}

TEST_P(PollCycle, TheDiskGuardFollowsTheVolumeFigureAndPausesHistoryWrites) {
  const struct {
    int percent;
    const char* line;  // empty: no disk line
    bool paused;
    int64_t openAlerts;
  } steps[] = {
      {50, "", false, 0},
      {85, "[disk] 85% full: warning raised\n", false, 1},
      {96, "[disk] 96% full: history writes PAUSED (polling/alerting continue)\n", true, 1},
      {92, "", true, 1},
      {85, "[disk] 85% full: history writes resumed\n", false, 1},
      {79, "[disk] 79% full: all clear\n", false, 0},
      {96, "[disk] 96% full: history writes PAUSED (polling/alerting continue)\n", true, 1},
      {-1, "", true, 1},
  };
  int64_t slot = kNow;
  for (const auto& s : steps) {
    SCOPED_TRACE(s.percent);
    g_volumePercent = s.percent;
    const std::string out = Cycle(slot);
    slot += 30;
    if (*s.line) {
      EXPECT_NE(std::string::npos, out.find(s.line)) << out;
    } else {
      EXPECT_EQ(std::string::npos, out.find("[disk]")) << out;
    }
    EXPECT_EQ(s.paused, HistoryWritesPaused());
    EXPECT_EQ(s.openAlerts,
              Db().Scalar("SELECT COUNT(*) FROM nrvn_s_alert WHERE dpid=0 AND state IN ('active','acknowledged')"));
  }
  EXPECT_EQ("critical", Db().Text("SELECT severity FROM nrvn_s_alert WHERE dpid=0 AND state='active'"));
}

TEST_P(PollCycle, WhileHistoryWritesArePausedTheSensorIsJudgedButNoSeriesIsWritten) {
  g_volumePercent = 97;
  Cycle(kNow);  // the guard runs after the pass: the pause starts with the next cycle
  ASSERT_TRUE(HistoryWritesPaused());
  Db().Run("UPDATE nrvn_s_device_parameter SET last_polled_at=NULL");
  const std::string out = Cycle(kNow + 30);
  EXPECT_NE(std::string::npos, out.find("[probe] poll: 1 due, 1 ok, 0 err (0 WMI timeouts), 1 sample(s) -> 0 device "
                                        "record(s)"))
      << out;
  EXPECT_EQ(2, fake_.calls);
}

TEST_P(PollCycle, StaleEventAlertsAreClearedAndStandingOnesKept) {
  Probe().SetEventAlertMaxAge(3600);
  const struct {
    const char* value;
    int64_t lastSeen;
    const char* state;
  } alerts[] = {
      {"syslog:10.0.0.9:link down", kNow - 7200, "cleared"},
      {"trap:10.0.0.9:coldStart", kNow - 60, "active"},
      {"norvane:device.down", kNow - 7200, "active"},
      {"norvane:monitor.not_judging", kNow - 7200, "active"},
      {"norvane:flow.silent:10.0.0.9", kNow - 7200, "active"},
      // the network all-clear closes with age; the outage it follows stands
      // until the network returns
      {"norvane:monitor.online", kNow - 7200, "cleared"},
      {"norvane:monitor.offline", kNow - 7200, "active"},
      {"plain text", kNow - 7200, "active"},
  };
  for (const auto& a : alerts)
    Db().Run(std::string("INSERT INTO nrvn_s_alert (did, dpid, severity, state, triggered_value, message, raised_at, "
                         "last_seen) VALUES (") +
             std::to_string(did_) + ", 0, 'warning', 'active', '" + a.value + "', 'm', " + std::to_string(a.lastSeen) +
             ", " + std::to_string(a.lastSeen) + ")");
  Cycle(kNow);
  for (const auto& a : alerts)
    EXPECT_EQ(a.state, Db().Text(std::string("SELECT state FROM nrvn_s_alert WHERE triggered_value='") + a.value + "'"))
        << a.value;
  EXPECT_EQ(kNow, Db().Scalar("SELECT cleared_at FROM nrvn_s_alert WHERE triggered_value LIKE 'syslog:%'"));
}

TEST_P(PollCycle, ALateResultPassWithAnEmptyPoolDoesNothing) {
  EXPECT_EQ(0, Probe().RecordLateResults(kNow));
  EXPECT_EQ(0, fake_.calls);
}

NV_ENGINE_DIALECTS(PollCycle);

// SQLite only: a trigger makes every disk alert fail.
class PollCycleDiskFailure : public PollCycle {};

TEST_P(PollCycleDiskFailure, AFailedDiskAlertKeepsTheGuardsStateForTheNextTick) {
  Db().Run("CREATE TRIGGER refuse_alerts BEFORE INSERT ON nrvn_s_alert BEGIN SELECT RAISE(ABORT, 'refused'); END");
  g_volumePercent = 96;
  std::string out = Cycle(kNow);
  EXPECT_NE(std::string::npos, out.find("[disk] 96% full: history writes PAUSED")) << out;
  EXPECT_NE(std::string::npos,
            out.find("[db] disk guard: the disk alert could not be written -- retried at the next tick\n"))
      << out;
  EXPECT_FALSE(HistoryWritesPaused()) << "the transition is undone with its alert";
  Db().Run("DROP TRIGGER refuse_alerts");
  out = Cycle(kNow + 30);
  EXPECT_NE(std::string::npos, out.find("[disk] 96% full: history writes PAUSED")) << "tried again";
  EXPECT_EQ(std::string::npos, out.find("[db] disk guard")) << out;
  EXPECT_TRUE(HistoryWritesPaused());
}

INSTANTIATE_TEST_SUITE_P(Sqlite, PollCycleDiskFailure, ::testing::Values(CDBU::kSqlite), enginetest::DialectName);

}  // namespace

namespace {

// A collector that answers only after the cycle that asked stopped waiting:
// it is held until the test lets it go.
std::atomic<bool> g_slowHeld{false};
int SlowCollect(void* context, const CollectJob& job, std::vector<nv_reading_t>* out) {
  for (int i = 0; i < 60000 && g_slowHeld.load(); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(1));
  return FakeCollect(context, job, out);
}

class LateResults : public PollCycle {};

TEST_P(LateResults, AResultThatCameAfterItsCycleIsWrittenBetweenSlotsAndCountedInTheNextSummary) {
  CLocalProbe& p = Probe();
  p.SetPollWorkers(2);
  CollectJob job;
  job.did = did_;
  job.dpid = dpid_;
  job.code = "fake_value";
  job.method = "fake";
  job.interval_s = 60;
  job.cycle_time = kNow;
  job.phase_time = kNow;
  job.schedule_key = did_ * 65536 + 1;
  std::vector<PollResult> results(1);
  int32_t unfinished = 0;
  const std::vector<int64_t> keys = {job.schedule_key};
  g_slowHeld = true;
  p.Pool().Dispatch({{0}}, {job}, &results, SlowCollect, &fake_, nullptr, &keys, 50, &unfinished, nullptr, nullptr);
  const int stillRunning = p.Pool().TaskCount();
  g_slowHeld = false;
  ASSERT_EQ(1, unfinished) << "the cycle's wait ended first";
  EXPECT_EQ(1, stillRunning) << "still running";
  for (int i = 0; i < 6000 && p.Pool().FinishedCount() == 0; ++i)
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  ASSERT_EQ(1, p.Pool().FinishedCount());
  testing::internal::CaptureStdout();
  EXPECT_EQ(1, p.RecordLateResults(kNow + 5));
  EXPECT_EQ(0, p.Pool().TaskCount());
  EXPECT_EQ("ok", Db().Text("SELECT last_status FROM nrvn_s_device_parameter WHERE dpid=" + std::to_string(dpid_)));
  EXPECT_EQ(0, p.RecordLateResults(kNow + 6)) << "nothing left";
  // The next cycle (nothing due) names the late result in its summary.
  p.RunCycle(kNow + 30, kNow + 30, 0, 0);
  const std::string out = testing::internal::GetCapturedStdout();
  EXPECT_NE(std::string::npos, out.find("[probe] poll: 0 due, 0 ok, 0 err (0 WMI timeouts), 0 sample(s) -> 0 device "
                                        "record(s), 1 late result(s) recorded (1 ok, 0 err)\n"))
      << out;
}

NV_ENGINE_DIALECTS(LateResults);

}  // namespace

namespace {

// A WMI collector that fails with a reason; held ones wait for the test.
struct FailingWmi {
  std::atomic<bool> release{true};
  std::atomic<int> calls{0};
};

int FailWmi(void* context, const CollectJob&, std::vector<nv_reading_t>*) {
  FailingWmi* f = static_cast<FailingWmi*>(context);
  while (!f->release.load()) std::this_thread::sleep_for(std::chrono::milliseconds(2));
  ++f->calls;
  CollectNoteFromText("access denied");
  return -1;
}

class WmiLines : public PollCycle {
 protected:
  void SetUp() override {
    PollCycle::SetUp();
    if (HasFatalFailure() || IsSkipped()) return;
    wmiDid_ = Db().AddDevice("win-host", "127.0.0.7");
    wmiDpid_ = Db().AddSensor(wmiDid_, Db().AddType("wmi", "wmi_cpu_load", "CPU load"), 60);
    Probe().Registry().RegisterCollector("wmi", FailWmi, &wmi_, 0);
  }
  FailingWmi wmi_;
  int64_t wmiDid_ = 0;
  int64_t wmiDpid_ = 0;
};

TEST_P(WmiLines, AFailedWmiCollectionIsItemisedOnceInItsCycle) {
  const std::string out = Cycle(kNow);
  EXPECT_EQ(1, wmi_.calls.load());
  EXPECT_NE(std::string::npos, out.find("[wmi] 127.0.0.7 wmi_cpu_load: access denied (no query issued)\n")) << out;
  // The same host and class fail again a minute later: quiet for ten minutes.
  const std::string next = Cycle(kNow + 60);
  EXPECT_EQ(2, wmi_.calls.load());
  EXPECT_EQ(std::string::npos, next.find("[wmi] 127.0.0.7")) << next;
}

TEST_P(WmiLines, AWmiFailureThatArrivesAfterItsCycleIsItemisedByTheLateResultPass) {
  CLocalProbe& p = Probe();
  p.SetPollWorkers(2);
  CollectJob job;
  job.did = wmiDid_;
  job.dpid = wmiDpid_;
  job.code = "wmi_cpu_load";
  job.method = "wmi";
  job.address = "127.0.0.7";
  job.interval_s = 60;
  job.cycle_time = kNow;
  job.phase_time = kNow;
  job.schedule_key = wmiDid_ * 65536 + 1;
  std::vector<PollResult> results(1);
  int32_t unfinished = 0;
  const std::vector<int64_t> keys = {job.schedule_key};
  wmi_.release.store(false);
  p.Pool().Dispatch({{0}}, {job}, &results, RunCollector, &p.Registry(), nullptr, &keys, 20, &unfinished, nullptr,
                    nullptr);
  ASSERT_EQ(1, unfinished) << "the collector is held, so the wait ends first";
  wmi_.release.store(true);
  for (int i = 0; i < 6000 && p.Pool().FinishedCount() == 0; ++i)
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  ASSERT_EQ(1, p.Pool().FinishedCount());
  testing::internal::CaptureStdout();
  EXPECT_EQ(1, p.RecordLateResults(kNow + 5));
  const std::string out = testing::internal::GetCapturedStdout();
  EXPECT_NE(std::string::npos, out.find("[wmi] 127.0.0.7 wmi_cpu_load: access denied (no query issued)\n")) << out;
  EXPECT_EQ("error", Db().Text("SELECT last_status FROM nrvn_s_device_parameter WHERE dpid=" +
                               std::to_string(wmiDpid_)));
}

NV_ENGINE_DIALECTS(WmiLines);

}  // namespace
