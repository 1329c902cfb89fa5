// The texts and codes of remote sensors with a fixed clock in UTC (and one in
// Berlin): every branch of the judging of a sensor without a fresh outcome,
// a shipped sensor state, missing-instance lines, the announcement of a
// probe that reports but does not ask, the readings a pass whose series were
// not written leaves held, and the sensor test's read that takes nothing.
// The probes' state is set in the routing context directly.
#include <gtest/gtest.h>

#include <cstdlib>
#include <ctime>
#include <functional>
#include <string>
#include <vector>

#include "collect/collect_job.h"
#include "collect/collect_note.h"
#include "collect/remote/remote_results_store.h"
#include "collect/results/poll_timing.h"
#include "probes/central/routing/probe_routing.h"
#include "probes/central/routing/remote_judging.h"
#include "tests/service/tz_scope.h"

namespace {

// 10:00 UTC of one day, and the judging's now an hour later.
constexpr int64_t kT0 = 1699956000;
constexpr int64_t kNow = kT0 + 3600;
int64_t FixedNow() { return kNow; }

using TimeZone = nvtest::TzScope;

ProbeStateEntry SiteA() {
  ProbeStateEntry e;
  e.name = "site-a";
  e.status = "online";
  e.last_seen_at = kNow - 30;
  e.reporting = 1;
  e.running_config_version = 5;
  e.desired_config_version = 5;
  return e;
}

class Judging : public ::testing::Test {
 protected:
  void SetUp() override { context_.clock = FixedNow; }
  // Publishes the probes' state as a cycle would have read it.
  void SetProbes(const ProbeStateMap& probes, int unreadable = 0) {
    auto snap = std::make_shared<RoutingSnapshot>();
    snap->cycle_driven = 1;
    snap->probes = probes;
    snap->probes_read_at = unreadable ? 0 : kT0;
    snap->probes_unreadable = unreadable;
    context_.Publish(snap);
  }
  TimeZone utc_{"UTC"};
  RemoteResultsStore store_;
  ProbeRoutingContext context_{&store_, nullptr, 1};
};

TEST_F(Judging, ASensorWithoutAFreshOutcome) {
  struct Case {
    const char* what;
    std::function<void(ProbeStateEntry*)> probe;
    int64_t last, flag, since;
    int rc;
    int code;
    std::string text;
  } cases[] = {
      {"paused, with a last reading", [](ProbeStateEntry* e) { e->paused = 1; }, kT0 + 600, 0, kT0, -3, 4,
       "Not judged: probe site-a is paused (last reading of this sensor 10:10)"},
      {"paused, never read", [](ProbeStateEntry* e) { e->paused = 1; }, 0, 0, kT0, -3, 4,
       "Not judged: probe site-a is paused"},
      {"gone offline", [](ProbeStateEntry* e) { e->status = "offline", e->last_seen_at = kT0 + 1200; }, kT0 + 600, 0,
       kT0, -3, 4, "Not judged: probe site-a has not reported since 10:20"},
      {"silent beyond the retention", [](ProbeStateEntry* e) { e->last_seen_at = kNow - 1000; }, 0, kT0, kT0, -3, 4,
       "Not judged: probe site-a has not reported since 10:43"},
      {"resumed", [](ProbeStateEntry* e) { e->reporting_since = kT0 + 3000; }, kT0 + 600, 0, kT0, -3, 4,
       "Not judged: probe site-a resumed at 10:50 and has not reported this sensor since"},
      {"a new plan, never reported", [](ProbeStateEntry* e) { e->plan_given_at = kT0 + 3400; }, 0, kT0 + 3300, kT0,
       -3, 4, "Not judged: probe site-a has not reported this sensor yet (it was given a new plan at 10:56)"},
      {"a new plan not yet applied",
       [](ProbeStateEntry* e) {
         e->plan_given_at = kT0 + 3400;
         e->desired_config_version = 6;
       },
       0, kT0 + 3300, kT0, -3, 4,
       "Not judged: probe site-a has not reported this sensor yet (it was given a new plan at 10:56) (configuration "
       "v6 not yet applied: the probe runs v5)"},
      {"a new plan after a reading", [](ProbeStateEntry* e) { e->plan_given_at = kT0 + 3400; }, kT0 + 3200,
       kT0 + 3300, kT0, -3, 4, "Not judged: probe site-a has not reported this sensor since 10:53"},
      {"since the service started", [](ProbeStateEntry*) {}, 0, 0, kT0 + 3000, -3, 4,
       "Not judged: probe site-a has not reported this sensor since Norvane started at 10:50"},
      {"overdue, the probe marks its batches", [](ProbeStateEntry*) {}, kT0 + 1000, kT0, kT0, -3, 4,
       "Not judged: probe site-a is reporting but has not asked this sensor since 10:16"},
      {"overdue, never asked, with the plan lag", [](ProbeStateEntry* e) { e->desired_config_version = 7; }, 0, kT0,
       kT0, -3, 4,
       "Not judged: probe site-a is reporting but has not asked this sensor yet (due since 10:00) (configuration v7 "
       "not yet applied: the probe runs v5)"},
      {"overdue, the probe does not mark its batches", [](ProbeStateEntry*) {}, kT0 + 1000, 0, kT0, -1, 3,
       "Probe site-a is reporting, but has sent no reading of this sensor since 10:16"},
  };
  for (const Case& c : cases) {
    ProbeStateEntry e = SiteA();
    c.probe(&e);
    SetProbes({{3, e}});
    context_.routing_since = c.since;
    context_.tallies.clear();
    ClearCollectNote();
    EXPECT_EQ(c.rc, JudgeStaleRemoteSensor(&context_, "cpu", 3, kNow, c.last, 900, c.flag)) << c.what;
    EXPECT_EQ(c.code, PublishedCollectNote().code) << c.what;
    EXPECT_EQ(c.text, PublishedCollectNote().reason) << c.what;
    EXPECT_EQ(0, PublishedCollectNote().remote) << c.what;
    EXPECT_EQ(std::string(c.what).rfind("overdue, the probe marks", 0) == 0 ||
                      std::string(c.what).rfind("overdue, never", 0) == 0
                  ? 1u
                  : 0u,
              context_.tallies.size())
        << c.what;
  }
  // An hour-long interval is overdue only after 5,400 s.
  CollectJob hourly;
  hourly.interval_s = 3600;
  EXPECT_EQ(5400, RemoteMaxAge(&context_, hourly));
  hourly.interval_s = 60;
  EXPECT_EQ(900, RemoteMaxAge(&context_, hourly));
  // A probe unknown while the probes could never be read.
  SetProbes({}, 1);
  ClearCollectNote();
  EXPECT_EQ(-3, JudgeStaleRemoteSensor(&context_, "cpu", 9, kNow, 0, 900, 0));
  EXPECT_EQ("Not judged: the remote probes' state could not be read from the database",
            PublishedCollectNote().reason);
}

TEST_F(Judging, TheTextsTakeTheServersTimeZone) {
  TimeZone berlin("Europe/Berlin");
  ProbeStateEntry e = SiteA();
  e.paused = 1;
  SetProbes({{3, e}});
  ClearCollectNote();
  JudgeStaleRemoteSensor(&context_, "cpu", 3, kNow, kT0 + 600, 900, 0);
  EXPECT_EQ("Not judged: probe site-a is paused (last reading of this sensor 11:10)", PublishedCollectNote().reason);
}

TEST_F(Judging, AShippedSensorState) {
  SetProbes({{3, SiteA()}});
  struct Case {
    int result, note;
    std::string reason;
    int rc, code;
    int64_t reported;
    std::string text;
  } cases[] = {
      {-1, 5, "timed out after 58 s", -1, 5, CollectTimeoutMs(60), "Probe site-a asked at 10:30: timed out after 58 s"},
      {-2, 4, "", -2, 3, -1, "Probe site-a asked at 10:30: no answer (the collector gave no reason)"},
      {-7, -1, "refused", -1, 3, -1, "Probe site-a asked at 10:30: refused"},
  };
  CollectJob job;
  job.interval_s = 60;
  for (const Case& c : cases) {
    RemoteSensorState s;
    s.time = kT0 + 1800;
    s.result = c.result;
    s.note = c.note;
    s.reason = c.reason;
    std::vector<nv_reading_t> readings{nv_reading_t{"", "", 1}};
    ClearCollectNote();
    EXPECT_EQ(c.rc, JudgeFromSensorState(&context_, job, 3, kNow, s, &readings)) << c.text;
    EXPECT_TRUE(readings.empty());
    EXPECT_EQ(c.code, PublishedCollectNote().code) << c.text;
    EXPECT_EQ(c.text, PublishedCollectNote().reason);
    EXPECT_EQ(c.reported, PublishedCollectNote().reported_ms) << c.text;
    EXPECT_EQ(1, PublishedCollectNote().remote);
  }
  // Result 0: no readings and no note.
  RemoteSensorState ok;
  ok.time = kT0;
  std::vector<nv_reading_t> readings{nv_reading_t{"", "", 1}};
  ClearCollectNote();
  EXPECT_EQ(0, JudgeFromSensorState(&context_, job, 3, kNow, ok, &readings));
  EXPECT_TRUE(readings.empty());
  EXPECT_EQ(0, PublishedCollectNote().code);
  EXPECT_EQ("", PublishedCollectNote().reason);
}

TEST_F(Judging, MissingInstanceLinesAreCut) {
  SetProbes({{3, SiteA()}});
  std::vector<RemoteInstanceState> states(2);
  states[0].subject = "eth0";
  states[0].label = "if 1";
  states[0].time = kT0 + 60;
  states[0].reason = std::string(300, 'x');
  states[1].subject = "eth1";
  states[1].time = kT0 + 120;
  CollectNote note;
  EXPECT_FALSE(AddInstanceNotes(&context_, {}, 3, kNow, &note));
  ASSERT_TRUE(AddInstanceNotes(&context_, states, 3, kNow, &note));
  EXPECT_EQ((std::vector<std::string>{"eth0", "eth1"}), note.missing_instances);
  EXPECT_EQ((std::vector<std::string>{"if 1", "eth1"}), note.missing_labels);
  ASSERT_EQ(2u, note.missing_reasons.size());
  EXPECT_LE(note.missing_reasons[0].size(), 240u);
  EXPECT_EQ(0u, note.missing_reasons[0].rfind("Probe site-a asked at 10:01: xxx", 0));
  EXPECT_EQ("Probe site-a asked at 10:02: eth1 gave no readable value (the collector gave no reason)",
            note.missing_reasons[1]);
  EXPECT_EQ(1, note.remote);
}

TEST_F(Judging, AProbeNotAskingIsAnnouncedOnceUntilItsTallyLapses) {
  ProbeStateEntry e = SiteA();
  SetProbes({{3, e}});
  context_.routing_since = kT0;
  const auto cycle = [&](int64_t now) {
    for (int i = 0; i < 30; ++i)
      JudgeStaleRemoteSensor(&context_, "s" + std::to_string(i), 3, now, i == 0 ? kT0 + 1000 : 0, 900, kT0);
    std::vector<ProbeNotAsking> out;
    FindProbesNotAsking(&context_, &out, now, true);
    return out;
  };
  EXPECT_TRUE(cycle(kNow).empty()) << "a probe still adding to its count waits a cycle";
  const auto second = cycle(kNow + 60);
  ASSERT_EQ(1u, second.size());
  EXPECT_EQ(30, second[0].count);
  EXPECT_EQ("Remote probe 'site-a' is reporting but has not asked at least 30 sensors it was given (e.g. s0, last "
            "reported 10:16); they are not judged until it asks them again",
            ProbeHealthText(second[0]));
  EXPECT_TRUE(cycle(kNow + 120).empty()) << "announced once";
  std::vector<ProbeNotAsking> out;
  FindProbesNotAsking(&context_, &out, kNow + 120 + 601, true);
  EXPECT_TRUE(out.empty());
  EXPECT_TRUE(context_.tallies.empty()) << "lapsed";
  EXPECT_TRUE(cycle(kNow + 800).empty());
  EXPECT_EQ(1u, cycle(kNow + 860).size()) << "a new tally is announced again";
  // One sensor, never reported, and the probe's row deleted afterwards.
  ProbeNotAsking one;
  one.name = "#4";
  one.count = 1;
  one.example = "mem";
  EXPECT_EQ("Remote probe '#4' is reporting but has not asked at least 1 sensor it was given (e.g. mem, which it has "
            "not reported since Norvane started); they are not judged until it asks them again",
            ProbeHealthText(one));
  cycle(kNow + 900);
  SetProbes({});
  FindProbesNotAsking(&context_, &out, kNow + 960, true);
  EXPECT_TRUE(out.empty()) << "a deleted probe is not announced";
}

TEST_F(Judging, TheSensorTestReadsWithoutTaking) {
  SetProbes({{3, SiteA()}});
  auto snap = std::make_shared<RoutingSnapshot>(*context_.Snapshot());
  snap->owners[11] = 3;
  context_.Publish(snap);
  store_.StoreReading(3, 11, "cpu", "", "", kNow - 10, 0, 42);
  CollectJob job;
  job.did = 11;
  job.code = "cpu";
  job.method = "snmp";
  job.interval_s = 60;
  std::vector<nv_reading_t> readings;
  ASSERT_EQ(0, JudgeRemoteSensor(&context_, job, &readings));
  ASSERT_EQ(1u, readings.size());
  EXPECT_EQ(42, readings[0].value);
  readings.clear();
  ASSERT_EQ(0, RouteCollect(&context_, job, &readings)) << "the test took nothing";
  ASSERT_EQ(1u, readings.size());
  // A shipped failure answers with its note.
  store_.StoreSensorState(3, 11, "mem", kNow - 60, -1, 3, "no such OID");
  job.code = "mem";
  ClearCollectNote();
  EXPECT_EQ(-1, JudgeRemoteSensor(&context_, job, &readings));
  EXPECT_EQ("Probe site-a asked at 10:59 and got no reading: no such OID", PublishedCollectNote().reason);
  EXPECT_EQ(3, PublishedCollectNote().code);
  job.code = "nothing";
  EXPECT_EQ(-1, JudgeRemoteSensor(&context_, job, &readings));
}

TEST(JudgingCodes, Normalised) {
  const int results[][2] = {{5, 0}, {0, 0}, {-1, -1}, {-2, -2}, {-3, -3}, {-4, -1}, {-99, -1}};
  for (const auto& r : results) EXPECT_EQ(r[1], NormalizeResultCode(r[0])) << r[0];
  const int notes[][2] = {{-1, 3}, {0, 0}, {1, 1}, {3, 3}, {4, 3}, {5, 5}, {6, 3}};
  for (const auto& n : notes) EXPECT_EQ(n[1], NormalizeNoteCode(n[0])) << n[0];
  ProbeStateEntry e;
  EXPECT_EQ("#12", ProbeDisplayName(true, e, 12));
  e.name = "x";
  EXPECT_EQ("x", ProbeDisplayName(true, e, 12));
  EXPECT_EQ("#12", ProbeDisplayName(false, e, 12));
  EXPECT_TRUE(CanAddVantage("http", 3, 1));
  EXPECT_FALSE(CanAddVantage("http", 1, 1));
  EXPECT_FALSE(CanAddVantage("http", 0, 1));
  for (const char* m : {"events", "self", "flow", "expr", "probehealth", "push", "composite"})
    EXPECT_FALSE(CanAddVantage(m, 3, 1)) << m;
}

}  // namespace

