// The stat widget over a real database: staleness by the sensor's interval,
// the definition's default and the poll tick; the status classes; a stored
// value never polled; a missing sensor; the availability coverage line
// without stores.
#include <gtest/gtest.h>

#include <string>

#include "inventory/status/observe_state.h"
#include "pages/dashboards/dashboard_widgets.h"
#include "tests/pages/home_test_db.h"

namespace {

class DashboardStatTest : public hometest::HomeDbTest {
 protected:
  void SetUp() override {
    hometest::HomeDbTest::SetUp();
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

INSTANTIATE_TEST_SUITE_P(Dialects, DashboardStatTest, ::testing::Values(CDBU::kSqlite, CDBU::kMysql),
                         hometest::DialectName);

}  // namespace
