// LoadDevicePageStates and the route's data steps over a real run history,
// time-series store folder and event store on SQLite and MariaDB: the range
// rule, group, incidents, observed time, downtime and outages, the four
// causes of an outage open since observation began, the shared coverage
// snapshot, and the route's event timeline and viewer.
#include "pages/device/data/device_page_data.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "history/app_state.h"
#include "history/coverage/watch_coverage_cache.h"
#include "history/watch_beat.h"
#include "pages/device/device_page_route.h"
#include "pages/device/render/device_page_render.h"
#include "pages/events/event_timeline.h"
#include "storage/tsdb/tsdb_device_store.h"
#include "storage/tsdb/tsdb_store_set.h"
#include "telemetry/event_store.h"
#include "tests/reports/helpers/report_db_fixture.h"

namespace {

constexpr int64_t kNow = 1800000000;
constexpr int64_t kD = 86400;
constexpr int64_t kMonth = 2592000;
constexpr int64_t kW = kNow - kMonth;

class DevicePageStatesTest : public reporttest::ReportDbTest {
 protected:
  void SetUp() override {
    ResetWatchLiveState();
    ForgetCachedWatchCoverage();
    OpenDatabase("device_page_states");
    if (HasFatalFailure() || IsSkipped()) return;
    folder_ = dbtest::TempDir("device-page-states");
    Exec("INSERT INTO nrvn_s_device (did, guid, display_name, status, is_monitored, is_custom, parent_device_id, "
         "node_kind) VALUES (1, 'g-sites', 'Sites', 'up', 1, 0, 0, 'group')");
    Device(10, "core-sw", "10.0.0.10", 1);
    Device(21, "before-window", "10.0.0.21", 1);
    Device(22, "before-retention", "10.0.0.22", 1);
    Device(23, "new-device", "10.0.0.23", 1);
    Device(24, "in-a-stop", "10.0.0.24", 1);
    Exec("INSERT INTO nrvn_s_user (uid, username, display_name, is_active, created_at) VALUES (3, 'ops', '', 1, 1)");
    Exec("INSERT INTO nrvn_s_user (uid, username, display_name, is_active, created_at) VALUES (4, 'ann', 'Ann', 1, 1)");
    Exec("INSERT INTO nrvn_s_collection_method (mid, code, mname, is_builtin, detail_kind, created_at) VALUES "
         "(1, 'snmp', 'SNMP', 1, 'snmp', 1)");
    Exec("INSERT INTO nrvn_s_parameter_def (pid, code, pname, mid, value_type, unit, is_builtin, "
         "default_poll_interval) VALUES (100, 'cpu', 'CPU load', 1, 'float', '%', 1, 60)");
    Exec("INSERT INTO nrvn_s_device_parameter (dpid, did, pid, poll_interval, enabled) VALUES (1000, 10, 100, 60, 1)");
    Exec("INSERT INTO nrvn_s_device_parameter (dpid, did, pid, poll_interval, enabled) VALUES (1001, 10, 100, 60, 1)");
    // incidents: the newest open one is "threshold crossed" (the archived
    // one after it is passed over); the latest "error: " incident of each
    // sensor
    Alert(10, 0, "critical", "active", "device down", kNow - 600, 0, 0);
    Alert(10, 0, "critical", "acknowledged", "older", kNow - 900, 0, 0);
    Alert(10, 1000, "warning", "cleared", "error: timed out", kNow - 4000, kNow - 3000, 0);
    Alert(10, 1000, "warning", "active", "error: no such name", kNow - 2000, 0, 0);
    Alert(10, 1001, "warning", "cleared", "error: long ago", kNow - 3 * kD, kNow - 2 * kD, 0);
    Alert(10, 1001, "warning", "active", "threshold crossed", kNow - 100, 0, 0);
    Alert(10, 0, "warning", "active", "archived", kNow - 300, 0, 1);
    {
      CTsdbStoreSet writer(folder_.string());
      for (int64_t did : {10, 21, 22}) writer.GetOrOpen(static_cast<uint32_t>(did))->Write(kNow - 35 * kD, {{"cpu", 1.0}});
      writer.GetOrOpen(10)->Write(kNow - 120, {{"cpu", 2.0}});
      writer.GetOrOpen(23)->Write(kNow - 3 * kD + 60, {{"cpu", 1.0}});
      writer.GetOrOpen(24)->Write(kNow - 5 * kD + 60, {{"cpu", 1.0}});
      writer.FlushEveryStore();
    }
    stores_ = std::make_unique<CTsdbStoreSet>(folder_.string());
    // the run history: stops [now-10d, now-9d) and [now-6d, now-4d)
    AddSpan(kNow - 40 * kD, kNow - 10 * kD - 30);
    AddSpan(kNow - 9 * kD, kNow - 6 * kD - 30);
    AddSpan(kNow - 4 * kD, kNow + kD);
    ASSERT_EQ(AppStateSetInt64(db_, "watch_since_v1", kNow - 40 * kD), 0);
    eventsPath_ = (folder_ / "events.db").string();
    ASSERT_EQ(0, events_.Open(eventsPath_.c_str()));
    // 10: a closed hour, one across the first stop, one open for two hours
    Availability(10, "10.0.0.10", kNow - 20 * kD, true);
    Availability(10, "10.0.0.10", kNow - 20 * kD + 3600, false);
    Availability(10, "10.0.0.10", kNow - 10 * kD - 1800, true);
    Availability(10, "10.0.0.10", kNow - 9 * kD + 600, false);
    Availability(10, "10.0.0.10", kNow - 7200, true);
    // down since before the 30 days, before the retention, since the first
    // data, and since a stop
    Availability(21, "10.0.0.21", kNow - 35 * kD, true);
    Availability(22, "10.0.0.22", kNow - 35 * kD, true);
    Availability(23, "10.0.0.23", kNow - 3 * kD, true);
    Availability(24, "10.0.0.24", kNow - 5 * kD, true);
    ASSERT_EQ(0, events_.Control(kTelemetryControlFlush));
  }
  void TearDown() override {
    events_.Close();
    ForgetCachedWatchCoverage();
    stores_.reset();
    std::error_code ec;
    if (!folder_.empty()) std::filesystem::remove_all(folder_, ec);
  }
  void Device(int64_t did, const std::string& name, const std::string& address, int monitored) {
    Exec("INSERT INTO nrvn_s_device (did, guid, display_name, primary_address, status, is_monitored, is_custom, "
         "parent_device_id) VALUES (" + std::to_string(did) + ", 'g-" + std::to_string(did) + "', '" + name + "', '" +
         address + "', 'up', " + std::to_string(monitored) + ", 0, 1)");
  }
  void Alert(int64_t did, int64_t dpid, const std::string& severity, const std::string& state,
             const std::string& message, int64_t raised, int64_t cleared, int archived) {
    Exec("INSERT INTO nrvn_s_alert (did, dpid, severity, state, message, raised_at, cleared_at, archived) VALUES (" +
         std::to_string(did) + ", " + std::to_string(dpid) + ", '" + severity + "', '" + state + "', '" + message +
         "', " + std::to_string(raised) + ", " + (cleared ? std::to_string(cleared) : "NULL") + ", " +
         std::to_string(archived) + ")");
  }
  void AddSpan(int64_t start, int64_t lastSeen) {
    Exec("INSERT INTO nrvn_s_watch_span (started_at, last_seen_at, tick_s, kind, cycles) VALUES (" +
         std::to_string(start) + ", " + std::to_string(lastSeen) + ", 30, 0, 1)");
  }
  void Availability(int64_t did, const std::string& address, int64_t at, bool down) {
    TelemetryEvent e;
    e.kind = 4;
    e.ts_unix = at;
    e.source_ip = address;
    e.did = did;
    e.severity = down ? 2 : 6;
    e.msgid = down ? "device.down" : "device.up";
    e.message = down ? "device down" : "device up";
    ASSERT_EQ(0, events_.Consume(e));
  }
  DevicePageModel Load(int64_t did, const std::string& range, int64_t now, int64_t cutoff) {
    DevicePageModel m;
    EXPECT_EQ(0, LoadDevicePageData(db_, &m, did));
    EXPECT_EQ(0, LoadDevicePageStates(db_, stores_.get(), &events_, now, range, &m, cutoff));
    return m;
  }

