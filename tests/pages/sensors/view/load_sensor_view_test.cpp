// LoadSensorView over a real product database (SQLite and MariaDB) and a
// time-series store folder written through the store set: the window rules,
// thresholds, places, channels and alerts, and the per-column pass over
// three instances with error, skip and overrun marks.
#include "pages/sensors/view/sensor_view.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <filesystem>
#include <map>
#include <memory>
#include <string>

#include "storage/tsdb/tsdb_device_store.h"
#include "discovery/places/probe_places.h"
#include "storage/tsdb/tsdb_store_set.h"
#include "tests/reports/helpers/report_db_fixture.h"

namespace {

constexpr int64_t kNow = 1800000000;
constexpr int64_t kDay = 86400;
constexpr int64_t kFrom = kNow - kDay;
constexpr int64_t kDpid = 1000, kCopy = 1001, kOther = 1002, kDid = 10, kPid = 100;

class LoadSensorViewTest : public reporttest::ReportDbTest {
 protected:
  void SetUp() override {
    OpenDatabase("sensor_view");
    if (!db_) return;
    Exec("INSERT INTO nrvn_s_probe (pbid, guid, pbname, is_local, status) VALUES (1, 'p-local', 'central', 1, 'ok')");
    Exec("INSERT INTO nrvn_s_probe (pbid, guid, pbname, is_local, status) VALUES (5, 'p-north', 'north', 0, 'ok')");
    Exec("INSERT INTO nrvn_s_device (did, guid, display_name, status, is_monitored, is_custom, parent_device_id, "
         "node_kind) VALUES (1, 'g-sites', 'Sites', 'up', 1, 0, 0, 'group')");
    Exec("INSERT INTO nrvn_s_device (did, guid, display_name, status, is_monitored, is_custom, parent_device_id, "
         "node_kind, monitored_by_probe_id) VALUES (10, 'd-core', 'core-sw', 'up', 1, 0, 1, 'device', 5)");
    Exec("INSERT INTO nrvn_s_collection_method (mid, code, mname, is_builtin, detail_kind, created_at) VALUES "
         "(1, 'snmp', 'SNMP', 1, 'snmp', 1)");
    Exec("INSERT INTO nrvn_s_parameter_def (pid, code, pname, mid, value_type, unit, is_builtin, "
         "default_poll_interval) VALUES (100, 'cpu', 'CPU load', 1, 'float', '%', 1, 120)");
    Exec("INSERT INTO nrvn_s_parameter_def (pid, code, pname, mid, value_type, unit, is_builtin, "
         "default_poll_interval) VALUES (101, 'walk', 'Interface walk', 1, 'float', '', 1, 60)");
    Exec("INSERT INTO nrvn_s_parameter_snmp (sid, pid, oid, is_walk) VALUES (1, 100, '1.3.6.1.4.1.2021.10.1.3', 1)");
    Exec("INSERT INTO nrvn_s_device_parameter (dpid, did, pid, poll_interval, enabled, created_at, "
         "collection_config_override, rate_state) VALUES (1000, 10, 100, 60, 1, 1, '{\"thr:b\":\"15,18\"}', "
         "'?c=" + std::to_string(kNow - 600) + ",timed out')");
    Exec("INSERT INTO nrvn_s_device_parameter (dpid, did, pid, poll_interval, enabled, vantage_pbid, primary_dpid) "
         "VALUES (1001, 10, 100, 60, 1, 77, 1000)");
    Exec("INSERT INTO nrvn_s_device_parameter (dpid, did, pid, enabled) VALUES (1002, 10, 101, 1)");
    // own rows: the definition's defaults are ignored, also the critical one the own rows lack
    Exec("INSERT INTO nrvn_s_threshold (dpid, severity, operato, tvalue, duration_seconds, is_default, enabled) "
         "VALUES (1000, 'warning', '>', '25', 120, 0, 1)");
    Exec("INSERT INTO nrvn_s_threshold (dpid, severity, operato, tvalue, is_default, enabled) "
         "VALUES (1000, 'warning', '>=', '7', 0, 1)");
    Exec("INSERT INTO nrvn_s_threshold (dpid, severity, operato, tvalue, is_default, enabled) "
         "VALUES (1000, 'critical', '~', '3', 0, 1)");
    Exec("INSERT INTO nrvn_s_threshold (dpid, severity, operato, tvalue, is_default, enabled) "
         "VALUES (1000, 'critical', '>', '1', 0, 0)");
    Exec("INSERT INTO nrvn_s_param_threshold_default (ptdid, pid, severity, operato, tvalue) VALUES "
         "(1, 100, 'critical', '<', '2')");
    Exec("INSERT INTO nrvn_s_param_threshold_default (ptdid, pid, severity, operato, tvalue, duration_seconds) VALUES "
         "(2, 100, 'warning', '<', '4', 30)");
    Exec("INSERT INTO nrvn_s_notification_channel (ncid, ntype, ncname, enabled) VALUES (1, 'email', 'ops mail', 1)");
    Exec("INSERT INTO nrvn_s_notification_channel (ncid, ntype, ncname, enabled) VALUES (2, 'email', '', 1)");
    Exec("INSERT INTO nrvn_s_notification_channel (ncid, ntype, ncname, enabled) VALUES (3, 'email', 'off', 0)");
    for (int i = 0; i < 25; ++i)  // 25 within 90 days, 2 of them in the window
      Exec("INSERT INTO nrvn_s_alert (did, dpid, severity, state, message, raised_at) VALUES (10, 1000, 'warning', "
           "'cleared', 'alert " + std::to_string(i) + "', " + std::to_string(kNow - 3600 * 24 * 3 * i - 60) + ")");
    Exec("INSERT INTO nrvn_s_alert (did, dpid, severity, state, raised_at) VALUES (10, 1000, 'critical', "
         "'suppressed', " + std::to_string(kNow - 100) + ")");
    Exec("INSERT INTO nrvn_s_alert (did, dpid, severity, state, raised_at) VALUES (10, 1000, 'critical', "
         "'cleared', " + std::to_string(kNow - 91 * kDay) + ")");
  }

