// LoadDevicePageSeries over a time-series store folder written by the
// store's own writer: thinning, the reading step, gaps, overrun and skip
// marks with their labels, instance captions with own thresholds, and the
// newest reading that proves the device answers.
#include "pages/device/data/device_page_series.h"

#include <gtest/gtest.h>

#include <cmath>
#include <filesystem>
#include <map>
#include <memory>
#include <string>

#include "pages/device/data/device_page_model.h"
#include "storage/tsdb/tsdb_device_store.h"
#include "storage/tsdb/tsdb_store_set.h"
#include "tests/storage/db_test_peer.h"

namespace {

constexpr int64_t kNow = 1800000000;
constexpr int64_t kDay = 86400;
constexpr int64_t kW0 = kNow - kDay;

// Every series field of a sensor as one text (NaN written as "nan").
std::string SeriesText(const DevicePageSensor& s) {
  std::string out;
  auto times = [&out](const char* name, const std::vector<int64_t>& v) {
    out += name;
    for (int64_t t : v) out += " " + std::to_string(t);
    out += "\n";
  };
  auto values = [&out](const char* name, const std::vector<double>& v) {
    out += name;
    for (double d : v) out += std::isnan(d) ? std::string(" nan") : " " + std::to_string(d);
    out += "\n";
  };
  times("chart", s.chart_times);
  values("values", s.chart_values);
  times("polled", s.polled_times);
  times("errors", s.error_times);
  times("overruns", s.overrun_times);
  for (int32_t v : s.overrun_seconds) out += " " + std::to_string(v);
  for (int32_t v : s.overrun_own) out += " " + std::to_string(v);
  times("waited", s.overrun_waited_for);
  times("skips", s.skip_times);
  times("skipdp", s.skip_dpids);
  for (const TimeInterval& g : s.gap_intervals) out += " gap " + std::to_string(g.from) + "-" + std::to_string(g.to);
  for (const std::string& n : s.instance_names) out += " instance " + n;
  out += "\n";
  for (const std::vector<double>& line : s.instance_chart_values) values("line", line);
  out += s.headline_caption + "|" + s.instances_phrase + "|" + std::to_string(s.chosen_instance_count) + "|" +
         std::to_string(s.typical_step_s) + "|" + std::to_string(s.max_overrun_s) + "|" +
         std::to_string(s.series_loaded) + "|" + std::to_string(s.polarity_kind);
  return out;
}

class DevicePageSeriesTest : public ::testing::Test {
 protected:
  void SetUp() override {
    folder_ = dbtest::TempDir("device-page-series");
    stores_ = std::make_unique<CTsdbStoreSet>(folder_.string());
    store_ = stores_->GetOrOpen(10);
    ASSERT_NE(nullptr, store_);
    model_.did = 10;
    model_.found = true;
    model_.tick_seconds = 30;
  }
  void TearDown() override {
    stores_.reset();
    std::error_code ec;
    if (!folder_.empty()) std::filesystem::remove_all(folder_, ec);
  }
  DevicePageSensor& AddSensor(int64_t dpid, const std::string& code, int64_t interval) {
    DevicePageSensor s;
    s.dpid = dpid;
    s.code = code;
    s.name = code + " sensor";
    s.series_key = code;
    s.interval_s = interval;
    s.method = "snmp";
    s.unit = "%";
    s.threshold_operator = ">";
    model_.sensors.push_back(s);
    return model_.sensors.back();
  }
  void Write(int64_t t, const std::map<std::string, double>& row) { store_->Write(t, row); }
  void Load() {
    stores_->FlushEveryStore();
    LoadDevicePageSeries(store_, kNow, &model_);
  }

