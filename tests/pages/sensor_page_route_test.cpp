// "/sensor" over a real server, the product database (SQLite and MariaDB)
// and a written time-series store folder: the page of a sensor with three
// instances and levels, a missing sensor, the user's name and the tabs.
#include <gtest/gtest.h>

#include <filesystem>
#include <map>
#include <memory>
#include <string>

#include "pages/device/sensor_csv.h"
#include "storage/tsdb/tsdb_device_store.h"
#include "storage/tsdb/tsdb_store_set.h"
#include "tests/pages/device_console_fixture.h"

namespace {

using pagestest::DeviceConsole;

constexpr int64_t kNow = 1800000000;
int64_t FixedNow() { return kNow; }

class SensorPageRoute : public DeviceConsole {
 protected:
  void SetUp() override {
    DeviceConsole::SetUp();
    if (HasFatalFailure() || IsSkipped()) return;
    device_.SetClock(FixedNow);
    std::filesystem::create_directories(Db().Dir() / "page-tsdb");
    stores_ = std::make_unique<CTsdbStoreSet>((Db().Dir() / "page-tsdb").string());
    device_.SetTsdbStores(stores_.get());
    Db().Run("UPDATE nrvn_s_user SET display_name='Ann <ops>' WHERE username='mid-user'");
    did_ = Db().AddDevice("core & edge", "10.0.0.1");
    const int64_t pid = Db().AddType("snmp", "cpuload", "CPU <load>");
    Db().Run("UPDATE nrvn_s_parameter_def SET unit='%' WHERE pid=" + std::to_string(pid));
    dpid_ = Db().AddSensor(did_, pid, 60);
    Db().Run("UPDATE nrvn_s_device_parameter SET last_polled_at=" + std::to_string(kNow - 30) +
             ", last_value='42', last_status='warning' WHERE dpid=" + std::to_string(dpid_));
    Db().Run("INSERT INTO nrvn_s_threshold (dpid, severity, operato, tvalue, duration_seconds, is_default, enabled) "
             "VALUES (" + std::to_string(dpid_) + ", 'warning', '>', '80', 0, 0, 1)");
    Db().Run("INSERT INTO nrvn_s_threshold (dpid, severity, operato, tvalue, duration_seconds, is_default, enabled) "
             "VALUES (" + std::to_string(dpid_) + ", 'critical', '>', '150', 0, 0, 1)");
    CTsdbDeviceStore* store = stores_->GetOrOpen(did_);
    ASSERT_NE(nullptr, store);
    for (int64_t t = kNow - 86400 + 60; t <= kNow - 60; t += 60) {
      std::map<std::string, double> row;
      const bool hole = t >= kNow - 7200 && t < kNow - 6600;  // ten minutes without an answer
      if (hole) {
        row["?cpuload"] = 1;
      } else {
        row["cpuload:a b"] = 10;
        row["cpuload:c&d"] = 40;
        row["cpuload:e"] = 100;
      }
      store->Write(t, row);
    }
    stores_->FlushAll();
    mid_ = SignIn("mid");
  }
  void TearDown() override {
    device_.SetTsdbStores(nullptr);
    stores_.reset();  // before the test folder goes
    DeviceConsole::TearDown();
  }
  std::string Page(const std::string& query) {
    nv_http_reply_t r = Get("/sensor?" + query, mid_);
    EXPECT_EQ(200, r.status) << r.body.substr(0, 300);
    return r.body;
  }
  std::unique_ptr<CTsdbStoreSet> stores_;
  int64_t did_ = 0, dpid_ = 0;
  std::string mid_;
};

TEST_P(SensorPageRoute, ServesTheSensorWithItsChartStatsAndReadings) {
  const std::string d = std::to_string(dpid_), dv = std::to_string(did_);
  const std::string html = Page("dpid=" + d + "&tabs=" + dv);
  EXPECT_NE(std::string::npos, html.find("<title>CPU &lt;load&gt; — core &amp; edge — Norvane</title>")) << html;
  EXPECT_NE(std::string::npos, html.find("<div class=\"nv-user\">Ann &lt;ops&gt;</div>"));
  EXPECT_NE(std::string::npos, html.find("<h1>CPU &lt;load&gt;</h1>"));
  EXPECT_NE(std::string::npos, html.find(">WARN</span>"));
  EXPECT_NE(std::string::npos, html.find("last value 42"));
  EXPECT_NE(std::string::npos, html.find("href=\"/api/sensor.csv?dpid=" + d + "&amp;range=24h\">Export CSV</a>"));
  EXPECT_NE(std::string::npos, html.find("<b>Maximum</b><i class=\"red\">"));
  EXPECT_NE(std::string::npos, html.find("<b>Thresholds</b><i>80 % <small>/</small> 150 %</i>")) << html;
  EXPECT_NE(std::string::npos, html.find("<a aria-current=\"true\" aria-label=\"Show 24 h of history (showing now)\""));
  EXPECT_NE(std::string::npos, html.find("href=\"/devices?tabs=" + dv + "\">Devices</a>"));
  EXPECT_NE(std::string::npos, html.find("<svg id=\"sd-hist-img\""));
  EXPECT_NE(std::string::npos, html.find("<polyline points=\""));
  EXPECT_NE(std::string::npos, html.find("data-sd-level=\"critical\""));
  EXPECT_NE(std::string::npos, html.find("<h2 id=\"sd-readings-h\">Readings</h2>"));
  EXPECT_NE(std::string::npos, html.find("class=\"sd-table\"")) << html.substr(html.find("id=\"sd-readings\""));
  EXPECT_NE(std::string::npos, html.find("<style>:root{"));  // the style sheet is inlined
  EXPECT_NE(std::string::npos, html.find("nv.textsize"));    // and the text-size script
  EXPECT_EQ(std::string::npos, html.find("not built"));
}

TEST_P(SensorPageRoute, AnInstanceNameIsEncodedThenEscapedInEveryLinkBack) {
  const std::string html = Page("dpid=" + std::to_string(dpid_) + "&inst=c%26d&range=7d");
  EXPECT_NE(std::string::npos, html.find("&amp;inst=c%26d&amp;range=7d&amp;tabs=")) << html.substr(html.find("<main"));
  EXPECT_EQ(std::string::npos, html.find("inst=c&d"));
  EXPECT_NE(std::string::npos, html.find("<a aria-current=\"true\" aria-label=\"Show 7 d of history (showing now)\""));
}

TEST_P(SensorPageRoute, ACustomWindowMakesNoRangeCurrentAndKeepsItOnTheExport) {
  const std::string from = std::to_string(kNow - 7200), to = std::to_string(kNow - 3600);
  const std::string html = Page("dpid=" + std::to_string(dpid_) + "&from=" + from + "&to=" + to);
  EXPECT_EQ(std::string::npos, html.find("aria-current=\"true\" aria-label=\"Show"));
  EXPECT_NE(std::string::npos, html.find("&amp;from=" + from + "&amp;to=" + to + "\">Export CSV</a>")) << html;
}

TEST_P(SensorPageRoute, AMissingSensorIsShownByThePageWithALinkBack) {
  const std::string html = Page("dpid=999999&did=" + std::to_string(did_));
  EXPECT_NE(std::string::npos, html.find("<p>Sensor not found. <a href=\"/devices?tabs="));
  EXPECT_EQ(std::string::npos, html.find("<div class=\"sd-stats\">"));
}

TEST_P(SensorPageRoute, WithoutASessionThePageIsNotServed) {
  nv_http_reply_t r = Get("/sensor?dpid=" + std::to_string(dpid_));
  EXPECT_NE(200, r.status);
  EXPECT_EQ(std::string::npos, r.body.find("CPU &lt;load&gt;"));
}

TEST_P(SensorPageRoute, TheCsvHoldsEveryReadingExactlyWithQuotedGuardedInstanceColumns) {
  Db().Run("UPDATE nrvn_s_device SET display_name='Core Router #1' WHERE did=" + std::to_string(did_));
  CTsdbDeviceStore* store = stores_->GetOrOpen(did_);
  ASSERT_NE(nullptr, store);
  store->Write(kNow - 30, {{"cpuload:a b", 1234567}, {"cpuload:c&d", 0.1}, {"cpuload:-x\"y", -2.5}});
  stores_->FlushAll();
  nv_http_reply_t r = Get("/api/sensor.csv?dpid=" + std::to_string(dpid_) + "&from=" + std::to_string(kNow - 200) +
                          "&to=" + std::to_string(kNow), mid_);
  ASSERT_EQ(200, r.status) << r.body;
  EXPECT_EQ("text/csv", r.HeaderValue("Content-Type").substr(0, 8));
  EXPECT_EQ("attachment; filename=\"core-router-1-cpu-load.csv\"", r.HeaderValue("Content-Disposition"));
  EXPECT_EQ(0u, r.body.find("ts,value,\"'-x\"\"y\",\"a b\",\"c&d\",\"e\"\r\n")) << r.body;
  EXPECT_NE(std::string::npos, r.body.find("\r\n" + std::to_string(kNow - 30) + ",")) << r.body;
  EXPECT_NE(std::string::npos, r.body.find(",-2.5,1234567,0.1,\r\n")) << r.body;
  EXPECT_EQ(std::string::npos, r.body.find("e+06"));
}

TEST_P(SensorPageRoute, TheCsvOfAnUnknownSensorIsItsHeaderAlone) {
  nv_http_reply_t r = Get("/api/sensor.csv?dpid=777777", mid_);
  ASSERT_EQ(200, r.status);
  EXPECT_EQ("ts,value\r\n", r.body);
  EXPECT_EQ("attachment; filename=\"sensor-777777.csv\"", r.HeaderValue("Content-Disposition"));
}

TEST(SensorCsvNames, SlugsKeepAsciiLettersAndDigits) {
  const struct {
    const char *in, *out;
  } cases[] = {{"Core Router #1", "core-router-1"}, {"CPU Load", "cpu-load"}, {"--A--b--", "a-b"},
               {"\xc3\xa9t\xc3\xa9", "t"}, {"###", ""}, {"", ""}};
  for (const auto& c : cases) EXPECT_EQ(c.out, FileNameSlug(c.in)) << c.in;
}

NV_ENGINE_DIALECTS(SensorPageRoute);

}  // namespace