  // Three instances a, b, c every 60 s over the window and its lookback; c
  // fails in the last six hours; d only ever fails. The sensor's own error
  // marker fills a hole in which no instance answered; skip and overrun
  // marks sit at fixed columns.
  void WriteStore(CTsdbStoreSet* stores) {
    CTsdbDeviceStore* store = stores->GetOrOpen(kDid);
    ASSERT_NE(nullptr, store);
    for (int64_t t = kFrom - 3600; t <= kNow; t += 60) {
      std::map<std::string, double> row;
      const bool hole = t >= kFrom + 7200 && t < kFrom + 7200 + 300;
      if (hole) {
        row["?cpu"] = 1;
      } else {
        row["cpu:a"] = 10;
        row["cpu:b"] = t == kFrom + 3600 ? 17 : 12;  // above b's own warning level once
        if (t < kNow - 6 * 3600)
          row["cpu:c"] = 30;
        else
          row["?cpu:c"] = 1;
      }
      if (t == kFrom + 600) row["?cpu:d"] = 1;
      if (t == kFrom + 1200) {
        row["~cpu"] = 1;
        row["~cpu@dp"] = static_cast<double>(kOther);
      }
      if (t == kFrom + 1800) {  // recorded under the current interval: counted
        row["!cpu"] = 95.7;
        row["!cpu@iv"] = 60;
        row["!cpu@own"] = 20;
        row["!cpu@by"] = static_cast<double>(kOther);
      }
      if (t == kFrom + 2400) {  // recorded under another interval: dropped
        row["!cpu"] = 200;
        row["!cpu@iv"] = 30;
      }
      row["cpu@v77"] = 3;  // the vantage copy's own series
      store->Write(t, row);
    }
    stores->FlushAll();
  }
};

TEST_P(LoadSensorViewTest, WindowRangeAndResolution) {
  if (!db_) return;
  const struct {
    const char *range, *res;
    int64_t from, to, anchor;
    const char* wantRange;
    int64_t wantSpan, wantFrom, wantTo;
    const char* wantRes;
    bool custom, anchored;
  } cases[] = {
      {"12h", "", 0, 0, 0, "24h", kDay, kNow - kDay, kNow, "raw", false, false},
      {"7d", "5m", 0, 0, 0, "7d", 604800, kNow - 604800, kNow, "1h", false, false},
      {"24h", "1d", 0, 0, 0, "24h", kDay, kNow - kDay, kNow, "raw", false, false},
      {"30d", "5m", 0, 0, 0, "30d", 2592000, kNow - 2592000, kNow, "1d", false, false},
      {"24h", "5m", 0, 0, 0, "24h", kDay, kNow - kDay, kNow, "5m", false, false},
      {"1y", "raw", 0, 0, 0, "1y", 31536000, kNow - 31536000, kNow, "raw", false, false},
      {"24h", "", 1000, 1060, 0, "24h", 120, 940, 1060, "raw", true, false},
      {"24h", "", 1000, 1000, 0, "24h", kDay, kNow - kDay, kNow, "raw", false, false},
      {"24h", "", 1000, 0, 0, "24h", kDay, kNow - kDay, kNow, "raw", false, false},
      {"24h", "", kNow - 500 * kDay, kNow - kDay, 0, "24h", 34560000, kNow - kDay - 34560000, kNow - kDay, "1d", true,
       false},
      {"24h", "", kNow - 3600, kNow + 3600, 0, "24h", 3600, kNow - 3600, kNow, "raw", true, false},
      {"24h", "", 0, 0, kNow - 3600, "24h", kDay, kNow - 3600 - kDay, kNow - 3600, "raw", false, true},
      {"24h", "", 0, 0, kNow - 401 * kDay, "24h", kDay, kNow - kDay, kNow, "raw", false, false},
      {"24h", "", 0, 0, kNow + 60, "24h", kDay, kNow - kDay, kNow, "raw", false, false},
      {"24h", "", 0, 0, kNow, "24h", kDay, kNow - kDay, kNow, "raw", false, false},
  };
  for (const auto& c : cases) {
    SensorView view;
    ASSERT_EQ(0, LoadSensorView(nullptr, db_, kNow, kDpid, c.range, c.res, &view, c.from, c.to, c.anchor));
    EXPECT_EQ(c.wantRange, view.range) << c.range << " " << c.from << " " << c.to << " " << c.anchor;
    EXPECT_EQ(c.wantSpan, view.span_s) << c.range << " " << c.from << " " << c.to;
    EXPECT_EQ(c.wantFrom, view.from) << c.range << " " << c.from << " " << c.to;
    EXPECT_EQ(c.wantTo, view.to) << c.range << " " << c.from << " " << c.to;
    EXPECT_EQ(c.wantRes, view.res) << c.range << " " << c.res;
    EXPECT_EQ(c.custom, view.custom_window) << c.from << " " << c.to;
    EXPECT_EQ(c.anchored, view.anchored) << c.anchor;
  }
}

TEST_P(LoadSensorViewTest, WithoutAStoreTheRecordIsStillComplete) {
  if (!db_) return;
  SensorView view;
  ASSERT_EQ(0, LoadSensorView(nullptr, db_, kNow, kDpid, "24h", "", &view, 0, 0, 0));
  ASSERT_TRUE(view.found);
  EXPECT_FALSE(view.read_done);
  EXPECT_EQ(kDid, view.did);
  EXPECT_EQ(kPid, view.pid);
  EXPECT_EQ("core-sw", view.device_name);
  EXPECT_EQ("Sites", view.group_name);
  EXPECT_EQ("cpu", view.code);
  EXPECT_EQ("CPU load", view.pname);
  EXPECT_EQ("%", view.unit);
  EXPECT_EQ("snmp", view.method);
  EXPECT_EQ("1.3.6.1.4.1.2021.10.1.3", view.oid);
  EXPECT_EQ(1, view.is_walk);
  EXPECT_EQ(60, view.interval_s);
  EXPECT_EQ(120, view.default_interval_s);
  EXPECT_EQ("float", view.value_type);
  EXPECT_EQ("cpu", view.series_key);
  // own rows only; the ">=" row is kept aside and leaves the comparison at ">"
  EXPECT_TRUE(view.own_thresholds);
  EXPECT_EQ(">", view.op);
  EXPECT_TRUE(view.warning.set);
  EXPECT_DOUBLE_EQ(25, view.warning.value);
  EXPECT_EQ(120, view.warning.sustain_s);
  EXPECT_FALSE(view.critical.set);
  EXPECT_TRUE(view.crit_unusual.set);
  EXPECT_DOUBLE_EQ(3, view.crit_unusual.value);
  ASSERT_EQ(1u, view.other_thresholds.size());
  EXPECT_EQ(">=", view.other_thresholds[0].op);
  EXPECT_DOUBLE_EQ(7, view.other_thresholds[0].value);
  EXPECT_EQ((std::vector<std::string>{"ops mail"}), view.channels);
  ASSERT_EQ(20u, view.alerts.size());
  EXPECT_EQ("alert 0", view.alerts[0].message);
  EXPECT_EQ("alert 19", view.alerts[19].message);
  EXPECT_EQ(kNow - 7776000, view.alerts_since);
  EXPECT_EQ(1, view.alerts_in_window);  // the suppressed one is not counted
  // the device is polled by the remote probe 5
  EXPECT_EQ("north", view.probe_name);
  ASSERT_EQ(1u, view.other_places.size());
  EXPECT_EQ(kCopy, view.other_places[0].dpid);
  EXPECT_EQ("probe 77 (deleted)", view.other_places[0].label);
  EXPECT_TRUE(view.times.empty());
  EXPECT_TRUE(view.overrun_by_names.empty());
}

// Enabling monitoring copies the type's defaults onto the sensor: those rows
// are still the type default; a changed one makes them the sensor's own.
TEST_P(LoadSensorViewTest, CopiedTypeDefaultsAreNoOverride) {
  if (!db_) return;
  Exec("INSERT INTO nrvn_s_threshold (dpid, severity, operato, tvalue, duration_seconds, is_default, enabled) VALUES "
       "(1001, 'warning', '<', '4.0', 30, 1, 1), (1001, 'critical', '<', '2', 0, 1, 1)");
  SensorView view;
  ASSERT_EQ(0, LoadSensorView(nullptr, db_, kNow, kCopy, "24h", "", &view, 0, 0, 0));
  EXPECT_FALSE(view.own_thresholds);
  EXPECT_DOUBLE_EQ(4, view.warning.value);
  Exec("UPDATE nrvn_s_threshold SET tvalue='5' WHERE dpid=1001 AND severity='warning'");
  SensorView changed;
  ASSERT_EQ(0, LoadSensorView(nullptr, db_, kNow, kCopy, "24h", "", &changed, 0, 0, 0));
  EXPECT_TRUE(changed.own_thresholds);
  EXPECT_DOUBLE_EQ(5, changed.warning.value);
}

TEST_P(LoadSensorViewTest, VantageCopyOnADeletedProbe) {
  if (!db_) return;
  SensorView view;
  ASSERT_EQ(0, LoadSensorView(nullptr, db_, kNow, kCopy, "24h", "", &view, 0, 0, 0));
  EXPECT_EQ("cpu@v77", view.series_key);
  EXPECT_EQ(kDpid, view.primary_dpid);
  EXPECT_EQ("probe 77 (deleted)", view.place_label);
  EXPECT_EQ("probe 77 was deleted", view.place_note);
  // the sensor's definition defaults apply: it has no own rows
  EXPECT_FALSE(view.own_thresholds);
  EXPECT_EQ("<", view.op);
  EXPECT_DOUBLE_EQ(2, view.critical.value);
  EXPECT_EQ(30, view.warning.sustain_s);
}

TEST_P(LoadSensorViewTest, UnknownSensorAndMissingArguments) {
  if (!db_) return;
  SensorView view;
  EXPECT_EQ(0, LoadSensorView(nullptr, db_, kNow, 4242, "24h", "", &view, 0, 0, 0));
  EXPECT_FALSE(view.found);
  EXPECT_EQ(-1, LoadSensorView(nullptr, nullptr, kNow, kDpid, "24h", "", &view, 0, 0, 0));
  EXPECT_EQ(-1, LoadSensorView(nullptr, db_, kNow, kDpid, "24h", "", nullptr, 0, 0, 0));
}

TEST_P(LoadSensorViewTest, StoreColumnsInstancesAndMarks) {
  if (!db_) return;
  const std::filesystem::path folder = dbtest::TempDir("sensor_view_store");
  {
    CTsdbStoreSet stores(folder.string());
    WriteStore(&stores);
    SensorView view;
    ASSERT_EQ(0, LoadSensorView(&stores, db_, kNow, kDpid, "24h", "", &view, 0, 0, 0));
    ASSERT_TRUE(view.read_done);
    EXPECT_TRUE(view.has_history);
    EXPECT_EQ(kFrom - 3600, view.first_sample_at);
    EXPECT_EQ(kNow, view.last_sample_at);
    EXPECT_EQ(kNow, view.read_until);  // to + lookback lies in the future
    // every column of the window but the five of the hole
    EXPECT_EQ(1441u - 5u, view.times.size());
    ASSERT_EQ(view.times.size(), view.values.size());
    EXPECT_EQ(kFrom, view.times.front());
    EXPECT_TRUE(view.has_before);
    EXPECT_EQ(kFrom - 60, view.before_at);
    EXPECT_FALSE(view.has_after);
    EXPECT_EQ((std::vector<int64_t>{kFrom + 7200, kFrom + 7260, kFrom + 7320, kFrom + 7380, kFrom + 7440}),
              view.error_times);
    // the headline is the highest instance; c's values end six hours before now
    EXPECT_DOUBLE_EQ(30, view.values.front());
    EXPECT_DOUBLE_EQ(30, view.max);
    EXPECT_DOUBLE_EQ(10, view.instance_min);
    EXPECT_DOUBLE_EQ(30, view.instance_max);
    EXPECT_TRUE(view.has_stats);
    // d failed once inside the window and is listed with values all NaN
    ASSERT_EQ((std::vector<std::string>{"a", "b", "c", "d"}), view.instances);
    for (double v : view.instance_values[3]) EXPECT_TRUE(std::isnan(v));
    EXPECT_EQ((std::vector<int64_t>{kFrom + 600}), view.instance_error_times[3]);
    EXPECT_EQ(361u, view.instance_error_times[2].size());
    EXPECT_EQ((std::vector<int32_t>{0, 1, 0, 0}), view.instance_own_thresholds);
    EXPECT_DOUBLE_EQ(15, view.instance_warning[1].value);
    EXPECT_DOUBLE_EQ(18, view.instance_critical[1].value);
    EXPECT_DOUBLE_EQ(25, view.instance_warning[0].value);
    EXPECT_EQ(kNow - 600, view.instance_last_error_at[2]);
    EXPECT_EQ("timed out", view.instance_last_error[2]);
    EXPECT_EQ(0, view.instance_last_error_at[0]);
    ASSERT_EQ(view.times.size(), view.chosen_instance.size());
    EXPECT_EQ(2, view.chosen_instance.front());
    // c was in warning (30 > 25) when it went silent: the newest columns hold its grade
    EXPECT_EQ("c", view.newest_instance);
    EXPECT_EQ(1, view.held.back());
    EXPECT_EQ(1, view.severity.back());
    EXPECT_TRUE(std::isnan(view.values.back()));
    EXPECT_EQ(0, view.aggregate_caption.rfind("most severe of ", 0)) << view.aggregate_caption;
    // at b's spike two instances are in warning
    const size_t spike = static_cast<size_t>(
        std::find(view.times.begin(), view.times.end(), kFrom + 3600) - view.times.begin());
    ASSERT_LT(spike, view.times.size());
    EXPECT_EQ(1, view.severity[spike]);
    EXPECT_EQ(2, view.in_alarm[spike]);  // b by its own level, c by the sensor's
    EXPECT_EQ(3, view.reporting[spike]);
    // marks: one skip naming the other sensor, one counted overrun
    EXPECT_EQ((std::vector<int64_t>{kFrom + 1200}), view.skip_times);
    EXPECT_EQ((std::vector<int64_t>{kOther}), view.skip_dpids);
    EXPECT_EQ((std::vector<std::string>{"Interface walk"}), view.skip_names);
    EXPECT_EQ((std::vector<int64_t>{kFrom + 1800}), view.overrun_times);
    EXPECT_EQ((std::vector<int32_t>{95}), view.overrun_seconds);
    EXPECT_EQ((std::vector<int32_t>{20}), view.overrun_own_s);
    EXPECT_EQ((std::vector<std::string>{"Interface walk"}), view.overrun_by_names);
    EXPECT_EQ(1, view.overrun_count);
    EXPECT_EQ(95, view.overrun_max_s);
    // polled: every column with a value or an error, the hole included
    EXPECT_TRUE(std::is_sorted(view.polled_times.begin(), view.polled_times.end()));
    EXPECT_NE(std::find(view.polled_times.begin(), view.polled_times.end(), kFrom + 7260), view.polled_times.end());

    SensorView copy;
    ASSERT_EQ(0, LoadSensorView(&stores, db_, kNow, kCopy, "24h", "", &copy, 0, 0, 0));
    EXPECT_EQ(1441u, copy.times.size());
    EXPECT_TRUE(copy.instances.empty());
    EXPECT_DOUBLE_EQ(3, copy.avg);
  }
  std::error_code ec;
  std::filesystem::remove_all(folder, ec);
}

// Everything the per-column pass fills, as text (NaN as "nan").
std::string PassDigest(const SensorView& v) {
  std::string out;
  const auto num = [&](double d) { out += std::isnan(d) ? "nan" : std::to_string(d); out += ','; };
  const auto ints = [&](const char* name, const auto& list) {
    out += std::string("\n") + name + ':';
    for (const auto x : list) out += std::to_string(x) + ',';
  };
  const auto nums = [&](const char* name, const std::vector<double>& list) {
    out += std::string("\n") + name + ':';
    for (double x : list) num(x);
  };
  ints("times", v.times);
  nums("values", v.values);
  ints("polled", v.polled_times);
  ints("errors", v.error_times);
  ints("skips", v.skip_times);
  ints("skip_dpids", v.skip_dpids);
  ints("overruns", v.overrun_times);
  ints("overrun_s", v.overrun_seconds);
  ints("overrun_own", v.overrun_own_s);
  ints("overrun_by", v.overrun_by);
  ints("chosen", v.chosen_instance);
  ints("severity", v.severity);
  ints("in_alarm", v.in_alarm);
  ints("reporting", v.reporting);
  ints("held", v.held);
  ints("quiet", v.failing_quiet);
  for (size_t i = 0; i < v.instances.size(); ++i) {
    out += "\ninstance " + v.instances[i];
    nums(" values", v.instance_values[i]);
    ints(" errors", v.instance_error_times[i]);
  }
  out += "\nscalars:";
  for (int64_t x : {int64_t{v.has_before}, v.before_at, int64_t{v.has_after}, v.after_at, int64_t{v.has_stats},
                    int64_t{v.has_instance_range}, int64_t{v.overrun_count}, int64_t{v.overrun_max_s}, v.read_until})
    out += std::to_string(x) + ',';
  for (double x : {v.before_value, v.after_value, v.min, v.max, v.avg, v.instance_min, v.instance_max}) num(x);
  out += "\n" + v.aggregate_caption + "|" + v.newest_instance;
  return out;
}

// The store is read a slice at a time: slices of an hour and of ten minutes
// (the first ones empty, the first with readings shorter than the day its
// states are primed from) give the view a single read gives, column by
// column, for the window, a window anchored inside the readings and a
// custom window whose states are primed from readings before it.
TEST_P(LoadSensorViewTest, SlicedReadsGiveTheViewOfOneRead) {
  if (!db_) return;
  const std::filesystem::path folder = dbtest::TempDir("sensor_view_slices");
  {
    CTsdbStoreSet stores(folder.string());
    WriteStore(&stores);
    struct Window {
      int64_t from, to, anchor;
    };
    // the last: a custom window inside the readings, where c only fails and
    // its grade is primed from the readings before the read
    for (const Window& w : {Window{0, 0, 0}, Window{0, 0, kNow - 5 * 3600}, Window{kNow - 5 * 3600, kNow - 3600, 0}}) {
      SCOPED_TRACE("window " + std::to_string(w.from) + ".." + std::to_string(w.to) + " anchor " +
                   std::to_string(w.anchor));
      SetSensorViewReadSliceSeconds(0);
      SensorView whole;
      ASSERT_EQ(0, LoadSensorView(&stores, db_, kNow, kDpid, "24h", "", &whole, w.from, w.to, w.anchor));
      ASSERT_GT(whole.times.size(), 200u);
      if (w.from > 0) {
        ASSERT_FALSE(whole.held.empty());
        EXPECT_EQ(1, whole.held.front()) << "c's warning before the read holds";
      }
      for (const int64_t slice : {int64_t{3600}, int64_t{600}}) {
        SetSensorViewReadSliceSeconds(slice);
        SensorView sliced;
        ASSERT_EQ(0, LoadSensorView(&stores, db_, kNow, kDpid, "24h", "", &sliced, w.from, w.to, w.anchor));
        EXPECT_EQ(PassDigest(whole), PassDigest(sliced)) << "slices of " << slice << " s";
      }
    }
    SetSensorViewReadSliceSeconds(0);
  }
  std::error_code ec;
  std::filesystem::remove_all(folder, ec);
}

INSTANTIATE_TEST_SUITE_P(Databases, LoadSensorViewTest, ::testing::Values(CDBU::kSqlite, CDBU::kMysql),
                         reporttest::DatabaseName);

TEST(EffectiveThresholdsTest, DerivedFromOtherRowsWhenNoLevelIsSet) {
  SensorView view;
  view.other_thresholds = {{"warning", ">=", 5, 10}, {"critical", ">=", 9, 0}, {"warning", "!=", 3, 0}};
  std::string op;
  ThresholdLevel warning, critical;
  std::vector<SensorThresholdRow> others;
  EXPECT_EQ(1, EffectiveThresholds(view, &op, &warning, &critical, &others));
  EXPECT_EQ(">=", op);
  EXPECT_TRUE(warning.set);
  EXPECT_DOUBLE_EQ(5, warning.value);
  EXPECT_EQ(10, warning.sustain_s);
  EXPECT_TRUE(critical.set);
  ASSERT_EQ(1u, others.size());
  EXPECT_EQ("!=", others[0].op);
  view.warning = {true, 1, 0};
  EXPECT_EQ(0, EffectiveThresholds(view, &op, nullptr, nullptr, &others));
  EXPECT_EQ(">", op);
  EXPECT_EQ(3u, others.size());
  SensorView empty;
  EXPECT_EQ(0, EffectiveThresholds(empty, nullptr, nullptr, nullptr, nullptr));
}

TEST(SelectSensorInstanceTest, AskedInstanceIndex) {
  const struct {
    std::vector<std::string> instances;
    std::string asked;
    int32_t want;
  } cases[] = {
      {{"a", "b"}, "", -1},       {{"a", "b"}, "b", 1},  {{"a", "b"}, "z", -2},
      {{"a"}, "a", -1},           {{"a"}, "z", -2},      {{}, "a", -2},
      {{"a", "b"}, std::string(257, 'a'), -1},
  };
  for (const auto& c : cases) {
    SensorView view;
    view.instances = c.instances;
    SelectSensorInstance(&view, c.asked);
    EXPECT_EQ(c.want, view.selected_index) << c.asked.substr(0, 8) << " of " << c.instances.size();
  }
}

TEST(PlaceLabelTest, ServerProbeAndUnreadableList) {
  std::map<int64_t, ProbeInfo> probes;
  probes[1] = ProbeInfo{"renamed", 1, 0};
  probes[5] = ProbeInfo{"north", 0, 0};
  EXPECT_EQ("this server", PlaceLabel(1, 1, probes));
  EXPECT_EQ("this server", PlaceLabel(-1, 0, probes));
  EXPECT_EQ("probe 5", PlaceLabel(-1, 5, probes));
  EXPECT_EQ("north", PlaceLabel(1, 5, probes));
}

}  // namespace
