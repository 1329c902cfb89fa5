// The merged events timeline over a real product database (SQLite and
// MariaDB) and event store: an incident raised before the window yields
// only its recovery, a suppressed one only its suppression, notifications,
// discoveries and maintenance windows, the device filter and the search,
// the cap of 2,000 received rows (truncated only when a 2,001st exists),
// and the page with its gap rows and counts.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "pages/events/event_timeline.h"
#include "pages/events/events_page.h"
#include "telemetry/event_store.h"
#include "tests/poll/engine/engine_test_support.h"

namespace {

constexpr int64_t kNow = 1765966500;

class Timeline : public enginetest::DialectTest {
 protected:
  void SetUp() override {
    DialectTest::SetUp();
    if (HasFatalFailure() || IsSkipped()) return;
    ASSERT_EQ(0, store_.Open((Db().Dir() / "events.db").string().c_str()));
  }
  void TearDown() override {
    store_.Close();
    DialectTest::TearDown();
  }
  void Device(int64_t did, const std::string& name, int64_t discovered, const std::string& kind = "device") {
    Db().Run("INSERT INTO nrvn_s_device (did, guid, display_name, primary_address, status, is_monitored, is_custom, "
             "parent_device_id, tree_sequence, node_kind, first_discovered_at, last_seen_at) VALUES (" +
             std::to_string(did) + ", 'g-" + std::to_string(did) + "', '" + name + "', '192.0.2." +
             std::to_string(did) + "', 'monitored', 0, 0, 0, 1, '" + kind + "', " + std::to_string(discovered) + ", 1)");
  }
  void Put(int kind, int64_t ts, const std::string& message, int64_t did = 0) {
    TelemetryEvent e;
    e.kind = kind;
    e.ts_unix = ts;
    e.did = did;
    e.source_ip = "192.0.2.99";
    e.message = message;
    ASSERT_EQ(0, store_.Consume(e));
  }
  std::vector<EventStreamRow> Build(const EventFilter& f, EventTimelineSummary* s = nullptr) {
    std::vector<EventStreamRow> rows;
    EXPECT_EQ(0, BuildEventTimeline(Db().Db(), &store_, f, kNow, &rows, s));
    return rows;
  }
  CEventStore store_;
};

std::string Tags(const std::vector<EventStreamRow>& rows) {
  std::string out;
  for (const auto& r : rows) out += (out.empty() ? "" : " ") + r.tag;
  return out;
}

TEST_P(Timeline, MergesEverySourceNewestFirstWithItsTexts) {
  Device(5, "core", kNow - 250);
  Device(6, "grp", kNow - 90, "group");
  // Raised before the 6 h window, cleared in it: only the recovery.
  Db().Run("INSERT INTO nrvn_s_alert (aid, did, dpid, severity, state, message, raised_at, cleared_at) VALUES (1, 5, 0, "
           "'critical', 'cleared', 'Ping lost', " + std::to_string(kNow - 30000) + ", " + std::to_string(kNow - 600) + ")");
  // Suppressed: the suppression row alone, even when cleared.
  Db().Run("INSERT INTO nrvn_s_alert (aid, did, dpid, severity, state, message, raised_at, cleared_at, suppressed_by) "
           "VALUES (2, 5, 0, 'warning', 'suppressed', '', " + std::to_string(kNow - 500) + ", " +
           std::to_string(kNow - 400) + ", 9)");
  Db().Run("INSERT INTO nrvn_s_alert (aid, did, dpid, severity, state, message, raised_at, triggered_value) VALUES "
           "(3, 5, 77, 'warning', 'open', 'CPU high', " + std::to_string(kNow - 300) + ", '97')");
  Db().Run("INSERT INTO nrvn_s_notification_channel (ncid, ntype, ncname, enabled) VALUES (1, 'email', 'ops', 1)");
  Db().Run("INSERT INTO nrvn_s_notification_log (aid, ncid, sent_at, nstatus, ndetail) VALUES (3, 1, " +
           std::to_string(kNow - 200) + ", 'sent', ''), (404, 1, " + std::to_string(kNow - 150) + ", 'failed', 'x')");
  Db().Run("INSERT INTO nrvn_s_maint_window (mname, did, starts_at, ends_at) VALUES ('patch', 0, " +
           std::to_string(kNow - 50) + ", " + std::to_string(kNow + 5000) + ")");
  Put(1, kNow - 10, "disk full", 5);
  Put(4, kNow - 20, "");
  EventFilter f;
  f.range = 21600;
  EventTimelineSummary s;
  const auto rows = Build(f, &s);
  EXPECT_EQ("SYSLOG STATE MAINT NOTIFY NOTIFY DISCOVERY ALERT SUPPRESS RECOVERED", Tags(rows));
  EXPECT_EQ(1, s.storeState);
  EXPECT_FALSE(s.truncated);
  EXPECT_EQ(2, s.eventCount);
  EXPECT_EQ("core", rows[0].device);
  EXPECT_EQ("received from device — syslog", rows[0].source);
  EXPECT_EQ("STATE event", rows[1].title);
  EXPECT_EQ("192.0.2.99", rows[1].device);
  EXPECT_EQ("Maintenance window “patch” started — alerts suppressed for all devices", rows[2].title);
  EXPECT_EQ("", rows[2].device);
  EXPECT_EQ("Notification failed · ops · x", rows[3].title);
  EXPECT_EQ(0, rows[3].did);
  EXPECT_EQ("Notification delivered · ops", rows[4].title);
  EXPECT_EQ(5, rows[4].did);
  EXPECT_EQ("Discovery added core (192.0.2.5) — un-monitored", rows[5].title);
  EXPECT_EQ(0u, rows[6].title.find("WARNING — CPU high · value 97")) << rows[6].title;
  EXPECT_EQ(4, rows[6].severity);
  EXPECT_EQ("Alerts suppressed — parent device 9 is down; sensors resume when it recovers", rows[7].title);
  EXPECT_EQ("Recovered — Ping lost · down for 8 h 10 m", rows[8].title);
  EXPECT_EQ(1, rows[8].aid);

  EventFilter byDevice = f;
  byDevice.did = 5;
  EXPECT_EQ("SYSLOG NOTIFY DISCOVERY ALERT SUPPRESS RECOVERED", Tags(Build(byDevice)));
  EventFilter search = f;
  search.q = "DISK";
  EXPECT_EQ("SYSLOG", Tags(Build(search)));
  search.q = "notify";
  EXPECT_EQ("NOTIFY NOTIFY", Tags(Build(search)));
}

// An incident of events or of the device keeps its de-duplication key where
// a sensor's incident keeps its reading: the row shows no "value" for it.
TEST_P(Timeline, IncidentsWithoutASensorShowNoValue) {
  Device(5, "core", kNow - 250);
  Db().Run("INSERT INTO nrvn_s_alert (aid, did, dpid, severity, state, message, raised_at, triggered_value) VALUES "
           "(1, 5, 0, 'critical', 'open', 'Device down', " + std::to_string(kNow - 300) +
           ", 'norvane:device.down'), (2, 5, 0, 'warning', 'open', 'dnsmasq: lease', " + std::to_string(kNow - 200) +
           ", 'dnsmasq-acc:f8b423f1'), (3, 5, 12, 'error', 'open', 'error: no answer', " + std::to_string(kNow - 100) +
           ", '0')");
  EventFilter f;
  f.range = 21600;
  const auto rows = Build(f);
  ASSERT_EQ("ALERT ALERT DISCOVERY ALERT", Tags(rows));
  // A failed collection says so, not "error: ...".
  EXPECT_EQ("ERROR — collection failed: no answer · value 0", rows[0].title);
  EXPECT_EQ("WARNING — dnsmasq: lease", rows[1].title);
  EXPECT_EQ("CRITICAL — Device down", rows[3].title);
}

TEST_P(Timeline, TheReceivedRowsAreCappedAndTruncatedOnlyPastTheCap) {
  if (GetParam() != CDBU::kSqlite) GTEST_SKIP() << "the cap is the event store's, the same on every product database";
  for (int i = 0; i < kTimelineEventCap; ++i) Put(1, kNow - 5000 + i, "e");
  EventFilter f;
  EventTimelineSummary s;
  EXPECT_EQ(static_cast<size_t>(kTimelineEventCap), Build(f, &s).size());
  EXPECT_FALSE(s.truncated);
  Put(1, kNow - 6000, "older");
  const auto rows = Build(f, &s);
  EXPECT_EQ(static_cast<size_t>(kTimelineEventCap), rows.size());
  EXPECT_TRUE(s.truncated);
  EXPECT_EQ(kTimelineEventCap, s.eventCount);
  EXPECT_NE("older", rows.back().title);
  std::string html;
  nv_events_page_options_t options;
  options.now = kNow;
  ASSERT_EQ(0, RenderEventsPage(Db().Db(), &store_, "{{SUMMARY}}", f, options, &html));
  EXPECT_NE(std::string::npos, html.find("store rows capped at 2000 (newest first)")) << html;
}

TEST_P(Timeline, ThePageShowsHideCountsAndTheStoreBannerWithoutAStore) {
  Device(5, "core", kNow - 100);
  Db().Run("INSERT INTO nrvn_s_alert (aid, did, dpid, severity, state, message, raised_at, cleared_at) VALUES (1, 5, 0, "
           "'critical', 'cleared', 'Ping lost', " + std::to_string(kNow - 900) + ", " + std::to_string(kNow - 600) + ")");
  EventFilter f;
  f.hide = true;
  std::string html;
  nv_events_page_options_t options;
  options.now = kNow;
  options.keptDays = 30;
  ASSERT_EQ(0, RenderEventsPage(Db().Db(), nullptr, "<p>{{SUMMARY}}</p>{{CONTENT}}", f, options, &html));
  EXPECT_NE(std::string::npos, html.find("<p>1 shown · 3 events in the last 48 h · newest first · event store "
                                         "unavailable — received rows are missing</p>"))
      << html;
  EXPECT_NE(std::string::npos, html.find("this render was not connected to the event store"));
  EXPECT_EQ(std::string::npos, html.find("ev-chip-ALERT\""));
  EXPECT_NE(std::string::npos, html.find("ev-chip-DISCOVERY"));
  EXPECT_NE(std::string::npos, html.find(">Alerts &amp; recoveries 0</a>"));
  EXPECT_NE(std::string::npos, html.find(">Discovery 1</a>"));
  EXPECT_NE(std::string::npos, html.find("Kept for 30 days"));
  options.keptDays = 0;
  ASSERT_EQ(0, RenderEventsPage(Db().Db(), nullptr, "{{CONTENT}}", f, options, &html));
  EXPECT_NE(std::string::npos, html.find("Kept without a time limit; feeds"));
  EXPECT_NE(std::string::npos, html.find("<a class=\"st-mono\" href=\"/device?did=5\">core</a>"));
}

TEST_P(Timeline, AStretchTheServiceDidNotWatchIsAMonitorRowAndMarksTheRecovery) {
  // Running until kNow - 10000, stopped, running again from kNow - 6000.
  Db().Run("INSERT INTO nrvn_s_watch_span (started_at, last_seen_at, tick_s, kind, cycles) VALUES (" +
           std::to_string(kNow - 20000) + ", " + std::to_string(kNow - 10030) + ", 30, 0, 10), (" +
           std::to_string(kNow - 6000) + ", " + std::to_string(kNow - 30) + ", 30, 0, 10)");
  Device(5, "core", kNow - 30000);
  Db().Run("INSERT INTO nrvn_s_alert (aid, did, dpid, severity, state, message, raised_at, cleared_at) VALUES (1, 5, 0, "
           "'critical', 'cleared', '', " + std::to_string(kNow - 12000) + ", " + std::to_string(kNow - 5000) + ")");
  EventFilter f;
  f.range = 86400;
  EventTimelineSummary s;
  const auto rows = Build(f, &s);
  ASSERT_EQ(1u, s.gaps.size());
  EXPECT_EQ(kNow - 10000, s.gaps[0].start);
  EXPECT_EQ(kNow - 6000, s.gaps[0].end);
  EXPECT_FALSE(s.gaps[0].blind);
  EXPECT_EQ(4000, s.unobservedSeconds);
  EXPECT_EQ(kNow - 20000, s.historyStart);
  ASSERT_EQ("RECOVERED ALERT DISCOVERY", Tags(rows));
  EXPECT_EQ("Recovered — condition cleared · down for 1 h 57 m (unobserved for 67 m of that)", rows[0].title);
  std::string html;
  nv_events_page_options_t options;
  options.now = kNow;
  ASSERT_EQ(0, RenderEventsPage(Db().Db(), &store_, "{{SUMMARY}}|{{CONTENT}}", f, options, &html));
  EXPECT_NE(std::string::npos, html.find("<span class=\"ev-chip ev-chip-MONITOR\">MONITOR</span> Norvane was not "
                                         "observing " + ClockMinuteText(kNow - 10000) + "–" +
                                         ClockMinuteText(kNow - 6000) + " (67 m) — stopped or paused"))
      << html;
  EXPECT_NE(std::string::npos, html.find(" · Norvane was not observing for 67 m of this range · run history begins "))
      << html.substr(0, 400);
  // The gap row stands between the recovery and the raise, newest first.
  const size_t recovered = html.find("Recovered — ");
  const size_t gap = html.find("ev-chip-MONITOR");
  const size_t raised = html.find("CRITICAL — condition breached");
  EXPECT_LT(recovered, gap);
  EXPECT_LT(gap, raised);
}

NV_ENGINE_DIALECTS(Timeline);

}  // namespace
