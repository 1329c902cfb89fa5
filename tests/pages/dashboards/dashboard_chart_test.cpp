// The chart widget over a real time-series store and database: segments
// split at a hole, the sensor's own spacing never read as gaps, a constant
// series, an isolated sample, one sample, none, and a window of hours near
// the 32-bit limit.
#include <gtest/gtest.h>

#include <map>
#include <memory>
#include <string>

#include "inventory/status/observe_state.h"
#include "pages/dashboards/dashboard_widgets.h"
#include "storage/tsdb/tsdb_device_store.h"
#include "storage/tsdb/tsdb_store_set.h"
#include "tests/pages/home_test_db.h"

namespace {

int Count(const std::string& text, const std::string& what) {
  int n = 0;
  for (size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 1)) ++n;
  return n;
}

class DashboardChartTest : public hometest::HomeDbTest {
 protected:
  void SetUp() override {
    hometest::HomeDbTest::SetUp();
    if (HasFatalFailure() || IsSkipped()) return;
    dir_ = dbtest::TempDir("dash-tsdb");
    set_ = std::make_unique<CTsdbStoreSet>((dir_ / "tsdb").string());
    did_ = AddDevice("edge");
    AddSensor(did_, "ok", kNow - 10, 60, "cpu", "1");
  }
  void TearDown() override {
    set_.reset();
    std::error_code ec;
    std::filesystem::remove_all(dir_, ec);
    hometest::HomeDbTest::TearDown();
  }
  void Put(int64_t t, double v) { set_->GetOrOpen(static_cast<uint32_t>(did_))->Write(t, {{"cpu", v}}); }
  std::string Chart(int hours = 1) {
    nv_dash_widget_t w;
    w.type = "chart";
    w.did = did_;
    w.code = "cpu";
    w.hours = hours;
    ObserveState state;
    state.observing = 1;
    return RenderChartWidget(db(), set_.get(), w, state, kNow);
  }
  std::filesystem::path dir_;
  std::unique_ptr<CTsdbStoreSet> set_;
  int64_t did_ = 0;
};

TEST_P(DashboardChartTest, TenMinuteHoleSplitsTheLineInTwoAndIsHatched) {
  const int64_t since = kNow - 3600;
  for (int k = 0; k <= 60; ++k)
    if (k < 20 || k > 29) Put(since + 60 * k, k % 7);
  const std::string html = Chart();
  EXPECT_EQ(2, Count(html, "<polyline")) << html;
  EXPECT_EQ(1, Count(html, "<rect class=\"dashw-gap\"")) << html;
  EXPECT_NE(std::string::npos, html.find("1 unmeasured span ("));
  EXPECT_NE(std::string::npos, html.find("51 samples"));
  EXPECT_NE(std::string::npos, html.find("unmeasured (hatched)</span>"));
}

TEST_P(DashboardChartTest, FiveMinuteSpacingOnAMinuteSensorHasNoGaps) {
  const int64_t since = kNow - 3600;
  for (int k = 0; k <= 12; ++k) Put(since + 300 * k, k);
  const std::string html = Chart();
  EXPECT_EQ(1, Count(html, "<polyline")) << html;
  EXPECT_EQ(0, Count(html, "<rect class=\"dashw-gap\"")) << html;
  EXPECT_NE(std::string::npos, html.find("min 0 &middot; max 12 &middot; 13 samples</div>")) << html;
}

TEST_P(DashboardChartTest, ConstantSeriesSitsMidHeightAndAnIsolatedSampleIsADot) {
  const int64_t since = kNow - 3600;
  for (int k = 0; k <= 10; ++k) Put(since + 60 * k, 5);
  Put(since + 60 * 30, 5);
  for (int k = 50; k <= 60; ++k) Put(since + 60 * k, 5);
  const std::string html = Chart();
  EXPECT_EQ(2, Count(html, "<polyline")) << html;
  EXPECT_EQ(1, Count(html, "<circle cx=\"150.0\" cy=\"30.0\" r=\"1.6\"")) << html;
  EXPECT_EQ(2, Count(html, "<rect class=\"dashw-gap\""));
  EXPECT_NE(std::string::npos, html.find("4.0,30.0 "));
  EXPECT_NE(std::string::npos, html.find("2 unmeasured spans ("));
}

TEST_P(DashboardChartTest, OneSampleNoneAndAHugeWindow) {
  EXPECT_NE(std::string::npos, Chart().find("<div class=\"dashw-note\">no samples yet</div>"));
  Put(kNow - 600, 3);
  std::string html = Chart();
  EXPECT_NE(std::string::npos, html.find("1 sample in the last 1h \xE2\x80\x94 too few to chart")) << html;
  html = Chart(2147483647);
  EXPECT_NE(std::string::npos, html.find("last 2147483647h")) << html;
  EXPECT_NE(std::string::npos, html.find("1 sample in the last 2147483647h")) << html;
}

// A second sensor of the definition on the device keeps its history under
// the key of its own series: a widget of its sensor id draws that, one of
// the first sensor's id or of the device and the code (as widgets were
// stored before they named sensors) the code's series.
TEST_P(DashboardChartTest, AWidgetOfASensorIdDrawsThatSensorsSeries) {
  const int64_t second = AddSensor(did_, "ok", kNow - 10, 60, "cpu", "1");
  int64_t first = 0;
  ASSERT_EQ(1, CDBU::SelectFirstInt64(db(), "SELECT MIN(dpid) FROM nrvn_s_device_parameter WHERE did=" +
                                                std::to_string(did_), &first));
  ASSERT_LT(first, second);
  for (int k = 0; k <= 10; ++k)
    set_->GetOrOpen(static_cast<uint32_t>(did_))
        ->Write(kNow - 600 + 60 * k, {{"cpu", static_cast<double>(k)}, {"cpu@s" + std::to_string(second), 50.0 + k}});
  const auto chart = [&](int64_t dpid, int64_t did, const std::string& code) {
    nv_dash_widget_t w;
    w.type = "chart";
    w.dpid = dpid;
    w.did = did;
    w.code = code;
    w.hours = 1;
    ObserveState state;
    state.observing = 1;
    return RenderChartWidget(db(), set_.get(), w, state, kNow);
  };
  struct Case {
    const char* what;
    int64_t dpid, did;
    const char* code;
    const char* shown;
  } cases[] = {
      {"the second sensor's id", second, 0, "", "min 50 &middot; max 60 &middot; 11 samples"},
      {"the second sensor's id, with another device and code", second, did_ + 1, "mem",
       "min 50 &middot; max 60 &middot; 11 samples"},
      {"the first sensor's id", first, 0, "", "min 0 &middot; max 10 &middot; 11 samples"},
      {"the device and the code", 0, did_, "cpu", "min 0 &middot; max 10 &middot; 11 samples"},
      {"a sensor id of no sensor", second + 100, did_, "cpu", "<div class=\"dashw-note\">sensor not found</div>"},
  };
  for (const Case& c : cases) {
    const std::string html = chart(c.dpid, c.did, c.code);
    EXPECT_NE(std::string::npos, html.find(c.shown)) << c.what << ": " << html;
  }
  EXPECT_NE(std::string::npos, chart(second, 0, "").find("<div class=\"dashw-title\">cpu ")) << "titled by its code";
}

INSTANTIATE_TEST_SUITE_P(Dialects, DashboardChartTest, ::testing::Values(CDBU::kSqlite), hometest::DialectName);

}  // namespace
