// The stat widget over a real database: staleness by the sensor's interval,
// the definition's default and the poll tick; the status classes; a stored
// value never polled; a missing sensor; the availability coverage line
// without stores, and with a run history and a real store: the share of the
// window since the device's first data, or "fully measured".
#include <gtest/gtest.h>

#include <filesystem>
#include <memory>
#include <string>

#include "inventory/status/observe_state.h"
#include "pages/dashboards/dashboard_widgets.h"
#include "storage/tsdb/tsdb_device_store.h"
#include "storage/tsdb/tsdb_store_set.h"
#include "tests/pages/home_test_db.h"

namespace {

class DashboardStatTest : public hometest::HomeDbTest {
 protected:
  void SetUp() override {
    hometest::HomeDbTest::SetUp();
    if (HasFatalFailure() || IsSkipped()) return;
    Exec("INSERT INTO nrvn_s_parameter_def (code, pname, mid, value_type, is_builtin, default_poll_interval, unit) "
         "VALUES ('temp', 'Temp <in>', 0, 'float', 1, 0, 'C')");
    Exec("INSERT INTO nrvn_s_parameter_def (code, pname, mid, value_type, is_builtin, default_poll_interval, "
         "collection_config) VALUES ('avail', 'Availability', 0, 'float', 1, 60, 'mode=availability;window=86400')");
    did_ = AddDevice("Core & \"edge\"");
  }
  std::string Stat(const std::string& code, int tick = 30, const std::string& title = "") {
    nv_dash_widget_t w;
    w.type = "stat";
    w.did = did_;
    w.code = code;
    w.title = title;
    ObserveState state;
    state.observing = 1;
    state.tick = tick;
    return RenderStatWidget(db(), nullptr, nullptr, w, state, kNow);
  }
  int64_t did_ = 0;
};

TEST_P(DashboardStatTest, StaleAfterThreeIntervalsOfTheSensorTheDefaultOrTheTick) {
  struct Case {
    int age, interval, tick;
    const char* code;
    bool stale;
  } cases[] = {
      {100, 30, 30, "temp", true}, {90, 30, 30, "temp", false},  {180, 0, 60, "temp", false},
      {181, 0, 60, "temp", true},  {170, 0, 30, "cpu", false},   {181, 0, 30, "cpu", true},
  };
  for (const Case& c : cases) {
    Exec("DELETE FROM nrvn_s_device_parameter");
    AddSensor(did_, "ok", kNow - c.age, c.interval, c.code, "21.5");
    const std::string html = Stat(c.code, c.tick);
    EXPECT_EQ(c.stale, html.find("dashw-stale") != std::string::npos) << c.age << " " << c.code << html;
    EXPECT_EQ(c.stale, html.find("not re-read for") != std::string::npos) << html;
    EXPECT_NE(std::string::npos, html.find(c.stale ? "dashw-stat dashw-na" : "dashw-stat dashw-ok")) << html;
  }
}

TEST_P(DashboardStatTest, StatusClassesTitleAndValue) {
  struct Case {
    const char* status;
    const char* value;
    const char* cls;
  } cases[] = {{"warning", "3", "warn"}, {"error", "3", "crit"}, {"critical", "3", "crit"},
               {"ok", "3", "ok"},        {"ok", "", "na"},       {"weird", "3", "ok"}};
  for (const Case& c : cases) {
    Exec("DELETE FROM nrvn_s_device_parameter");
    AddSensor(did_, c.status, kNow - 5, 30, "temp", c.value);
    const std::string html = Stat("temp");
    EXPECT_EQ(0u, html.find(std::string("<div class=\"dashw-stat dashw-") + c.cls + "\">")) << c.status << html;
  }
  Exec("DELETE FROM nrvn_s_device_parameter");
  AddSensor(did_, "ok", kNow - 5, 30, "temp", "21.5");
  EXPECT_EQ(
      "<div class=\"dashw-stat dashw-ok\"><div class=\"dashw-title\">Core &amp; &quot;edge&quot; \xC2\xB7 Temp "
      "&lt;in&gt;</div><div class=\"dashw-value\">21.5 \xC2\xB0" "C</div></div>",
      Stat("temp"));
  EXPECT_NE(std::string::npos, Stat("temp", 30, "<b>{{USER}}</b>").find("&lt;b&gt;{{USER}}&lt;/b&gt;"));
}

TEST_P(DashboardStatTest, StoredOnlyMissingAndCoverageWithoutStores) {
  AddSensor(did_, "ok", 0, 30, "temp", "4");
  std::string html = Stat("temp");
  EXPECT_NE(std::string::npos, html.find("dashw-stat dashw-na"));
  EXPECT_NE(std::string::npos, html.find("stored value \xC2\xB7 no poll recorded"));

  html = Stat("nosuch");
  EXPECT_EQ(
      "<div class=\"dashw-stat dashw-na\"><div class=\"dashw-title\">Sensor</div><div "
      "class=\"dashw-value\">&mdash;</div><div class=\"dashw-note\">sensor not found</div></div>",
      html);

  AddSensor(did_, "ok", kNow - 5, 60, "avail", "100");
  html = Stat("avail");
  EXPECT_NE(std::string::npos,
            html.find("<div class=\"dashw-sub dashw-asof\"><span aria-hidden=\"true\" class=\"nv-hatch\"></span>"
                      "measured share not available in this render</div>"))
      << html;
}

TEST_P(DashboardStatTest, CoverageCountsTheWindowSinceTheDevicesFirstData) {
  const std::filesystem::path dir = dbtest::TempDir("dash-stat-tsdb");
  AddSensor(did_, "ok", kNow - 5, 60, "avail", "100");
  struct Case {
    int64_t now;  // apart by more than the coverage cache's lifetime
    int64_t firstDataAgo;
    const char* line;
  };
  const Case cases[] = {
      {kNow, 5 * 3600, "of 5 h measured of the last 24 h"},
      {kNow + 1000, 23 * 3600 + 55 * 60, "over the last 24 h, fully measured"},
      {kNow + 2000, 23 * 3600 + 50 * 60, "of 23 h 50 m measured of the last 24 h"},
  };
  for (const Case& c : cases) {
    // One run history covering two days, so only the device's own first
    // sample limits what was measured.
    Exec("DELETE FROM nrvn_s_watch_span");
    Exec("INSERT INTO nrvn_s_watch_span (started_at, last_seen_at, tick_s, kind, cycles) VALUES (" +
         std::to_string(c.now - 2 * 86400) + ", " + std::to_string(c.now) + ", 30, 0, 5760)");
    const std::filesystem::path folder = dir / std::to_string(c.now);
    auto stores = std::make_unique<CTsdbStoreSet>(folder.string());
    stores->GetOrOpen(static_cast<uint32_t>(did_))->Write(c.now - c.firstDataAgo, {{"avail", 100.0}});
    stores->FlushEveryStore();
    nv_dash_widget_t w;
    w.type = "stat";
    w.did = did_;
    w.code = "avail";
    ObserveState state;
    state.observing = 1;
    state.tick = 30;
    const std::string html = RenderStatWidget(db(), stores.get(), nullptr, w, state, c.now);
    EXPECT_NE(std::string::npos, html.find(c.line)) << c.line << "\n" << html;
  }
  std::error_code ec;
  std::filesystem::remove_all(dir, ec);
}

// Two sensors of one definition on the device: a widget of a sensor id
// shows that sensor; one of the device and the code (as stored before
// widgets named sensors) the sensor made first, whose series keeps the
// code; a sensor id of no sensor is not found.
TEST_P(DashboardStatTest, AWidgetOfASensorIdShowsThatSensor) {
  const int64_t first = AddSensor(did_, "ok", kNow - 10, 30, "temp", "21.5");
  const int64_t second = AddSensor(did_, "warning", kNow - 10, 30, "temp", "38");
  ASSERT_LT(first, second);
  const auto stat = [&](int64_t dpid, const std::string& code) {
    nv_dash_widget_t w;
    w.type = "stat";
    w.dpid = dpid;
    w.did = dpid > 0 ? 0 : did_;
    w.code = code;
    ObserveState state;
    state.observing = 1;
    state.tick = 30;
    return RenderStatWidget(db(), nullptr, nullptr, w, state, kNow);
  };
  EXPECT_NE(std::string::npos, stat(second, "").find("dashw-stat dashw-warn")) << stat(second, "");
  EXPECT_NE(std::string::npos, stat(second, "").find(">38 \xC2\xB0" "C<")) << stat(second, "");
  EXPECT_NE(std::string::npos, stat(first, "").find(">21.5 \xC2\xB0" "C<")) << stat(first, "");
  EXPECT_NE(std::string::npos, stat(0, "temp").find(">21.5 \xC2\xB0" "C<")) << stat(0, "temp");
  EXPECT_NE(std::string::npos, stat(second + 100, "").find("sensor not found")) << stat(second + 100, "");
}

INSTANTIATE_TEST_SUITE_P(Dialects, DashboardStatTest, ::testing::Values(CDBU::kSqlite, CDBU::kMysql),
                         hometest::DialectName);

}  // namespace