namespace {

// The readings the store still holds for the journal (not known to be in
// the series): "time=value" of each.
std::string HeldReadings(RemoteResultsStore& store) {
  std::string out;
  store.ForEachHeld(
      [](void* c, const RemoteHeldValue& v) {
        if (v.kind == RemoteHeldValue::kReading)
          *static_cast<std::string*>(c) += std::to_string(v.time - kT0) + "=" + std::to_string(int(v.value)) + " ";
      },
      &out);
  return out;
}

}  // namespace

TEST_F(Judging, ReadingsOfAPassWhoseSeriesWereNotWrittenAreHeldUntilAPassWritesThem) {
  SetProbes({{3, SiteA()}});
  store_.StoreReading(3, 7, "uptime", "", "", kT0 + 30, 12, 5);
  const auto pass = [&](bool written) {
    store_.AdvanceGeneration();
    std::vector<nv_reading_t> readings;
    int64_t last = 0;
    RemoteSensorState state;
    store_.TakeNext(3, 7, "uptime", kNow, &readings, &last, 0, &state, nullptr, nullptr);
    std::vector<ProbeNotAsking> out;
    FindProbesNotAsking(&context_, &out, kNow, written);
  };
  pass(false);
  EXPECT_EQ("30=5 ", HeldReadings(store_)) << "taken, its series write failed: kept for the journal";
  store_.StoreReading(3, 7, "uptime", "", "", kT0 + 60, 12, 6);
  pass(false);
  EXPECT_EQ("30=5 60=6 ", HeldReadings(store_));
  pass(true);
  EXPECT_EQ("", HeldReadings(store_)) << "the pass that wrote them lets both go";
}
