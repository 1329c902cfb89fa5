// The instance lines of a long window read the way the page reads them
// (folded into the chart's buckets a reading at a time, the numbers not
// kept) against the same window read whole: the same points, the lowest and
// the highest of each bucket of the whole read, and the same drawn chart
// with its breaks and failure marks.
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
#include "pages/sensors/view/chart_fold.h"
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

class SensorChartFoldTest : public reporttest::ReportDbTest {
 protected:
  void SetUp() override {
    OpenDatabase("sensor_chart_fold");
    if (!db_) return;
    Exec("INSERT INTO nrvn_s_device (did, guid, display_name, status, is_monitored, is_custom, parent_device_id, "
         "node_kind) VALUES (10, 'd-core', 'core-sw', 'up', 1, 0, 0, 'device')");
    Exec("INSERT INTO nrvn_s_collection_method (mid, code, mname, is_builtin, detail_kind, created_at) VALUES "
         "(1, 'snmp', 'SNMP', 1, 'snmp', 1)");
    Exec("INSERT INTO nrvn_s_parameter_def (pid, code, pname, mid, value_type, unit, is_builtin, "
         "default_poll_interval) VALUES (100, 'cpu', 'CPU load', 1, 'float', '%', 1, 300)");
    Exec("INSERT INTO nrvn_s_device_parameter (dpid, did, pid, poll_interval, enabled, created_at) VALUES (1000, 10, "
         "100, 300, 1, 1)");
    Exec("INSERT INTO nrvn_s_threshold (dpid, severity, operato, tvalue, is_default, enabled) "
         "VALUES (1000, 'warning', '>', '80', 0, 1)");
  }

  // Three instances every 300 s over the window and its lookback: a waves
  // with spikes, b is missing for stretches (no number in those columns),
  // c fails now and then; the store is silent for half a day once.
  void WriteStore(CTsdbStoreSet* stores) {
    CTsdbDeviceStore* store = stores->GetOrOpen(kDid);
    ASSERT_NE(nullptr, store);
    int64_t k = 0;
    for (int64_t t = kFrom - 2 * kDay; t <= kNow; t += 300, ++k) {
      if (t >= kFrom + 4 * kDay && t < kFrom + 4 * kDay + kDay / 2) continue;
      std::map<std::string, double> row;
      row["cpu:a"] = 40 + 30 * std::sin(static_cast<double>(k) / 17.0) + (k % 97 == 0 ? 50 : 0);
      if (k % 200 >= 37 && (k % 7 != 3 || k % 200 >= 120)) row["cpu:b"] = static_cast<double>(k % 53);
      if (k % 150 >= 140 || k % 331 == 5)
        row["?cpu:c"] = 1;
      else
        row["cpu:c"] = 20 + static_cast<double>((k * 37) % 61);
      store->Write(t, row);
    }
    stores->FlushAll();
  }

  std::string Chart(const SensorView& v) {
    PlotSeries plot;
    PickPlotSeries(v, &plot);
    ChartGaps gaps;
    AnalyzeChartGaps(v, &gaps);
    std::string svg = SensorHistorySvg(v, &plot, v.from, v.to, &gaps);
    return svg + "\nmarks " + std::to_string(gaps.failure_marks);
  }
};

