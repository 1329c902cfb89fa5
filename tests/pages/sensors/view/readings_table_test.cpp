// The readings table: the plotted series, buckets and gap rows, paging and
// the page an "at" value lands on.
#include "pages/sensors/view/readings_table.h"

#include <gtest/gtest.h>

#include <cmath>

#include "pages/sensors/view/sensor_view.h"

namespace {

constexpr int64_t kDay = 1700006400;  // a UTC midnight
constexpr int64_t kH = 3600;

void FillRaw(SensorView* view, int n) {
  view->res = "raw";
  view->from = kDay;
  view->to = kDay + 86400;
  for (int i = 0; i < n; ++i) {
    view->times.push_back(kDay + 60 * i);
    view->values.push_back(i);
    view->severity.push_back(0);
  }
}

ReadingsPage Prepare(const SensorView& view, std::vector<ReadingBucket>* buckets = nullptr,
                     std::vector<ReadingRow>* rows = nullptr) {
  PlotSeries plot;
  PickPlotSeries(view, &plot);
  std::vector<ReadingBucket> b;
  std::vector<ReadingRow> r;
  ReadingsPage page;
  SensorPageOptionsInit(&page);
  PrepareReadingsTable(view, plot, kDay + 86400, buckets ? buckets : &b, rows ? rows : &r, &page);
  return page;
}

TEST(ReadingsTableTest, RawPaging) {
  const struct {
    int readings;
    int64_t asked, page, pages, first, last;
  } cases[] = {
      {250, 3, 3, 3, 201, 250}, {250, 1, 1, 3, 1, 100}, {250, 9, 1, 3, 1, 100},
      {250, 0, 1, 3, 1, 100},   {0, 1, 1, 1, 0, 0},     {100, 2, 1, 1, 1, 100},
  };
  for (const auto& c : cases) {
    SensorView view;
    FillRaw(&view, c.readings);
    view.page = c.asked;
    const ReadingsPage page = Prepare(view);
    EXPECT_TRUE(page.raw);
    EXPECT_EQ(c.readings, page.rows_total);
    EXPECT_EQ(c.page, page.page) << c.readings << " " << c.asked;
    EXPECT_EQ(c.pages, page.pages);
    EXPECT_EQ(c.first, page.row_first);
    EXPECT_EQ(c.last, page.row_last);
  }
}

TEST(ReadingsTableTest, RawAtFindsTheNewestReadingAtOrBefore) {
  SensorView view;
  FillRaw(&view, 250);
  view.at = kDay + 60 * 10 + 30;  // between the 11th and 12th readings
  ReadingsPage page = Prepare(view);
  EXPECT_EQ(kDay + 600, page.at_found_at);
  EXPECT_EQ((250 - 11) / 100 + 1, page.page);  // newest first: the 11th oldest is on page 3
  EXPECT_FALSE(page.at_not_found);
  view.at = kDay - 10;  // outside the window
  page = Prepare(view);
  EXPECT_TRUE(page.at_not_found);
  SensorView later;
  FillRaw(&later, 5);
  for (int64_t& t : later.times) t += 7200;
  later.page = 1;
  later.at = kDay + 60;  // before every reading
  page = Prepare(later);
  EXPECT_EQ(1, page.page);
  EXPECT_EQ(0, page.at_found_at);
  EXPECT_TRUE(page.at_not_found);
  EXPECT_EQ("<tr id=\"reading-42\">", ReadingRowOpenTag(false, 42));
  EXPECT_EQ("<tr id=\"reading-42\" class=\"sd-row-at\" aria-current=\"true\" tabindex=\"-1\">",
            ReadingRowOpenTag(true, 42));
}

TEST(ReadingsTableTest, BucketsAndGapRows) {
  SensorView view;
  view.res = "1h";
  view.from = kDay;
  view.to = kDay + 16 * kH + 1800;  // 16:30
  view.times = {kDay + 10 * kH + 60, kDay + 10 * kH + 120, kDay + 13 * kH + 300};
  view.values = {1, 3, 5};
  view.severity = {0, 2, 1};
  std::vector<ReadingBucket> buckets;
  std::vector<ReadingRow> rows;
  ReadingsPage page = Prepare(view, &buckets, &rows);
  EXPECT_FALSE(page.raw);
  ASSERT_EQ(2u, buckets.size());
  EXPECT_EQ(kDay + 13 * kH, buckets[0].start);
  EXPECT_EQ(kDay + 10 * kH, buckets[1].start);
  EXPECT_DOUBLE_EQ(2, buckets[1].avg);
  EXPECT_DOUBLE_EQ(1, buckets[1].min);
  EXPECT_DOUBLE_EQ(3, buckets[1].max);
  EXPECT_EQ(2, buckets[1].worst);
  EXPECT_EQ(-1, buckets[1].missing);
  ASSERT_EQ(3u, rows.size());
  EXPECT_EQ(1, rows[0].kind);
  EXPECT_EQ(kDay + 13 * kH, rows[0].start);
  EXPECT_EQ(2, rows[1].kind);
  EXPECT_EQ(kDay + 11 * kH, rows[1].start);
  EXPECT_EQ(kDay + 13 * kH, rows[1].end);
  EXPECT_EQ(1, rows[2].kind);
  EXPECT_EQ(kDay + 10 * kH, rows[2].start);
  EXPECT_EQ(3, page.rows_total);
  // the leading stretch without data: from 14:00, two whole buckets up to 16:30
  EXPECT_EQ(kDay + 14 * kH, page.gap_start);
  EXPECT_EQ(2, page.gap_buckets);
  view.at = kDay + 15 * kH;
  page = Prepare(view);
  EXPECT_EQ(1, page.page);
  EXPECT_TRUE(page.at_in_gap);
  EXPECT_EQ(kDay + 14 * kH, page.at_found_at);
  view.at = kDay + 12 * kH;  // inside the gap row between the buckets
  page = Prepare(view);
  EXPECT_FALSE(page.at_in_gap);
  EXPECT_EQ(kDay + 11 * kH, page.at_found_at);
}

TEST(ReadingsTableTest, NaNPointsMarkTheirBucket) {
  std::vector<ReadingBucket> buckets;
  BucketReadings({0, 60, 400}, {1, std::nan(""), 2}, nullptr, "5m", &buckets);
  ASSERT_EQ(2u, buckets.size());
  EXPECT_EQ(0, buckets[1].missing);
  EXPECT_EQ(1, buckets[1].missing_at);
  EXPECT_EQ(1, buckets[1].count);
  EXPECT_EQ(-1, buckets[1].worst);
  BucketReadings({0}, {1}, nullptr, "raw", &buckets);
  EXPECT_TRUE(buckets.empty());
  EXPECT_EQ(300, ResolutionSeconds("5m"));
  EXPECT_EQ(0, ResolutionSeconds("2h"));
}

TEST(ReadingsTableTest, PlottedSeries) {
  SensorView view;
  view.times = {10, 20, 30};
  view.values = {1, 2, 3};
  view.severity = {0, 1, 2};
  view.instances = {"a", "b"};
  view.instance_values = {{5, std::nan(""), 7}, {1, 2, 3}};
  PlotSeries plot;
  view.selected_index = -1;
  PickPlotSeries(view, &plot);
  EXPECT_EQ(&view.times, plot.times);
  EXPECT_EQ(&view.severity, plot.grades);
  view.selected_index = 0;
  PickPlotSeries(view, &plot);
  EXPECT_EQ((std::vector<int64_t>{10, 30}), *plot.times);
  EXPECT_EQ((std::vector<double>{5, 7}), *plot.values);
  EXPECT_EQ(nullptr, plot.grades);
  view.selected_index = -2;  // an "inst" that is not among the instances
  PickPlotSeries(view, &plot);
  EXPECT_TRUE(plot.times->empty());
  EXPECT_TRUE(plot.values->empty());
}

TEST(ReadingsTableTest, PageLinkIsEscapedForHtml) {
  SensorView view;
  EXPECT_EQ("", SensorPageUrl(view));
  view.found = true;
  view.dpid = 7;
  view.did = 3;
  view.range = "7d";
  view.res = "1h";
  EXPECT_EQ("/sensor?dpid=7&amp;did=3&amp;range=7d&amp;res=1h", SensorPageUrl(view));
  view.custom_window = true;
  view.from = 1000;
  view.to = 2000;
  EXPECT_EQ("/sensor?dpid=7&amp;did=3&amp;range=7d&amp;res=1h&amp;from=1000&amp;to=2000", SensorPageUrl(view));
}

}  // namespace