  std::filesystem::path folder_;
  std::unique_ptr<CTsdbStoreSet> stores_;
  CEventStore events_;
  std::string eventsPath_;
};

TEST_P(DevicePageStatesTest, RangeWords) {
  if (!db_) return;
  const struct {
    const char* range;
    const char* text;
    int64_t seconds;
  } cases[] = {{"7d", "7d", 604800},  {"30d", "30d", 2592000}, {"24h", "24h", 86400}, {"7D", "24h", 86400},
               {"", "24h", 86400},    {"1y", "24h", 86400},    {"30d ", "24h", 86400}};
  for (const auto& c : cases) {
    DevicePageModel m;
    m.did = 999;
    ASSERT_EQ(0, LoadDevicePageStates(db_, nullptr, nullptr, kNow, c.range, &m, 0));
    EXPECT_EQ(c.text, m.range_text) << c.range;
    EXPECT_EQ(c.seconds, m.range_seconds) << c.range;
  }
  DevicePageModel m;
  EXPECT_EQ(-1, LoadDevicePageStates(nullptr, nullptr, nullptr, kNow, "24h", &m, 0));
  EXPECT_EQ(-1, LoadDevicePageStates(db_, nullptr, nullptr, kNow, "24h", nullptr, 0));
}

// During an outage the page's "Open incident" is the device-down incident,
// not a sensor's that failed with the device and was raised after it.
TEST_P(DevicePageStatesTest, TheDeviceDownIncidentIsTheOpenOne) {
  if (!db_) return;
  Device(20, "web-2", "10.99.0.3", 1);
  Exec("INSERT INTO nrvn_s_alert (did, dpid, severity, state, triggered_value, message, raised_at, archived) VALUES "
       "(20, 0, 'critical', 'active', 'norvane:device.down', 'Device down', " + std::to_string(kNow - 600) + ", 0)");
  Alert(20, 2000, "error", "active", "error: no answer", kNow - 500, 0, 0);
  int64_t down = 0;
  ASSERT_GE(CDBU::SelectFirstInt64(db_, "SELECT aid FROM nrvn_s_alert WHERE did=20 AND dpid=0", &down), 0);
  EXPECT_EQ(down, Load(20, "24h", kNow, 0).open_alert_id);
  // The banner's badge follows the device-down incident's own severity.
  EXPECT_EQ("critical", Load(20, "24h", kNow, 0).down_alert_severity);
  Exec("UPDATE nrvn_s_alert SET severity='error' WHERE aid=" + std::to_string(down));
  EXPECT_EQ("error", Load(20, "24h", kNow, 0).down_alert_severity);
  Exec("UPDATE nrvn_s_alert SET state='cleared', cleared_at=" + std::to_string(kNow - 10) + " WHERE aid=" +
       std::to_string(down));
  int64_t sensor = 0;
  ASSERT_GE(CDBU::SelectFirstInt64(db_, "SELECT aid FROM nrvn_s_alert WHERE did=20 AND dpid=2000", &sensor), 0);
  const DevicePageModel after = Load(20, "24h", kNow, 0);
  EXPECT_EQ(sensor, after.open_alert_id);
  // A sensor's incident is not the device-down one: no severity for the banner.
  EXPECT_EQ("", after.down_alert_severity);
}

TEST_P(DevicePageStatesTest, GroupIncidentsAndSensorErrors) {
  if (!db_) return;
  const DevicePageModel m = Load(10, "24h", kNow, 0);
  EXPECT_EQ("Sites", m.group_name);
  ASSERT_EQ(2u, m.sensors.size());
  int64_t newestOpen = 0;
  ASSERT_GE(CDBU::SelectFirstInt64(db_, "SELECT aid FROM nrvn_s_alert WHERE message='threshold crossed'", &newestOpen), 0);
  EXPECT_EQ(newestOpen, m.open_alert_id);
  const DevicePageSensor& a = m.sensors[0];
  EXPECT_EQ(1000, a.dpid);
  EXPECT_EQ("no such name", a.error_text);
  EXPECT_EQ(kNow - 2000, a.error_raised_at);
  EXPECT_EQ(0, a.error_cleared_at);
  EXPECT_EQ("warning", a.error_severity);
  // the sensor's latest error incident ended before the window
  EXPECT_TRUE(m.sensors[1].error_text.empty());
  EXPECT_EQ(0, m.sensors[1].error_raised_at);
  // over 7 days it is in the window
  const DevicePageModel week = Load(10, "7d", kNow, 0);
  EXPECT_EQ("long ago", week.sensors[1].error_text);
  EXPECT_EQ(kNow - 2 * kD, week.sensors[1].error_cleared_at);
}

TEST_P(DevicePageStatesTest, ObservedTimeDowntimeAndOutages) {
  if (!db_) return;
  const DevicePageModel m = Load(10, "24h", kNow, 0);
  EXPECT_EQ(kNow - 35 * kD, m.first_data_at);
  EXPECT_EQ(kMonth - 3 * kD, m.observed_seconds);
  EXPECT_EQ(kW, m.first_observed_from);
  ASSERT_EQ(2u, m.unobserved_intervals.size());
  EXPECT_EQ(kNow - 10 * kD, m.unobserved_intervals[0].from);
  EXPECT_EQ(kNow - 9 * kD, m.unobserved_intervals[0].to);
  EXPECT_EQ(kNow - 6 * kD, m.unobserved_intervals[1].from);
  EXPECT_EQ(kNow - 4 * kD, m.unobserved_intervals[1].to);
  ASSERT_TRUE(m.availability_known);
  EXPECT_EQ(3, m.outage_count);
  EXPECT_EQ(1, m.ongoing_outage_count);
  // the outage across the stop counts only its observed 1800 + 600 s
  EXPECT_EQ(3600 + 2400 + 7200, m.downtime_seconds);
  EXPECT_EQ((3600 + 2400) / 2, m.mean_outage_seconds);
  EXPECT_EQ(kNow - 7200, m.current_outage_from);
  EXPECT_EQ(0, m.down_since_observation_start);
  EXPECT_EQ(0, m.outage_cause);
  ASSERT_EQ(1u, m.outages.size());
  EXPECT_EQ(kNow - 7200, m.outages[0].from);
  EXPECT_EQ(kNow, m.outages[0].to);
  // the sensor series of the store set
  EXPECT_EQ(kNow, m.series_computed_at);
  ASSERT_EQ(2u, m.sensors.size());
  EXPECT_EQ(1, m.sensors[0].series_loaded);
  EXPECT_EQ((std::vector<int64_t>{kNow - 120}), m.sensors[0].chart_times);
  EXPECT_EQ(kNow - 120, m.last_response_at);
  // over 30 days: the outage across the stop is drawn as its two observed pieces
  const DevicePageModel month = Load(10, "30d", kNow, 0);
  ASSERT_EQ(4u, month.outages.size());
  EXPECT_EQ(kNow - 20 * kD, month.outages[0].from);
  EXPECT_EQ(kNow - 10 * kD - 1800, month.outages[1].from);
  EXPECT_EQ(kNow - 10 * kD, month.outages[1].to);
  EXPECT_EQ(kNow - 9 * kD, month.outages[2].from);
  EXPECT_EQ(kNow - 9 * kD + 600, month.outages[2].to);
  // without an event store nothing is known of the downtime
  DevicePageModel blind;
  ASSERT_EQ(0, LoadDevicePageData(db_, &blind, 10));
  ASSERT_EQ(0, LoadDevicePageStates(db_, stores_.get(), nullptr, kNow + 60, "24h", &blind, 0));
  EXPECT_FALSE(blind.availability_known);
  EXPECT_EQ(0, blind.downtime_seconds);
  EXPECT_EQ(0, blind.outage_count);
  EXPECT_GT(blind.observed_seconds, 0);
}

TEST_P(DevicePageStatesTest, OutageOpenSinceObservationBeganAndItsCause) {
  if (!db_) return;
  const struct {
    int64_t did, cutoff, observedFrom;
    int32_t cause;
  } cases[] = {
      {21, 0, kW, 1},                       // down since before the 30 days
      {22, kNow - 3 * kD, kNow - 3 * kD, 2},  // since before the retention cutoff
      {23, 0, kNow - 3 * kD, 3},            // since its first data
      {24, 0, kNow - 4 * kD, 4},            // since a time the service was stopped
  };
  for (const auto& c : cases) {
    const DevicePageModel m = Load(c.did, "24h", kNow, c.cutoff);
    ASSERT_TRUE(m.availability_known) << c.did;
    EXPECT_EQ(c.observedFrom, m.first_observed_from) << c.did;
    EXPECT_EQ(1, m.outage_count) << c.did;
    EXPECT_EQ(1, m.ongoing_outage_count) << c.did;
    EXPECT_EQ(c.observedFrom, m.current_outage_from) << c.did;
    EXPECT_EQ(1, m.down_since_observation_start) << c.did;
    EXPECT_EQ(c.cause, m.outage_cause) << c.did;
    EXPECT_EQ(m.observed_seconds, m.downtime_seconds) << c.did;
    EXPECT_EQ(0, m.mean_outage_seconds) << c.did;
    ASSERT_EQ(1u, m.outages.size()) << c.did;
    EXPECT_EQ(kNow - kD, m.outages[0].from) << c.did;
  }
}

TEST_P(DevicePageStatesTest, TwoRequestsWithin30SecondsShareOneSnapshot) {
  if (!db_) return;
  const DevicePageModel first = Load(10, "24h", kNow, 0);
  EXPECT_EQ(kMonth - 3 * kD, first.observed_seconds);
  // the first stop is filled in the history; a request 29 s later (for
  // another device) still sees the snapshot of the first
  AddSpan(kNow - 10 * kD, kNow - 9 * kD - 30);
  const DevicePageModel other = Load(21, "24h", kNow + 29, 0);
  EXPECT_EQ(kMonth - 3 * kD, other.observed_seconds);
  const DevicePageModel again = Load(10, "24h", kNow + 29, 0);
  EXPECT_EQ(kMonth - 3 * kD, again.observed_seconds);
  const DevicePageModel later = Load(10, "24h", kNow + 30, 0);
  EXPECT_EQ(kMonth - 2 * kD, later.observed_seconds);
  EXPECT_LE(later.downtime_seconds, later.observed_seconds);
}

TEST_P(DevicePageStatesTest, RouteStepsFillTheModelTimelineAndViewer) {
  if (!db_) return;
  DevicePageQuery q;
  q.did = " 10abc";
  q.range = "7d";
  q.tabs = "12,10,11";
  q.uid = 3;
  q.tier = "junior";
  q.now = kNow;
  DevicePageModel m;
  DevicePageViewer v;
  BuildDevicePage(db_, stores_.get(), &events_, q, &m, &v);
  ASSERT_TRUE(m.found);
  EXPECT_EQ(10, m.did);
  EXPECT_EQ("7d", m.range_text);
  EXPECT_TRUE(m.availability_known);
  // the timeline is the builder's, in its order
  EventFilter filter;
  filter.did = 10;
  filter.range = kMonth;
  std::vector<EventStreamRow> rows;
  ASSERT_EQ(0, BuildEventTimelineRows(db_, &events_, filter, kNow, &rows));
  ASSERT_FALSE(rows.empty());
  ASSERT_EQ(rows.size(), m.timeline.size());
  for (size_t i = 0; i < rows.size(); ++i) {
    EXPECT_EQ(rows[i].time, m.timeline[i].time) << i;
    EXPECT_EQ(rows[i].tag, m.timeline[i].kind) << i;
    EXPECT_EQ(rows[i].title, m.timeline[i].text) << i;
    EXPECT_EQ(rows[i].aid, m.timeline[i].incident_id) << i;
  }
  bool incident = false;
  for (const TimelineRow& r : m.timeline) incident = incident || r.incident_id == m.open_alert_id;
  EXPECT_TRUE(incident);
  // the viewer: an empty display name falls back to the user name, as on
  // the sensor page
  EXPECT_EQ("ops", v.display_name);
  EXPECT_EQ("junior", v.tier);
  EXPECT_FALSE(v.may_configure_monitoring);
  EXPECT_FALSE(v.may_edit_devices);
  EXPECT_EQ(kNow, v.now);
  EXPECT_EQ("&amp;tabs=12,10,11", v.tabs_param);
  EXPECT_NE(std::string::npos, v.tabs_bar_html.find("core-sw"));
  // and the page over the loaded records: the open incident, the events
  // and the junior's read-only rail
  std::string html;
  ASSERT_EQ(0, RenderDevicePage(m, v, &html));
  EXPECT_NE(std::string::npos, html.find("data-dd-ack=\"" + std::to_string(m.open_alert_id) + "\""));
  EXPECT_NE(std::string::npos, html.find("<h2>Device events — last 30 days</h2><a class=\"lnk\""));
  EXPECT_NE(std::string::npos, html.find("<li class=\"dd-ev\">"));
  EXPECT_NE(std::string::npos, html.find("href=\"/device?did=10&amp;range=24h&amp;tabs=12,10,11\""));
  EXPECT_NE(std::string::npos, html.find("requires a mid or senior role."));
  EXPECT_EQ(std::string::npos, html.find("data-dd-rename "));

  const struct {
    const char* did;
    int64_t uid;
    const char* tier;
    const char* name;
  } cases[] = {{nullptr, 0, "mid", "operator"}, {"abc", 4, "senior", "Ann"}, {"-10", 99, "mid", "operator"},
               {"999", 4, "mid", "Ann"}};
  for (const auto& c : cases) {
    DevicePageQuery nq;
    nq.did = c.did;
    nq.uid = c.uid;
    nq.tier = c.tier;
    nq.now = kNow;
    DevicePageModel nm;
    DevicePageViewer nv;
    BuildDevicePage(db_, stores_.get(), &events_, nq, &nm, &nv);
    EXPECT_FALSE(nm.found) << (c.did ? c.did : "none");
    EXPECT_TRUE(nm.timeline.empty());
    EXPECT_EQ("24h", nm.range_text);
    EXPECT_EQ(c.name, nv.display_name);
    EXPECT_TRUE(nv.may_configure_monitoring);
    EXPECT_TRUE(nv.may_edit_devices);
  }
}

// The events card asks the store for the device's own events: a quiet
// device beside a busy one still has its own, and a device with more than
// the cap says that only the newest are shown.
TEST_P(DevicePageStatesTest, AQuietDeviceInABusyNetworkHasItsOwnEvents) {
  if (!db_) return;
  auto syslog = [&](int64_t did, const std::string& address, int64_t at, const std::string& text) {
    TelemetryEvent e;
    e.kind = 1;
    e.ts_unix = at;
    e.source_ip = address;
    e.did = did;
    e.severity = 4;
    e.app = "app";
    e.message = text;
    ASSERT_EQ(0, events_.Consume(e));
  };
  syslog(22, "10.0.0.22", kNow - 3 * kD, "the quiet one's line");
  for (int i = 0; i < kTimelineEventCap + 100; ++i) syslog(21, "10.0.0.21", kNow - 3000 + i, "busy " + std::to_string(i));
  ASSERT_EQ(0, events_.Control(kTelemetryControlFlush));
  auto page = [&](const char* did, DevicePageModel* m, std::string* html) {
    DevicePageQuery q;
    q.did = did;
    q.uid = 3;
    q.tier = "mid";
    q.now = kNow;
    DevicePageViewer v;
    BuildDevicePage(db_, stores_.get(), &events_, q, m, &v);
    ASSERT_TRUE(m->found) << did;
    ASSERT_EQ(0, RenderDevicePage(*m, v, html));
  };
  DevicePageModel quiet;
  std::string quietHtml;
  page("22", &quiet, &quietHtml);
  bool found = false;
  for (const TimelineRow& r : quiet.timeline) found = found || r.text == "app: the quiet one's line";
  EXPECT_TRUE(found) << quiet.timeline.size();
  EXPECT_EQ(0, quiet.timeline_received_cap);
  EXPECT_NE(std::string::npos, quietHtml.find("the quiet one")) << "shown on the card";
  EXPECT_EQ(std::string::npos, quietHtml.find("showing the newest"));

  DevicePageModel busy;
  std::string busyHtml;
  page("21", &busy, &busyHtml);
  EXPECT_EQ(kTimelineEventCap, busy.timeline_received_cap);
  EXPECT_EQ("app: busy " + std::to_string(kTimelineEventCap + 99), busy.timeline.at(0).text) << "the newest first";
  EXPECT_NE(std::string::npos, busyHtml.find("(showing the newest " + std::to_string(kTimelineEventCap) +
                                             " received events; older ones are left out here)"))
      << busyHtml.substr(busyHtml.find("Device events"), 3000);
}

INSTANTIATE_TEST_SUITE_P(Databases, DevicePageStatesTest, ::testing::Values(CDBU::kSqlite, CDBU::kMysql),
                         reporttest::DatabaseName);

}  // namespace