// The lowest and the highest reading of each bucket of the whole read, in
// time order, and whether a column without a number lies between a point
// and the one before it.
std::vector<ChartFoldPoint> BucketsOfWholeRead(const std::vector<int64_t>& times, const std::vector<double>& values,
                                               int64_t from, int64_t to) {
  std::vector<ChartFoldPoint> out;
  int64_t lastT = 0;
  bool any = false;
  auto gapBetween = [&](int64_t a, int64_t b) {
    for (size_t c = 0; c < times.size(); ++c)
      if (times[c] > a && times[c] < b && std::isnan(values[c])) return true;
    return false;
  };
  for (int64_t b = 0; b < kChartFoldBuckets; ++b) {
    size_t lo = times.size(), hi = times.size();
    for (size_t c = 0; c < times.size(); ++c) {
      if ((times[c] - from) * kChartFoldBuckets / (to - from + 1) != b || std::isnan(values[c])) continue;
      if (lo == times.size() || values[c] < values[lo]) lo = c;
      if (hi == times.size() || values[c] > values[hi]) hi = c;
    }
    if (lo == times.size()) continue;
    for (size_t c : {std::min(lo, hi), std::max(lo, hi)}) {
      if (!out.empty() && out.back().t == times[c]) continue;
      out.push_back({times[c], values[c], gapBetween(any ? lastT : from - 1, times[c])});
      lastT = times[c];
      any = true;
    }
  }
  return out;
}

TEST_P(SensorChartFoldTest, FoldedLinesAreTheBucketsOfTheWholeRead) {
  if (!db_) return;
  const std::filesystem::path folder = dbtest::TempDir("sensor_chart_fold");
  {
    CTsdbStoreSet stores(folder.string());
    WriteStore(&stores);
    // graded by the worst instance, by the failing ones, and summed
    for (const char* unit : {"%", "status", "bytes"})
    for (const char* keep : {"", "b"}) {
      Exec(std::string("UPDATE nrvn_s_parameter_def SET unit='") + unit + "' WHERE pid=100");
      SCOPED_TRACE(std::string("unit ") + unit + ", kept instance \"" + keep + "\"");
      SensorView whole, folded;
      // the raw table keeps the headline per reading (the headline's own
      // fold is SensorHeadlineFoldTest's)
      ASSERT_EQ(0, LoadSensorView(&stores, db_, kNow, kDpid, "24h", "raw", &whole, kFrom, kNow, 0));
      folded.fold_instance_lines = true;
      folded.keep_instance = keep;
      ASSERT_EQ(0, LoadSensorView(&stores, db_, kNow, kDpid, "24h", "raw", &folded, kFrom, kNow, 0));
      SelectSensorInstance(&whole, keep);
      SelectSensorInstance(&folded, keep);
      ASSERT_EQ((std::vector<std::string>{"a", "b", "c"}), whole.instances);
      ASSERT_EQ(whole.instances, folded.instances);
      ASSERT_GT(whole.times.size(), 2000u);
      EXPECT_FALSE(whole.lines_folded);
      ASSERT_TRUE(folded.lines_folded);
      ASSERT_EQ(3u, folded.instance_lines.size());
      for (size_t i = 0; i < 3; ++i) {
        SCOPED_TRACE("instance " + whole.instances[i]);
        // only the shown instance keeps its numbers; the others their buckets
        if (whole.instances[i] == keep)
          EXPECT_EQ(whole.instance_values[i].size(), folded.instance_values[i].size());
        else
          EXPECT_TRUE(folded.instance_values[i].empty());
        EXPECT_EQ(static_cast<size_t>(kChartFoldBuckets), folded.instance_lines[i].Buckets().size());
        const std::vector<ChartFoldPoint> want = BucketsOfWholeRead(whole.times, whole.instance_values[i], kFrom, kNow);
        const std::vector<ChartFoldPoint> got = folded.instance_lines[i].Points();
        ASSERT_EQ(want.size(), got.size());
        EXPECT_LE(got.size(), 2u * kChartFoldBuckets);
        for (size_t p = 0; p < want.size(); ++p) {
          EXPECT_EQ(want[p].t, got[p].t) << p;
          EXPECT_EQ(want[p].value, got[p].value) << p;
          EXPECT_EQ(want[p].break_before, got[p].break_before) << p;
        }
      }
      // the rest of the view is the whole read's
      EXPECT_EQ(whole.times, folded.times);
      EXPECT_EQ(whole.values, folded.values);
      EXPECT_EQ(whole.instance_error_times, folded.instance_error_times);
      EXPECT_EQ(whole.severity, folded.severity);
      EXPECT_EQ(whole.chosen_instance, folded.chosen_instance);
      EXPECT_EQ(whole.times.size(), whole.held.size());
      EXPECT_TRUE(folded.held.empty());
      EXPECT_EQ(std::string(unit) == "status" ? 2 : std::string(unit) == "bytes" ? 1 : 0, folded.polarity_kind);
      if (folded.polarity_kind == 2)
        EXPECT_EQ(whole.in_alarm, folded.in_alarm);
      else
        EXPECT_TRUE(folded.in_alarm.empty());
      // and the chart drawn from either is the same, breaks and marks too
      const std::string chart = Chart(whole);
      EXPECT_NE(std::string::npos, chart.find("data-sd-ifail")) << "c's failures are marked";
      EXPECT_NE(std::string::npos, chart.find("data-sd-line=\"1\"")) << "b is drawn";
      const std::string foldedChart = Chart(folded);
      const size_t differ =
          std::mismatch(chart.begin(), chart.end(), foldedChart.begin(), foldedChart.end()).first - chart.begin();
      EXPECT_TRUE(chart == foldedChart) << "charts differ from character " << differ << ": \""
                                        << chart.substr(differ, 120) << "\" against \""
                                        << foldedChart.substr(std::min(differ, foldedChart.size()), 120) << "\"";
    }
  }
  std::error_code ec;
  std::filesystem::remove_all(folder, ec);
}

