// The self-monitoring collector against a real SQLite product database, a
// real event store and the volumes and /proc of the test machine.
#include "collectors/net/service/self_monitor.h"

#include <gtest/gtest.h>

#include <cmath>
#include <fstream>
#include <string>

#include "collectors/net/service_collectors.h"
#include "platform/files/data_volume.h"
#include "platform/files/volume_root.h"
#include "service/process/history_pause.h"
#include "tests/collectors/net/service/service_collector_support.h"

namespace {

using svctest::Job;
using svctest::Now;

std::vector<nv_reading_t> Collect(SelfMonitorContext* ctx, const std::string& cfg, int* rc) {
  std::vector<nv_reading_t> out;
  *rc = SelfMonitor(ctx, Job("self", cfg), &out);
  return out;
}

bool ReadyFigures(void*, SelfCycleFigures* out) {
  out->due = 8;
  out->ok = 6;
  out->err = 2;
  out->samples = 40;
  out->duration_ms = 2500;
  out->spacing_s = 30;
  out->collect_ms = 1750;
  out->late_s = 3;
  out->collect_timeouts = 1;
  out->late_rows = 4;
  return true;
}
bool NotReady(void*, SelfCycleFigures*) { return false; }

TEST(SelfMonitor, RefusesABadJobAndUnknownMetrics) {
  SelfMonitorContext ctx;
  int rc = 0;
  for (const char* cfg : {"", "metric=", "metric=cpu", "metric=CPU_PCT"}) {
    EXPECT_TRUE(Collect(&ctx, cfg, &rc).empty());
    EXPECT_EQ(-1, rc) << cfg;
  }
  std::vector<nv_reading_t> out;
  EXPECT_EQ(-1, SelfMonitor(&ctx, Job("events", "metric=mem_pct"), &out));
  EXPECT_EQ(-1, SelfMonitor(nullptr, Job("self", "metric=mem_pct"), &out));
  EXPECT_EQ(-1, SelfMonitor(&ctx, Job("self", "metric=mem_pct"), nullptr));
}

TEST(SelfMonitor, PollFiguresComeFromTheLastCycleOnceOneHasCompleted) {
  SelfMonitorContext ctx;
  int rc = 0;
  EXPECT_TRUE(Collect(&ctx, "metric=poll_due", &rc).empty());
  EXPECT_EQ(-1, rc) << "no source";
  ctx.cycleFigures = NotReady;
  EXPECT_TRUE(Collect(&ctx, "metric=poll_due", &rc).empty());
  EXPECT_EQ(0, rc) << "before the first cycle has completed: nothing yet, no failure";
  ctx.cycleFigures = ReadyFigures;
  const std::pair<const char*, double> cases[] = {
      {"poll_due", 8},       {"poll_ok", 6},           {"poll_err", 2},        {"poll_err_pct", 25},
      {"poll_samples", 40},  {"poll_cycle_s", 2.5},    {"poll_spacing_s", 30}, {"poll_collect_s", 1.75},
      {"poll_late_s", 3},    {"collect_timeouts", 1},  {"poll_late_rows", 4}};
  for (const auto& [metric, value] : cases) {
    const std::vector<nv_reading_t> out = Collect(&ctx, std::string("metric=") + metric, &rc);
    ASSERT_EQ(0, rc) << metric;
    ASSERT_EQ(1u, out.size()) << metric;
    EXPECT_DOUBLE_EQ(value, out[0].value) << metric;
    EXPECT_TRUE(out[0].instance.empty() && out[0].label.empty());
  }
}

TEST(SelfMonitor, CpuGivesNothingOnTheFirstSampleAndABusyShareFromTheSecond) {
  ResetCpuSampler();
  SelfMonitorContext ctx;
  int rc = 0;
  EXPECT_TRUE(Collect(&ctx, "metric=cpu_pct", &rc).empty());
  EXPECT_EQ(0, rc);
  // The counters move in clock ticks: keep asking (with some work between)
  // until they have moved, within a generous bound.
  std::vector<nv_reading_t> out;
  volatile double sink = 0;
  for (int i = 0; i < 20000 && out.empty(); ++i) {
    for (int j = 0; j < 100000; ++j) sink = sink + std::sqrt(static_cast<double>(j));
    out = Collect(&ctx, "metric=cpu_pct", &rc);
  }
  ASSERT_EQ(1u, out.size());
  EXPECT_GE(out[0].value, 0);
  EXPECT_LE(out[0].value, 100);
}

TEST(SelfMonitor, MachineProcessAndVolumeFiguresAreReadAndMissingPathsGiveNoReading) {
  dbtest::SqliteDb db("selfvol");
  SelfMonitorContext ctx;
  ctx.db = db.get();
  ctx.tsdbFolder = db.dir.string();
  ctx.databaseFile = db.path;
  ctx.logFolder = db.dir.string();
  int rc = 0;
  for (const char* metric : {"mem_pct", "disk_pct", "db_disk_pct", "log_disk_pct"}) {
    const std::vector<nv_reading_t> out = Collect(&ctx, std::string("metric=") + metric, &rc);
    ASSERT_EQ(0, rc);
    ASSERT_EQ(1u, out.size()) << metric;
    EXPECT_GE(out[0].value, 0);
    EXPECT_LE(out[0].value, 100);
  }
  std::vector<nv_reading_t> out = Collect(&ctx, "metric=ws_mb", &rc);
  ASSERT_EQ(1u, out.size());
  EXPECT_GT(out[0].value, 1) << "a test program holds more than a megabyte";
  out = Collect(&ctx, "metric=db_gb", &rc);
  ASSERT_EQ(1u, out.size());
  EXPECT_GT(out[0].value, 0);
  std::ofstream(db.dir / "blob", std::ios::binary) << std::string(1 << 20, 'x');
  out = Collect(&ctx, "metric=tsdb_gb", &rc);
  ASSERT_EQ(1u, out.size());
  EXPECT_GE(out[0].value * 1024, 1.0) << "the megabyte written below the folder";
  out = Collect(&ctx, "metric=db_latency_ms", &rc);
  ASSERT_EQ(0, rc);
  ASSERT_EQ(1u, out.size());
  EXPECT_GE(out[0].value, 0);

  // A database server: no database file, so its size and volume are not
  // this machine's to measure.
  ctx.databaseFile.clear();
  for (const char* metric : {"db_gb", "db_disk_pct"}) {
    EXPECT_TRUE(Collect(&ctx, std::string("metric=") + metric, &rc).empty()) << metric;
    EXPECT_EQ(0, rc) << metric;
  }
  ctx.tsdbFolder = (db.dir / "missing").string();
  EXPECT_TRUE(Collect(&ctx, "metric=disk_pct", &rc).empty());
  EXPECT_EQ(0, rc);
  EXPECT_TRUE(Collect(&ctx, "metric=tsdb_gb", &rc).empty());
  EXPECT_EQ(0, rc);
  ctx.db = nullptr;
  EXPECT_TRUE(Collect(&ctx, "metric=db_latency_ms", &rc).empty());
  EXPECT_EQ(-1, rc);
}

TEST(SelfMonitor, ProbeSilenceAndActiveAlertsComeFromTheDatabase) {
  svctest::ProductDb pdb("selfdb");
  SelfMonitorContext ctx;
  ctx.db = pdb.get();
  int rc = 0;
  std::vector<nv_reading_t> out = Collect(&ctx, "metric=probe_silence", &rc);
  ASSERT_EQ(0, rc);
  ASSERT_EQ(1u, out.size()) << "no remote probe: one reading 0";
  EXPECT_EQ(0, out[0].value);

  const int64_t now = Now();
  auto probe = [&](const std::string& guid, const std::string& name, int local, const std::string& status,
                   const std::string& seen) {
    return pdb.Insert("INSERT INTO nrvn_s_probe (guid, pbname, is_local, status, last_seen_at) VALUES ('" + guid +
                      "', '" + name + "', " + std::to_string(local) + ", '" + status + "', " + seen + ")");
  };
  probe("p-local", "local", 1, "online", std::to_string(now));
  probe("p-revoked", "gone", 0, "revoked", std::to_string(now));
  const int64_t quiet = probe("p-quiet", "branch", 0, "online", std::to_string(now - 600));
  const int64_t never = probe("p-never", "", 0, "pending", "NULL");
  out = Collect(&ctx, "metric=probe_silence", &rc);
  ASSERT_EQ(0, rc);
  ASSERT_EQ(2u, out.size());
  EXPECT_EQ(std::to_string(never), out[0].instance) << "ordered by name: the empty one first";
  EXPECT_EQ(std::to_string(never), out[0].label) << "no name: the id";
  EXPECT_NEAR(now / 60.0, out[0].value, 0.1);
  EXPECT_EQ(std::to_string(quiet), out[1].instance);
  EXPECT_EQ("branch", out[1].label);
  EXPECT_NEAR(10, out[1].value, 0.1);

  out = Collect(&ctx, "metric=alerts_active", &rc);
  ASSERT_EQ(0, rc);
  ASSERT_EQ(1u, out.size());
  EXPECT_EQ(0, out[0].value);
  const int64_t did = pdb.AddDevice("a");
  for (const char* state : {"active", "active", "cleared"})
    pdb.Exec("INSERT INTO nrvn_s_alert (did, dpid, severity, state, raised_at) VALUES (" + std::to_string(did) +
             ", 0, 'warning', '" + state + "', " + std::to_string(now) + ")");
  out = Collect(&ctx, "metric=alerts_active", &rc);
  ASSERT_EQ(1u, out.size());
  EXPECT_EQ(2, out[0].value);
  ctx.db = nullptr;
  for (const char* metric : {"alerts_active", "probe_silence"}) {
    EXPECT_TRUE(Collect(&ctx, std::string("metric=") + metric, &rc).empty());
    EXPECT_EQ(-1, rc) << metric;
  }
}

TEST(SelfMonitor, EventRateCountsTheWindowAndDropsAreCounted) {
  dbtest::SqliteDb db("selfev");
  CEventStore events;
  ASSERT_EQ(0, events.Open((db.dir / "events.db").c_str()));
  SelfMonitorContext ctx;
  int rc = 0;
  EXPECT_TRUE(Collect(&ctx, "metric=event_rate", &rc).empty());
  EXPECT_EQ(-1, rc) << "no event store";
  EXPECT_TRUE(Collect(&ctx, "metric=events_dropped", &rc).empty());
  EXPECT_EQ(-1, rc);
  ctx.events = &events;
  const int64_t now = Now();
  for (int64_t age : {10, 100, 200, 400, 4000})
    ASSERT_EQ(0, events.Consume(svctest::Event(1, now - age, "192.0.2.1", 0, 6)));
  const std::pair<const char*, double> cases[] = {
      {"metric=event_rate", 3}, {"metric=event_rate;window=0", 3}, {"metric=event_rate;window=150", 2},
      {"metric=event_rate;window=3600", 4}};
  for (const auto& [cfg, n] : cases) {
    const std::vector<nv_reading_t> out = Collect(&ctx, cfg, &rc);
    ASSERT_EQ(0, rc) << cfg;
    ASSERT_EQ(1u, out.size()) << cfg;
    EXPECT_EQ(n, out[0].value) << cfg;
  }
  SetHistoryWritesPaused(true);
  ASSERT_EQ(0, events.Consume(svctest::Event(1, now, "192.0.2.1", 0, 6)));
  SetHistoryWritesPaused(false);
  const std::vector<nv_reading_t> out = Collect(&ctx, "metric=events_dropped", &rc);
  ASSERT_EQ(1u, out.size());
  EXPECT_EQ(1, out[0].value);
}

std::string State(CDBU* db, const char* key) {
  std::string v;
  AppStateGet(db, key, &v);
  return v;
}

TEST(SelfMonitor, DiskDaysFullKeepsABaselineAndProjectsFromIt) {
  svctest::ProductDb pdb("selfdays");
  SelfMonitorContext ctx;
  ctx.db = pdb.get();
  ctx.tsdbFolder = pdb.db.dir.string();
  int rc = 0;
  const std::string volume = VolumeRootOf(ctx.tsdbFolder);
  ASSERT_FALSE(volume.empty());

  EXPECT_TRUE(Collect(&ctx, "metric=disk_days_full", &rc).empty()) << "the first run only stores a baseline";
  EXPECT_EQ(0, rc);
  const int64_t now = Now();
  EXPECT_NEAR(static_cast<double>(now), std::stod(State(pdb.get(), "selfmon_diskfull_snap_ts")), 5);
  EXPECT_EQ(volume, State(pdb.get(), "selfmon_diskfull_snap_vol"));

  // An hour ago a ninth more was free: 9 hours, 0.375 days, are left.
  uint64_t freeBytes = 0, total = 0;
  ASSERT_EQ(0, VolumeSpace(ctx.tsdbFolder.c_str(), &freeBytes, &total));
  auto baseline = [&](int64_t at, uint64_t free, const std::string& vol) {
    SaveDiskSnapshot(vol, pdb.get(), at, free);
    ASSERT_EQ(std::to_string(at), State(pdb.get(), "selfmon_diskfull_snap_ts"));
  };
  baseline(now - 3600, freeBytes + freeBytes / 9, volume);
  std::vector<nv_reading_t> out = Collect(&ctx, "metric=disk_days_full", &rc);
  ASSERT_EQ(1u, out.size());
  EXPECT_NEAR(0.375, out[0].value, 0.01);
  EXPECT_EQ(std::to_string(now - 3600), State(pdb.get(), "selfmon_diskfull_snap_ts")) << "kept under a day";

  // Under an hour of shrinking: no reading, the baseline stays.
  baseline(now - 600, freeBytes + freeBytes / 9, volume);
  EXPECT_TRUE(Collect(&ctx, "metric=disk_days_full", &rc).empty());
  EXPECT_EQ(std::to_string(now - 600), State(pdb.get(), "selfmon_diskfull_snap_ts"));

  // Free space that grew: 3650 and a new baseline.
  baseline(now - 7200, freeBytes / 2, volume);
  out = Collect(&ctx, "metric=disk_days_full", &rc);
  ASSERT_EQ(1u, out.size());
  EXPECT_EQ(3650, out[0].value);
  EXPECT_NE(std::to_string(now - 7200), State(pdb.get(), "selfmon_diskfull_snap_ts"));

  // A baseline of another volume is replaced without a reading.
  baseline(now - 7200, freeBytes * 2, "/elsewhere");
  EXPECT_TRUE(Collect(&ctx, "metric=disk_days_full", &rc).empty());
  EXPECT_EQ(0, rc);
  EXPECT_EQ(volume, State(pdb.get(), "selfmon_diskfull_snap_vol"));
  EXPECT_NE(std::to_string(now - 7200), State(pdb.get(), "selfmon_diskfull_snap_ts"));
}

TEST(SelfMonitor, AppStateReadsTellAbsentFromFailed) {
  svctest::ProductDb pdb("selfstate");
  std::string v = "x";
  EXPECT_EQ(0, AppStateGet(pdb.get(), "selfmon_none", &v));
  EXPECT_TRUE(v.empty());
  ASSERT_EQ(0, AppStateSet("selfmon_some", pdb.get(), "a'b"));
  EXPECT_EQ(1, AppStateGet(pdb.get(), "selfmon_some", &v));
  EXPECT_EQ("a'b", v);
  EXPECT_EQ(-1, AppStateGet(nullptr, "selfmon_some", &v));
  pdb.Exec("DROP TABLE nrvn_s_appstate");
  EXPECT_EQ(-1, AppStateGet(pdb.get(), "selfmon_some", &v));
  EXPECT_EQ(-1, CountActiveAlerts(nullptr));
}

}  // namespace