  std::filesystem::path folder_;
  std::unique_ptr<CTsdbStoreSet> stores_;
  CTsdbDeviceStore* store_ = nullptr;
  DevicePageModel model_;
};

TEST_F(DevicePageSeriesTest, ADayAtAMinuteKeepsEveryEleventhReadingAndTheEdges) {
  AddSensor(1, "cpu", 60);
  for (int64_t t = kW0 - 600; t < kNow; t += 60) Write(t, {{"cpu", double((t - kW0) / 60)}});
  Load();
  const DevicePageSensor& s = model_.sensors[0];
  EXPECT_EQ(kNow, model_.series_computed_at);
  EXPECT_EQ(1, model_.lookback_extended);
  EXPECT_EQ(1, s.series_loaded);
  // the look-back (3 x 60 s) adds its three readings to the polls
  EXPECT_EQ(1443u, s.polled_times.size());
  EXPECT_EQ(kW0 - 180, s.polled_times.front());
  EXPECT_EQ(60, s.typical_step_s);
  EXPECT_TRUE(s.gap_intervals.empty());
  ASSERT_EQ(132u, s.chart_times.size());  // 0, 11, ... 1430 and the last, 1439
  EXPECT_EQ(kW0, s.chart_times[0]);
  EXPECT_EQ(kW0 + 11 * 60, s.chart_times[1]);
  EXPECT_EQ(kW0 + 1430 * 60, s.chart_times[130]);
  EXPECT_EQ(kNow - 60, s.chart_times[131]);
  EXPECT_DOUBLE_EQ(11, s.chart_values[1]);
  EXPECT_TRUE(s.headline_caption.empty());
  EXPECT_TRUE(s.instance_names.empty());
  EXPECT_EQ(0, s.chosen_instance_count);
  EXPECT_EQ(kNow - 60, model_.last_response_at);
}

TEST_F(DevicePageSeriesTest, OneReadingWithoutAnIntervalStepsAMinute) {
  AddSensor(1, "temp", 0);
  Write(kNow - 300, {{"temp", 21.5}});
  Load();
  const DevicePageSensor& s = model_.sensors[0];
  EXPECT_EQ(60, s.typical_step_s);
  ASSERT_EQ(1u, s.chart_times.size());
  EXPECT_DOUBLE_EQ(21.5, s.chart_values[0]);
  // more than 90 s without a reading up to now is a gap
  ASSERT_EQ(1u, s.gap_intervals.size());
  EXPECT_EQ(kNow - 300, s.gap_intervals[0].from);
  EXPECT_EQ(kNow, s.gap_intervals[0].to);
}

TEST_F(DevicePageSeriesTest, GapsStepAndErrorsWithoutAnInterval) {
  AddSensor(1, "temp", 0);
  // every 120 s, a 20-minute hole, polls that failed inside it
  for (int64_t t = kNow - 7200; t < kNow; t += 120) {
    if (t >= kNow - 4800 && t < kNow - 3600) {
      if (t == kNow - 4200) Write(t, {{"?temp", 1}});
      continue;
    }
    Write(t, {{"temp", 1}});
  }
  Load();
  const DevicePageSensor& s = model_.sensors[0];
  EXPECT_EQ(120, s.typical_step_s);  // the median spacing
  ASSERT_EQ(1u, s.gap_intervals.size());
  EXPECT_EQ(kNow - 4920, s.gap_intervals[0].from);
  EXPECT_EQ(kNow - 3600, s.gap_intervals[0].to);
  ASSERT_EQ(1u, s.error_times.size());
  EXPECT_EQ(kNow - 4200, s.error_times[0]);
  // both ends of the gap are drawn even off the stride
  int edges = 0;
  for (int64_t t : s.chart_times) edges += t == kNow - 4920 || t == kNow - 3600;
  EXPECT_EQ(2, edges);
}

TEST_F(DevicePageSeriesTest, OverrunAndSkipMarksWithTheirLabels) {
  AddSensor(1, "cpu", 60);
  DevicePageSensor& other = AddSensor(2, "disk", 60);
  other.name.clear();
  DevicePageSensor& copy = AddSensor(3, "cpu", 60);
  copy.primary_dpid = 1;
  copy.vantage_pbid = 7;
  copy.series_key = "cpu@v7";
  for (int64_t t = kNow - 3600; t < kNow; t += 60) {
    std::map<std::string, double> row{{"cpu", 5}};
    if (t == kNow - 3000) row.insert({{"!cpu", 0.4}, {"!cpu@iv", 60}, {"!cpu@own", 0.2}});
    if (t == kNow - 2400) row.insert({{"!cpu", 200}, {"!cpu@iv", 30}});  // another interval: dropped
    if (t == kNow - 1800) row.insert({{"!cpu", 58}, {"!cpu@by", 3}, {"!cpu@own", 12}});  // 58 s is the time-out
    if (t == kNow - 1200) row.insert({{"!cpu", 57}});  // below the time-out, no interval recorded: dropped
    if (t == kNow - 900) row.insert({{"~cpu", 1}});
    if (t == kNow - 600) row.insert({{"~cpu", 1}, {"~cpu@dp", 2}});
    if (t == kNow - 300) row.insert({{"~cpu", 1}, {"~cpu@dp", 99}});  // no sensor of the page
    Write(t, row);
  }
  Write(kW0 - 120, {{"!cpu", 90}, {"!cpu@iv", 60}});  // in the look-back: kept, not the window's largest
  Load();
  const DevicePageSensor& s = model_.sensors[0];
  EXPECT_EQ((std::vector<int64_t>{kW0 - 120, kNow - 3000, kNow - 1800}), s.overrun_times);
  EXPECT_EQ((std::vector<int32_t>{90, 1, 58}), s.overrun_seconds);
  EXPECT_EQ((std::vector<int32_t>{0, 1, 12}), s.overrun_own);
  EXPECT_EQ((std::vector<int64_t>{0, 0, 3}), s.overrun_waited_for);
  EXPECT_EQ((std::vector<std::string>{"", "", "cpu sensor from probe 7"}), s.overrun_waited_labels);
  EXPECT_EQ(58, s.max_overrun_s);
  EXPECT_EQ((std::vector<int64_t>{kNow - 900, kNow - 600, kNow - 300}), s.skip_times);
  EXPECT_EQ((std::vector<int64_t>{0, 2, 99}), s.skip_dpids);
  EXPECT_EQ((std::vector<std::string>{"", "disk", ""}), s.skip_labels);
  // the sensors without marks have empty lists of the same length
  EXPECT_TRUE(model_.sensors[1].skip_labels.empty());
  EXPECT_TRUE(model_.sensors[2].overrun_times.empty());
}

TEST_F(DevicePageSeriesTest, OwnInstanceThresholdsMakeTheCaptionMostSevere) {
  DevicePageSensor& plain = AddSensor(1, "load", 60);
  DevicePageSensor& own = AddSensor(2, "temp", 60);
  own.override_config = "{\"thr:b\":\"15,18\"}";
  plain.warn_set = own.warn_set = true;
  plain.warn_value = own.warn_value = 50;
  for (int64_t t = kNow - 3600; t < kNow; t += 60) {
    const bool late = t >= kNow - 600;
    Write(t, {{"load:a", 10}, {"load:b", late ? 40 : 12}, {"temp:a", 30}, {"temp:b", late ? 17 : 12}});
  }
  Load();
  const DevicePageSensor& p = model_.sensors[0];
  const DevicePageSensor& o = model_.sensors[1];
  EXPECT_EQ("highest of 2 instances (b at the newest reading)", p.headline_caption);
  // b's own warning level makes 17 worse than a's 30
  EXPECT_EQ("most severe of 2 instances (b at the newest reading)", o.headline_caption);
  EXPECT_EQ((std::vector<std::string>{"a", "b"}), o.instance_names);
  ASSERT_EQ(2u, o.instance_chart_values.size());
  ASSERT_EQ(o.chart_times.size(), o.instance_chart_values[1].size());
  EXPECT_DOUBLE_EQ(17, o.instance_chart_values[1].back());
  EXPECT_DOUBLE_EQ(17, o.chart_values.back());
  EXPECT_EQ(60, o.chosen_instance_count);
  EXPECT_EQ("a or b", o.instances_phrase);
  EXPECT_EQ(60, p.chosen_instance_count);
  EXPECT_EQ("b", p.instances_phrase);  // b is always the highest
  EXPECT_EQ(60u, o.chart_times.size());
}

TEST_F(DevicePageSeriesTest, AWorstOfSensorIsThinnedButKeepsWhereTheHeadlineMoves) {
  AddSensor(1, "load", 60);
  // b is the highest but for two stretches in which a is
  for (int64_t t = kW0; t < kNow; t += 60) {
    const bool aHigh = (t >= kW0 + 3630 && t < kW0 + 7200) || (t >= kW0 + 40000 && t < kW0 + 40200);
    Write(t, {{"load:a", aHigh ? 30 : 10}, {"load:b", 20}});
  }
  Load();
  const DevicePageSensor& s = model_.sensors[0];
  EXPECT_EQ(1440, s.chosen_instance_count);
  EXPECT_EQ("a or b", s.instances_phrase);
  // 0, 11, ... 1430, the last, and the four readings where the headline moves
  ASSERT_EQ(136u, s.chart_times.size());
  for (int64_t t : {kW0 + 3660, kW0 + 7200, kW0 + 40020, kW0 + 40200}) {
    bool drawn = false;
    for (int64_t c : s.chart_times) drawn = drawn || c == t;
    EXPECT_TRUE(drawn) << t - kW0;
  }
  EXPECT_EQ("highest of 2 instances (b at the newest reading)", s.headline_caption);
  ASSERT_EQ(2u, s.instance_chart_values.size());
  EXPECT_EQ(s.chart_times.size(), s.instance_chart_values[0].size());
}

TEST_F(DevicePageSeriesTest, AReachSensorAloneDecidesTheLastResponse) {
  AddSensor(1, "cpu", 60);
  DevicePageSensor& ping = AddSensor(2, "icmp_rtt", 60);
  ping.avail_role = "reach";
  for (int64_t t = kNow - 7200; t < kNow; t += 60) Write(t, {{"cpu", 3}});
  for (int64_t t = kNow - 7200; t <= kNow - 3600; t += 60) Write(t, {{"icmp_rtt", 1.5}});
  Load();
  EXPECT_EQ(kNow - 3600, model_.last_response_at);
}

// During an outage the ping loss still reads, 100 % each poll: that is no
// response, and the last response is the last echo that came back.
TEST_F(DevicePageSeriesTest, AFullPingLossIsNoResponse) {
  DevicePageSensor& loss = AddSensor(1, "icmp_loss", 60);
  loss.method = "icmp";
  loss.avail_role = "reach";
  for (int64_t t = kNow - 600; t < kNow; t += 60) Write(t, {{"icmp_loss", t < kNow - 108 ? 0.0 : 100.0}});
  Load();
  EXPECT_EQ(kNow - 120, model_.last_response_at);
  // Before the window too: the look-back skips the full losses.
  model_.last_response_at = 0;
  model_.range_seconds = 60;
  for (DevicePageSensor& s : model_.sensors) s.interval_s = 60;
  LoadDevicePageSeries(store_, kNow, &model_);
  EXPECT_EQ(kNow - 120, model_.last_response_at);
}

TEST_F(DevicePageSeriesTest, LastResponseFromTheThirtyDaysBeforeTheWindow) {
  AddSensor(1, "cpu", 60);
  DevicePageSensor& events = AddSensor(2, "syslog_rate", 60);
  events.method = "events";  // never evidence
  DevicePageSensor& copy = AddSensor(3, "cpu", 60);
  copy.primary_dpid = 1;
  copy.vantage_pbid = 7;
  copy.series_key = "cpu@v7";  // a copy from another place is no evidence
  Write(kNow - 40 * kDay, {{"cpu", 1}});
  Write(kNow - 10 * kDay, {{"cpu", 1}});
  Write(kNow - 10 * kDay + 60, {{"cpu:eth0", 1}});
  Write(kNow - 5 * kDay, {{"syslog_rate", 1}, {"cpu@v7", 1}});
  Load();
  EXPECT_TRUE(model_.sensors[0].chart_times.empty());
  EXPECT_EQ(kNow - 10 * kDay + 60, model_.last_response_at);
}

// Seventy-five days of the names of a dozen sensors take more than one
// store query: each sensor reads the same among the others, two of them
// sharing one series, as it reads alone.
TEST_F(DevicePageSeriesTest, EachSensorReadsTheSameAmongOthersAsAlone) {
  model_.range_seconds = 75 * kDay;
  for (int i = 0; i < 5; ++i) AddSensor(1 + i, "plain" + std::to_string(i), 60);
  AddSensor(20, "plain0", 60);  // the same series as the first
  for (int i = 0; i < 4; ++i) AddSensor(10 + i, "multi" + std::to_string(i), 60).threshold_operator = i % 2 ? "<" : ">";
  AddSensor(21, "silent", 60);  // never written
  DevicePageSensor& marked = AddSensor(22, "marked", 60);
  marked.warn_set = true;
  marked.warn_value = 3;
  for (int64_t t = kNow - 6 * 3600; t < kNow; t += 60) {
    const int64_t k = (t / 60) % 97;
    std::map<std::string, double> row;
    for (int i = 0; i < 5; ++i)
      if (k < 40 || k > 45 || i != 1) row["plain" + std::to_string(i)] = double((k + i) % 13);
    for (int i = 0; i < 4; ++i) {
      const std::string c = "multi" + std::to_string(i);
      row[c + ":a"] = double(k % 7 + i);
      row[c + ":b"] = double(k % 11);
      if (k % 5)
        row[c + ":c"] = double(k % 3 * 4);
      else
        row["?" + c + ":c"] = 1;
    }
    if (k % 9)
      row["marked"] = double(k % 5);
    else
      row["?marked"] = 1;
    if (k == 20) row.insert({{"!marked", 70}, {"!marked@iv", 60}, {"~plain2", 1}, {"~plain2@dp", 22}});
    Write(t, row);
  }
  Load();
  const DevicePageModel together = model_;
  EXPECT_EQ(SeriesText(together.sensors[0]), SeriesText(together.sensors[5]));
  EXPECT_FALSE(together.sensors[5].chart_times.empty());
  EXPECT_FALSE(together.sensors[1].gap_intervals.empty());
  EXPECT_FALSE(together.sensors[2].skip_times.empty());
  EXPECT_EQ((std::vector<std::string>{"a", "b", "c"}), together.sensors[9].instance_names);
  EXPECT_TRUE(together.sensors[10].polled_times.empty());
  EXPECT_FALSE(together.sensors[11].overrun_times.empty());
  EXPECT_FALSE(together.sensors[11].error_times.empty());
  for (size_t i = 0; i < together.sensors.size(); ++i) {
    DevicePageModel alone = together;
    alone.sensors = {together.sensors[i]};
    LoadDevicePageSeries(store_, kNow, &alone);
    EXPECT_EQ(SeriesText(alone.sensors[0]), SeriesText(together.sensors[i])) << together.sensors[i].code;
  }
}

TEST_F(DevicePageSeriesTest, AbsentKeysGiveEmptyListsAndANullStoreNothing) {
  AddSensor(1, "cpu", 60);
  Load();
  const DevicePageSensor& s = model_.sensors[0];
  EXPECT_EQ(1, s.series_loaded);
  EXPECT_TRUE(s.chart_times.empty());
  EXPECT_TRUE(s.polled_times.empty());
  EXPECT_TRUE(s.gap_intervals.empty());
  EXPECT_EQ(0, s.typical_step_s);
  EXPECT_EQ(0, model_.last_response_at);
  DevicePageModel untouched;
  untouched.sensors.push_back(DevicePageSensor{});
  LoadDevicePageSeries(nullptr, kNow, &untouched);
  EXPECT_EQ(0, untouched.sensors[0].series_loaded);
  EXPECT_EQ(0, untouched.series_computed_at);
}

}  // namespace