// A window the page draws from its readings keeps every number, folded or not.
TEST_P(SensorChartFoldTest, ShortWindowsKeepTheirNumbers) {
  if (!db_) return;
  const std::filesystem::path folder = dbtest::TempDir("sensor_chart_fold_short");
  {
    CTsdbStoreSet stores(folder.string());
    WriteStore(&stores);
    SensorView view;
    view.fold_instance_lines = true;
    ASSERT_EQ(0, LoadSensorView(&stores, db_, kNow, kDpid, "24h", "", &view, 0, 0, 0));
    EXPECT_FALSE(view.lines_folded);
    EXPECT_TRUE(view.instance_lines.empty());
    ASSERT_EQ(3u, view.instance_values.size());
    for (const auto& values : view.instance_values) EXPECT_EQ(view.times.size(), values.size());
  }
  std::error_code ec;
  std::filesystem::remove_all(folder, ec);
}

INSTANTIATE_TEST_SUITE_P(Databases, SensorChartFoldTest, ::testing::Values(CDBU::kSqlite),
                         reporttest::DatabaseName);

// A reading falls in the bucket its time is in, whether the bucket is the
// one the reading before fell in, a later one or an earlier one, for windows
// whose length the bucket count does not divide.
TEST(ChartFoldBuckets, EachReadingFallsInTheBucketOfItsTime) {
  struct Window {
    int64_t from, to;
    int32_t buckets;
  };
  for (const Window& w : {Window{1000, 1999, 240}, Window{0, 86399, 240}, Window{-500, 31536000 - 501, 240},
                          Window{7, 8, 240}, Window{100, 100, 3}, Window{0, 999, 7}}) {
    SCOPED_TRACE(std::to_string(w.from) + ".." + std::to_string(w.to) + " in " + std::to_string(w.buckets));
    ChartFold fold;
    fold.Start(w.from, w.to, w.buckets);
    const int64_t step = std::max<int64_t>(1, (w.to - w.from) / 5000);
    for (int64_t t = w.from - 2; t <= w.to + 2; t += step) ASSERT_EQ(fold.BucketOf(t), fold.Add(t, 1.0)) << t;
    for (const int64_t t : {w.to, w.from, (w.from + w.to) / 2, w.to + 1, w.from - 1})
      ASSERT_EQ(fold.BucketOf(t), fold.Add(t, 2.0)) << "out of order: " << t;
  }
}

}  // namespace
