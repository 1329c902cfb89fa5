// The headline of a long window read the way the page reads it (kept by
// its buckets: the chart's, the readings table's, the gaps between its
// readings and the polls next to them, not per reading), and a shown
// instance's readings kept the same way, against the same window read
// whole: the same page, byte for byte, its gap spans, failure marks, point
// texts and readings rows included, with no series' readings held.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <filesystem>
#include <map>
#include <string>
#include <vector>

#include "pages/sensors/page/sensor_chart.h"
#include "pages/sensors/page/sensor_page.h"
#include "pages/sensors/page/sensor_rail.h"
#include "pages/sensors/view/gap_spans.h"
#include "pages/sensors/view/readings_table.h"
#include "pages/sensors/view/sensor_view.h"
#include "storage/tsdb/tsdb_device_store.h"
#include "storage/tsdb/tsdb_store_set.h"
#include "tests/reports/helpers/report_db_fixture.h"

namespace {

constexpr int64_t kNow = 1800000000;
constexpr int64_t kDay = 86400;
constexpr int64_t kDpid = 1000, kDid = 10;
constexpr int64_t kFrom = kNow - 10 * kDay;

class SensorHeadlineFoldTest : public reporttest::ReportDbTest {
 protected:
  void SetUp() override {
    OpenDatabase("sensor_headline_fold");
    if (!db_) return;
    Exec("INSERT INTO nrvn_s_device (did, guid, display_name, status, is_monitored, is_custom, parent_device_id, "
         "node_kind) VALUES (10, 'd-core', 'core-sw', 'up', 1, 0, 0, 'device')");
    Exec("INSERT INTO nrvn_s_collection_method (mid, code, mname, is_builtin, detail_kind, created_at) VALUES "
         "(1, 'snmp', 'SNMP', 1, 'snmp', 1)");
    Exec("INSERT INTO nrvn_s_parameter_def (pid, code, pname, mid, value_type, unit, is_builtin, "
         "default_poll_interval) VALUES (100, 'cpu', 'CPU load', 1, 'float', '%', 1, 300)");
    Exec("INSERT INTO nrvn_s_device_parameter (dpid, did, pid, poll_interval, enabled, created_at, last_polled_at, "
         "last_value, last_status) VALUES (1000, 10, 100, 300, 1, 1, " + std::to_string(kNow - 100) +
         ", '41', 'warning')");
    Exec("INSERT INTO nrvn_s_threshold (dpid, severity, operato, tvalue, is_default, enabled) "
         "VALUES (1000, 'warning', '>', '60', 0, 1)");
    Exec("INSERT INTO nrvn_s_threshold (dpid, severity, operato, tvalue, is_default, enabled) "
         "VALUES (1000, 'critical', '>', '85', 0, 1)");
  }

  // Three instances every 300 s over the window and its lookback, as the
  // service writes them: a waves with spikes, b is missing for stretches,
  // c fails now and then; the whole sensor fails for an hour now and then
  // (its own error marks), collections overrun twice (each delaying the
  // next poll past the tick), a slower sensor makes it skip once, and the store is silent for half a day and for the last
  // two hours.
  void WriteStore(CTsdbStoreSet* stores) {
    CTsdbDeviceStore* store = stores->GetOrOpen(kDid);
    ASSERT_NE(nullptr, store);
    int64_t k = 0;
    for (int64_t t = kFrom - 2 * kDay; t <= kNow - 7200; t += 300, ++k) {
      if (t >= kFrom + 4 * kDay && t < kFrom + 4 * kDay + kDay / 2) continue;
      std::map<std::string, double> row;
      if (k % 700 >= 688) {
        row["?cpu"] = 1;
      } else {
        row["cpu:a"] = 40 + 30 * std::sin(static_cast<double>(k) / 17.0) + (k % 97 == 0 ? 50 : 0);
        if (k % 200 >= 37 && (k % 7 != 3 || k % 200 >= 120)) row["cpu:b"] = static_cast<double>(k % 53);
        if (k % 150 >= 126 || k % 331 == 5)
          row["?cpu:c"] = 1;
        else
          row["cpu:c"] = 20 + static_cast<double>((k * 37) % 61);
      }
      if (k == 900 || k == 2300) {
        row["!cpu"] = 900;
        row["!cpu@iv"] = 300;
        t += 100;  // the next poll waited for the long collection
      }
      if (k == 1500) {
        row["~cpu"] = 1;
        row["~cpu@dp"] = 7;
        t += 600;
      }
      store->Write(t, row);
    }
    stores->FlushAll();
  }

