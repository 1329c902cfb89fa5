// The home snapshot gathered from SQLite and MariaDB: tally, freshness,
// coverage, attention order, incidents, run history, new devices, events.
#include <gtest/gtest.h>

#include <cstdlib>
#include <ctime>
#include <string>
#include <thread>
#include <vector>

#include "inventory/status/device_status.h"
#include "pages/home/home_panels.h"
#include "pages/home/home_refresh_share.h"
#include "pages/home/home_snapshot.h"
#include "telemetry/event_store.h"
#include "telemetry/telemetry_receiver.h"
#include "tests/pages/home_test_db.h"

namespace {

using hometest::HomeDbTest;
using hometest::TestObserveState;

class HomeSnapshotTest : public HomeDbTest {
 protected:
  void SetUp() override {
    setenv("TZ", "UTC", 1);
    tzset();
    HomeDbTest::SetUp();
  }
  nv_home_snapshot_t Gather(CEventStore* events = nullptr) {
    nv_home_snapshot_t s;
    HomeSnapshotInit(&s);
    EXPECT_EQ(0, GatherHomeSnapshot(db(), nullptr, events, &s, kNow));
    return s;
  }
};

TEST_P(HomeSnapshotTest, DownDeviceInMaintenanceCountsOnlyThere) {
  const int64_t inMaint = AddDevice("core-sw");
  AddSensor(inMaint, "error", kNow - 10);
  AddMaintenance(inMaint, kNow - 600, kNow + 3600);
  const int64_t up = AddDevice("edge");
  AddSensor(up, "ok", kNow - 10);
  const int64_t warn = AddDevice("wan");
  AddSensor(warn, "warning", kNow - 10);
  AddDevice("printer", "192.0.2.9", 0, 0, "discovered");
  const nv_home_snapshot_t s = Gather();
  EXPECT_EQ(1, s.in_maintenance);
  EXPECT_EQ(FormatHourMinute(kNow + 3600), s.maintenance_until);
  EXPECT_EQ(0, s.down);
  EXPECT_EQ(1, s.up);
  EXPECT_EQ(1, s.warning);
  EXPECT_EQ(1, s.other_status);
  EXPECT_EQ(2, s.monitored_total);
  EXPECT_EQ(1, s.problem_count);
  ASSERT_EQ(1u, s.attention.size());
  EXPECT_EQ(warn, s.attention[0].did);
  EXPECT_EQ(2, s.with_sensors) << "the device in maintenance is in no coverage counter";
}

TEST_P(HomeSnapshotTest, FreshnessAtIntervalAndTickZero) {
  TestObserveState().tick = 0;
  struct Case {
    int64_t age;
    int fresh, upStale;
  };
  for (const Case& c : {Case{90, 1, 0}, Case{91, 0, 1}}) {
    SCOPED_TRACE(c.age);
    Exec("DELETE FROM nrvn_s_device_parameter");
    Exec("DELETE FROM nrvn_s_device");
    AddSensor(AddDevice("d"), "ok", kNow - c.age, 0);
    const nv_home_snapshot_t s = Gather();
    EXPECT_EQ(c.fresh, s.fresh);
    EXPECT_EQ(c.upStale, s.up_stale);
  }
}

TEST_P(HomeSnapshotTest, CoverageTwelveOfThirteenIsOkElevenIsNot) {
  struct Case {
    int fresh;
    bool ok;
    const char* text;
  };
  for (const Case& c :
       {Case{12, true, "12/13 devices polled within 3 intervals · 2 monitored with no enabled sensor (nothing to poll)"},
        Case{11, false,
             "11/13 devices polled within 3 intervals · 2 monitored with no enabled sensor (nothing to poll)"}}) {
    SCOPED_TRACE(c.fresh);
    Exec("DELETE FROM nrvn_s_device_parameter");
    Exec("DELETE FROM nrvn_s_device");
    for (int i = 0; i < 13; ++i) AddSensor(AddDevice("d" + std::to_string(i)), "ok", i < c.fresh ? kNow - 5 : kNow - 900, 60);
    AddDevice("bare1");
    AddDevice("bare2");
    const nv_home_snapshot_t s = Gather();
    EXPECT_EQ(c.ok, s.coverage_ok);
    EXPECT_EQ(c.text, s.coverage_text);
  }
}

TEST_P(HomeSnapshotTest, NoDeviceReadsZeroOfZero) {
  const nv_home_snapshot_t s = Gather();
  EXPECT_TRUE(s.coverage_ok);
  EXPECT_EQ("0/0 devices polled within 3 intervals", s.coverage_text);
  EXPECT_EQ(0, s.monitored_total);
}

TEST_P(HomeSnapshotTest, AwaitingFirstPollUpStaleAndNoSensors) {
  AddSensor(AddDevice("never-polled"), "", 0, 60);  // sensors, no reading
  AddSensor(AddDevice("old"), "ok", kNow - 3600, 60);
  AddDevice("bare");  // no sensor: monitored, and nothing tells it is up
  const nv_home_snapshot_t s = Gather();
  EXPECT_EQ(2, s.up);
  EXPECT_EQ(1, s.up_unknown);
  EXPECT_EQ(3, s.monitored_total);
  EXPECT_EQ(1, s.awaiting_first_poll);
  EXPECT_EQ(1, s.up_stale);
  EXPECT_EQ(1, s.without_sensors);
  EXPECT_EQ(2, s.with_sensors);
  EXPECT_EQ(0, s.fresh);
}

TEST_P(HomeSnapshotTest, AttentionOrderAndANinthDeviceCountedNotListed) {
  // Four warnings, two degraded (critical beside ok), three down.
  for (int i = 0; i < 4; ++i) AddSensor(AddDevice("warn" + std::to_string(i)), "warning", kNow - 5);
  for (int i = 0; i < 2; ++i) {
    const int64_t d = AddDevice("degr" + std::to_string(i));
    AddSensor(d, "critical", kNow - 5);
    AddSensor(d, "ok", kNow - 5);
  }
  const int64_t downOld = AddDevice("down-old");
  const int64_t downNew = AddDevice("down-new");
  const int64_t downNone = AddDevice("down-noalert");
  for (int64_t d : {downOld, downNew, downNone}) AddSensor(d, "error", kNow - 5);
  AddAlert(downOld, 0, "critical", "active", "down", kNow - 7300);
  AddAlert(downNew, 0, "critical", "active", "down", kNow - 60);
  // The outages themselves, as their availability events tell them: the old
  // device's incident is two hours old, its current outage 43 s.
  dbtest::SqliteDb scratch("home-outages");
  CEventStore store;
  ASSERT_EQ(0, store.Open((scratch.dir / "events.db").string().c_str()));
  const struct {
    int64_t did, ago;
    bool down;
  } changes[] = {{downOld, 7000, true}, {downOld, 5000, false}, {downOld, 43, true}, {downNew, 30, true}};
  for (const auto& c : changes) {
    TelemetryEvent ev;
    ev.kind = 4;
    ev.severity = c.down ? 2 : 6;
    ev.did = c.did;
    ev.app = "norvane";
    ev.msgid = c.down ? "device.down" : "device.up";
    ev.message = c.down ? "down" : "up";
    ev.ts_unix = kNow - c.ago;
    ASSERT_EQ(0, store.Consume(ev));
  }
  ASSERT_EQ(0, store.Control(kTelemetryControlFlush));
  const nv_home_snapshot_t s = Gather(&store);
  EXPECT_EQ(9, s.problem_count);
  ASSERT_EQ(8u, s.attention.size());
  EXPECT_EQ(downNone, s.attention[0].did);
  EXPECT_EQ(downOld, s.attention[1].did);
  EXPECT_EQ(downNew, s.attention[2].did);
  EXPECT_EQ("degraded", s.attention[3].status);
  EXPECT_EQ("degraded", s.attention[4].status);
  for (size_t i = 5; i < 8; ++i) EXPECT_EQ("warning", s.attention[i].status);
  EXPECT_EQ(0, s.attention[0].alert_since) << "no availability event tells when it went down";
  EXPECT_EQ(kNow - 43, s.attention[1].alert_since);
  EXPECT_EQ(kNow - 30, s.attention[2].alert_since);
  EXPECT_EQ("43 s", s.oldest_down);
  store.Close();
}

TEST_P(HomeSnapshotTest, LossOfTwoIsOverLatencyOf150IsNot) {
  const int64_t d = AddDevice("wan");
  AddSensor(d, "warning", kNow - 5, 60, "icmp_rtt", "150 ms");
  AddSensor(d, "warning", kNow - 5, 60, "icmp_loss", "2");
  const int64_t e = AddDevice("wan2");
  AddSensor(e, "warning", kNow - 5, 60, "icmp_rtt", "150.4");
  AddSensor(e, "warning", kNow - 900, 60, "icmp_loss", "1.9");
  const nv_home_snapshot_t s = Gather();
  ASSERT_EQ(2u, s.attention.size());
  const nv_attention_row_t& a = s.attention[0].did == d ? s.attention[0] : s.attention[1];
  const nv_attention_row_t& b = s.attention[0].did == d ? s.attention[1] : s.attention[0];
  EXPECT_DOUBLE_EQ(150, a.rtt_ms);
  EXPECT_FALSE(a.rtt_over);
  EXPECT_TRUE(a.loss_over);
  EXPECT_FALSE(a.loss_stale);
  EXPECT_TRUE(b.rtt_over);
  EXPECT_FALSE(b.loss_over);
  EXPECT_TRUE(b.loss_stale);
  EXPECT_EQ(kNow - 900, b.loss_polled_at);
  EXPECT_TRUE(s.has_ping_sensors);
}

TEST_P(HomeSnapshotTest, ReadingsAreTheirLeadingDecimalNumber) {
  struct Case {
    const char* stored;
    double value;
  };
  for (const Case& c : {Case{"12.5 ms", 12.5}, Case{" 7", 7}, Case{"nan", 0}, Case{"inf", 0}, Case{"0x10", 0},
                        Case{"-3.", -3}, Case{".5", 0.5}, Case{"timeout", 0}, Case{".", 0}}) {
    SCOPED_TRACE(c.stored);
    Exec("DELETE FROM nrvn_s_device_parameter");
    Exec("DELETE FROM nrvn_s_device");
    AddSensor(AddDevice("wan"), "warning", kNow - 5, 60, "icmp_rtt", c.stored);
    const nv_home_snapshot_t s = Gather();
    ASSERT_EQ(1u, s.attention.size());
    EXPECT_DOUBLE_EQ(c.value, s.attention[0].rtt_ms);
  }
}

TEST_P(HomeSnapshotTest, RunHistoryBegunTwoHoursAgo) {
  struct Case {
    int64_t start, end;
    int64_t unobserved;
    int32_t hour22, hour23;
  };
  for (const Case& c : {Case{kNow - 7200, kNow, 0, 0, 0}, Case{kNow - 6000, kNow - 1800, 1800, 0, 1800}}) {
    SCOPED_TRACE(c.start);
    Exec("DELETE FROM nrvn_s_watch_span");
    AddObservedSpan(c.start, c.end);
    const nv_home_snapshot_t s = Gather();
    EXPECT_EQ(c.start, s.watch_since);
    EXPECT_EQ(c.unobserved, s.unobserved_24h);
    EXPECT_EQ(0, s.blind_24h);
    for (int h = 0; h < 22; ++h) EXPECT_EQ(0, s.hour_unobserved[h]) << h;
    EXPECT_EQ(c.hour22, s.hour_unobserved[22]);
    EXPECT_EQ(c.hour23, s.hour_unobserved[23]);
  }
}

TEST_P(HomeSnapshotTest, NoRunHistoryKeepsNoValue) {
  const nv_home_snapshot_t s = Gather();
  EXPECT_EQ(0, s.watch_since);
  EXPECT_EQ(-1, s.unobserved_24h);
  EXPECT_EQ(-1, s.blind_24h);
}

TEST_P(HomeSnapshotTest, IncidentCountsTitlesAndWarningsByCode) {
  const int64_t d = AddDevice("router-7");
  const int64_t loss = AddSensor(d, "warning", kNow - 5, 60, "icmp_loss", "3");
  Exec("INSERT INTO nrvn_s_parameter_def (code, pname, mid, value_type, is_builtin, default_poll_interval) VALUES "
       "('snmp_rtt_ms', 'Response', 0, 'float', 1, 60)");
  const int64_t rtt = AddSensor(d, "ok", kNow - 5, 60, "snmp_rtt_ms", "3");
  const int64_t util = AddSensor(d, "ok", kNow - 5, 60, "if_in_util", "3");
  AddAlert(d, loss, "warning", "active", "", kNow - 50);
  AddAlert(d, rtt, "warning", "acknowledged", "Slow answer from router-7", kNow - 40);
  AddAlert(d, util, "warning", "active", "Over 90 % inbound", kNow - 30);
  AddAlert(d, 0, "error", "active", "e", kNow - 20);
  AddAlert(d, 0, "critical", "acknowledged", "c", kNow - 10);
  AddAlert(d, 0, "info", "active", "i", kNow - 5);
  AddAlert(d, 0, "odd", "active", "o", kNow - 4);
  AddAlert(d, 0, "critical", "cleared", "gone", kNow - 3);
  const nv_home_snapshot_t s = Gather();
  EXPECT_EQ(5, s.alerts_unacked);
  EXPECT_EQ(7, s.alerts_open);
  EXPECT_EQ(2, s.alerts_acked);
  // By the word of each badge: error apart from critical, an unknown word
  // with the info ones.
  EXPECT_EQ(1, s.open_by_severity.critical);
  EXPECT_EQ(1, s.open_by_severity.error);
  EXPECT_EQ(3, s.open_by_severity.warning);
  EXPECT_EQ(2, s.open_by_severity.info);
  EXPECT_EQ(2, s.warn_latency);
  EXPECT_EQ(1, s.warn_capacity);
  ASSERT_EQ(6u, s.incidents.size());
  EXPECT_EQ("odd", s.incidents[0].severity);
  // The empty message on the loss sensor fell off the six; the slow answer is fifth.
  const nv_home_incident_t& slow = s.incidents[5];
  EXPECT_FALSE(slow.active);
  EXPECT_EQ("Response: Slow answer from router-7", slow.title);
  EXPECT_EQ("", slow.detail) << "the message names the device";
  const nv_home_incident_t& inbound = s.incidents[4];
  EXPECT_EQ("Inbound: Over 90 % inbound", inbound.title);
  EXPECT_EQ("router-7", inbound.detail);
}

TEST_P(HomeSnapshotTest, IncidentRowRulesNullSeverityAndEmptyMessage) {
  std::vector<nv_home_incident_t> rows;
  const std::string sql =
      "SELECT 1, 2, NULL, 'active', '', 5, 'router-7' UNION ALL SELECT 2, 2, 'warning', 'acknowledged', '', 6, ''";
  ASSERT_GE(db()->Select(sql.c_str(), -1, HomeIncidentRowRead, &rows), 0) << db()->LastErrorText();
  ASSERT_EQ(2u, rows.size());
  EXPECT_EQ("info", rows[0].severity);
  EXPECT_TRUE(rows[0].active);
  EXPECT_EQ("router-7", rows[0].title);
  EXPECT_EQ("router-7", rows[0].detail);
  EXPECT_EQ("Alert", rows[1].title);
  EXPECT_FALSE(rows[1].active);
}

TEST_P(HomeSnapshotTest, NewDevicesSinceTheLastDiscoveryRun) {
  AddDevice("old-unmonitored", "192.0.2.3", 0, 0, "discovered");
  Exec("UPDATE nrvn_s_device SET first_discovered_at = " + std::to_string(kNow - 500));
  EXPECT_EQ(0, Gather().new_devices) << "no discovery run recorded";
  Exec("INSERT INTO nrvn_s_appstate (k, v) VALUES ('disc_last_run_start', '" + std::to_string(kNow - 1000) + "')");
  AddDevice("monitored-new", "192.0.2.4", 1);
  Exec("UPDATE nrvn_s_device SET first_discovered_at = " + std::to_string(kNow - 500));
  EXPECT_EQ(1, Gather().new_devices);
}

TEST_P(HomeSnapshotTest, SitesComeFromTheMonitoringProbe) {
  const int64_t probe = AddProbe("Branch Lyon");
  const int64_t d = AddDevice("lyon-gw", "192.0.2.5", 1, probe);
  AddSensor(d, "error", kNow - 5);
  const int64_t c = AddDevice("hq-gw");
  AddSensor(c, "warning", kNow - 5);
  const nv_home_snapshot_t s = Gather();
  ASSERT_EQ(2u, s.attention.size());
  EXPECT_EQ("Branch Lyon", s.attention[0].site);
  EXPECT_EQ("Central", s.attention[1].site);
}

TEST_P(HomeSnapshotTest, EventsTagsDeviceNamesAndCutDetails) {
  const int64_t d = AddDevice("fw-1", "192.0.2.7");
  dbtest::SqliteDb scratch("home-events");
  CEventStore store;
  ASSERT_EQ(0, store.Open((scratch.dir / "events.db").string().c_str()));
  std::string longText;
  while (longText.size() < 200) longText += "é";  // two bytes each
  struct In {
    int kind, severity;
    int64_t did;
    std::string host, message;
  };
  const In in[] = {{1, 4, d, "", "threshold"}, {1, 5, 0, "sw-9", "notice"}, {2, 2, 0, "", longText},
                   {4, 3, 0, "ap", "down"}};
  int64_t ts = kNow - 100;
  for (const In& e : in) {
    TelemetryEvent ev;
    ev.kind = e.kind;
    ev.severity = e.severity;
    ev.did = e.did;
    ev.host = e.host;
    ev.source_ip = "198.51.100.4";
    ev.message = e.message;
    ev.ts_unix = ts++;
    ASSERT_EQ(0, store.Consume(ev));
  }
  ASSERT_EQ(0, store.Control(kTelemetryControlFlush));
  const nv_home_snapshot_t s = Gather(&store);
  EXPECT_EQ(1, s.event_store_state);
  ASSERT_EQ(4u, s.events.size());
  EXPECT_EQ("SYSLOG", s.events[3].type);
  EXPECT_EQ("t-thresh", s.events[3].tag_class);
  EXPECT_EQ("fw-1", s.events[3].device);
  EXPECT_EQ("t-info", s.events[2].tag_class);
  EXPECT_EQ("sw-9", s.events[2].device);
  EXPECT_EQ("TRAP", s.events[1].type);
  EXPECT_EQ("t-down", s.events[1].tag_class);
  EXPECT_EQ("198.51.100.4", s.events[1].device);
  EXPECT_EQ(std::string(longText, 0, 92) + "...", s.events[1].detail) << "cut on a character boundary";
  store.Close();
}

TEST_P(HomeSnapshotTest, WithoutStoresAndWithClosedEventStore) {
  CEventStore closed;
  const nv_home_snapshot_t s = Gather(&closed);
  EXPECT_EQ(0, s.event_store_state);
  EXPECT_TRUE(s.history_context) << "the service has beaten";
  EXPECT_TRUE(s.heat_sites.empty());
  EXPECT_EQ(-1, s.latency_p95);
  EXPECT_EQ(-1, GatherHomeSnapshot(db(), nullptr, nullptr, nullptr, kNow));
}

TEST_P(HomeSnapshotTest, AnUnreadableRollUpAnswersMinusOneWithTheStateFilled) {
  if (GetParam() == CDBU::kMysql) GTEST_SKIP() << "the kept MariaDB schema is not altered";
  Exec("DROP TABLE nrvn_s_device");
  TestObserveState().observing = 0;
  TestObserveState().since = kNow - 60;
  CEventStore closed;
  nv_home_snapshot_t s;
  HomeSnapshotInit(&s);
  EXPECT_EQ(-1, GatherHomeSnapshot(db(), nullptr, &closed, &s, kNow));
  EXPECT_EQ(0, s.event_store_state);
  EXPECT_EQ(kNow - 60, s.observe.since);
  EXPECT_FALSE(s.observing);
  EXPECT_EQ(-1, s.new_devices);
  EXPECT_EQ(0, s.up);
}

// The shared refresh answers what a gather of its own gives, callers at
// once alike, and a refresh asked after a change shows the change.
TEST_P(HomeSnapshotTest, TheSharedRefreshIsTheRefreshOfTheMomentItWasAsked) {
  const int64_t edge = AddDevice("edge");
  AddSensor(edge, "ok", kNow - 10);
  const auto own = [&](int64_t now) {
    nv_home_snapshot_t s;
    HomeSnapshotInit(&s);
    GatherHomeSnapshot(db(), nullptr, nullptr, &s, now);
    return HomePanelsJson(s, now);
  };
  EXPECT_EQ(own(kNow), *SharedHomeRefreshJson(db(), nullptr, nullptr, "latency", kNow));
  std::vector<std::string> answers(6);
  std::vector<std::thread> callers;
  for (size_t i = 0; i < answers.size(); ++i)
    callers.emplace_back([&, i] { answers[i] = *SharedHomeRefreshJson(db(), nullptr, nullptr, "latency", kNow); });
  for (std::thread& t : callers) t.join();
  for (const std::string& a : answers) EXPECT_EQ(own(kNow), a);
  const int64_t wan = AddDevice("wan");
  AddSensor(wan, "error", kNow - 10);
  const std::string after = *SharedHomeRefreshJson(db(), nullptr, nullptr, "latency", kNow);
  EXPECT_EQ(own(kNow), after);
  EXPECT_NE(answers[0], after);
}

NV_HOME_DIALECTS(HomeSnapshotTest);

}  // namespace