  // The page as the sensor route makes it, at readings page `page`, with
  // the reading asked for at `at`.
  std::string Page(SensorView* v, int64_t page, int64_t at) {
    v->page = page;
    v->at = at;
    ReadingsPage readingsPage;
    SensorPageOptionsInit(&readingsPage);
    PlotSeries plot;
    PickPlotSeries(*v, &plot);
    std::vector<ReadingBucket> buckets;
    std::vector<ReadingRow> rows;
    PrepareReadingsTable(*v, plot, kNow, &buckets, &rows, &readingsPage);
    v->page = readingsPage.page;
    v->pages = readingsPage.pages;
    v->rows_total = readingsPage.rows_total;
    v->row_first = readingsPage.row_first;
    v->row_last = readingsPage.row_last;
    v->at_found_at = readingsPage.at_found_at;
    SensorPageReadings readings;
    readings.plot = &plot;
    readings.buckets = &buckets;
    readings.rows = &rows;
    readings.page = &readingsPage;
    std::string html;
    SensorPage("admin", *v, "", &html, "", kNow, readings);
    return html;
  }
};

TEST_P(SensorHeadlineFoldTest, FoldedHeadlineGivesThePageOfTheWholeRead) {
  if (!db_) return;
  const std::filesystem::path folder = dbtest::TempDir("sensor_headline_fold");
  {
    CTsdbStoreSet stores(folder.string());
    WriteStore(&stores);
    struct Case {
      const char* unit;
      const char* res;
      int64_t from, to;  // 0: the range word's window ending now
      const char* range;
      int64_t page, at;
      const char* inst;  // the instance shown, "" the headline
    };
    const Case cases[] = {
        {"%", "1d", kFrom, kNow, "24h", 1, 0, ""},
        {"%", "1h", kFrom, kNow, "24h", 2, kFrom + 4 * kDay + 3600, ""},
        {"status", "1h", kFrom, kNow, "24h", 1, kFrom + 6 * kDay, ""},
        {"bytes", "1d", kFrom, kNow, "24h", 1, 0, ""},
        {"%", "", 0, 0, "7d", 1, 0, ""},
        {"status", "1d", 0, 0, "30d", 1, kNow - 3 * kDay, ""},
        {"%", "1h", kFrom + kDay / 3, kFrom + 5 * kDay, "24h", 3, 0, ""},
        {"%", "1h", kFrom, kNow, "24h", 2, kFrom + 5 * kDay, "c"},
        {"status", "1d", 0, 0, "30d", 1, 0, "b"},
        {"bytes", "1h", kFrom, kNow, "24h", 1, 0, "nosuch"},
    };
    std::map<std::string, bool> seen;
    for (const Case& c : cases) {
      Exec(std::string("UPDATE nrvn_s_parameter_def SET unit='") + c.unit + "' WHERE pid=100");
      SCOPED_TRACE(std::string("unit ") + c.unit + ", res \"" + c.res + "\", range " + c.range + ", from " +
                   std::to_string(c.from) + ", page " + std::to_string(c.page) + ", instance \"" + c.inst + "\"");
      SensorView whole, folded;
      ASSERT_EQ(0, LoadSensorView(&stores, db_, kNow, kDpid, c.range, c.res, &whole, c.from, c.to, 0));
      folded.fold_instance_lines = true;
      folded.keep_instance = c.inst;
      ASSERT_EQ(0, LoadSensorView(&stores, db_, kNow, kDpid, c.range, c.res, &folded, c.from, c.to, 0));
      SelectSensorInstance(&whole, c.inst);
      SelectSensorInstance(&folded, c.inst);
      EXPECT_FALSE(whole.headline_folded);
      ASSERT_TRUE(folded.headline_folded);
      ASSERT_GT(whole.times.size(), 1000u);
      // the headline's readings are not held, nor every poll
      EXPECT_TRUE(folded.times.empty());
      EXPECT_TRUE(folded.values.empty());
      EXPECT_TRUE(folded.severity.empty());
      EXPECT_TRUE(folded.chosen_instance.empty());
      EXPECT_EQ(static_cast<int64_t>(whole.times.size()), folded.headline.count);
      EXPECT_LT(folded.polled_times.size() * 3, whole.polled_times.size());
      EXPECT_FALSE(folded.headline.gap_starts.empty());
      // nor the shown instance's
      for (const std::vector<double>& values : folded.instance_values) EXPECT_TRUE(values.empty());
      if (folded.selected_index >= 0) {
        EXPECT_GT(folded.kept_line.count, 1000);
        EXPECT_EQ(static_cast<size_t>(folded.kept_line.count),
                  static_cast<size_t>(std::count_if(whole.instance_values[static_cast<size_t>(whole.selected_index)].begin(),
                                                    whole.instance_values[static_cast<size_t>(whole.selected_index)].end(),
                                                    [](double v) { return !std::isnan(v); })));
      }
      EXPECT_EQ(whole.error_times, folded.error_times);
      const std::string want = Page(&whole, c.page, c.at);
      const std::string got = Page(&folded, c.page, c.at);
      EXPECT_NE(std::string::npos, want.find("data-sd-ifail")) << "c's failures are marked";
      EXPECT_NE(std::string::npos, want.find("No response ")) << "the sensor's own failures are spans";
      const size_t differ = std::mismatch(want.begin(), want.end(), got.begin(), got.end()).first - want.begin();
      for (const char* text : {"Waited for ", "data-sd-notice", "the headline line breaks",
                               "no samples \xE2\x80\x94", "no reading ("})
        if (want.find(text) != std::string::npos) seen[text] = true;
      EXPECT_TRUE(want == got) << "pages differ from character " << differ << ": \"" << want.substr(differ, 160)
                               << "\" against \"" << got.substr(std::min(differ, got.size()), 160) << "\"";
    }
    // between them the pages have every kind of span, break and empty row
    for (const char* text : {"Waited for ", "data-sd-notice", "the headline line breaks",
                             "no samples \xE2\x80\x94", "no reading ("})
      EXPECT_TRUE(seen[text]) << text;
  }
  std::error_code ec;
  std::filesystem::remove_all(folder, ec);
}

// The headline stays per reading where the page needs its readings: the
// raw table, and a window the chart draws from readings.
TEST_P(SensorHeadlineFoldTest, RawTablesInstancesAndShortWindowsKeepTheReadings) {
  if (!db_) return;
  const std::filesystem::path folder = dbtest::TempDir("sensor_headline_fold_kept");
  {
    CTsdbStoreSet stores(folder.string());
    WriteStore(&stores);
    const struct {
      const char* res;
      const char* keep;
      int64_t from;
    } cases[] = {{"raw", "", kFrom}, {"raw", "a", kFrom}, {"5m", "", kNow - kDay}};
    for (const auto& c : cases) {
      SCOPED_TRACE(std::string("res ") + c.res + ", kept \"" + c.keep + "\"");
      SensorView view;
      view.fold_instance_lines = true;
      view.keep_instance = c.keep;
      ASSERT_EQ(0, LoadSensorView(&stores, db_, kNow, kDpid, "24h", c.res, &view, c.from, kNow, 0));
      EXPECT_FALSE(view.headline_folded);
      EXPECT_GT(view.times.size(), 100u);
      EXPECT_EQ(view.times.size(), view.severity.size());
    }
  }
  std::error_code ec;
  std::filesystem::remove_all(folder, ec);
}

INSTANTIATE_TEST_SUITE_P(Databases, SensorHeadlineFoldTest, ::testing::Values(CDBU::kSqlite),
                         reporttest::DatabaseName);

}  // namespace
