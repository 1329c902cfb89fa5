// One report fixture on SQLite or MariaDB: monitored, unmonitored and
// built-in devices, alerts across both edges of the window, a run history
// with a stopped gap and a network-blind span, a time-series store folder
// with a vantage copy, an instance series, an all-NaN series and a marker
// series, and a real event store with availability changes.
#pragma once

#include <gtest/gtest.h>

#include <cmath>
#include <filesystem>
#include <limits>
#include <memory>
#include <string>

#include "history/app_state.h"
#include "history/coverage/watch_coverage_cache.h"
#include "history/watch_beat.h"
#include "storage/tsdb/tsdb_device_store.h"
#include "storage/tsdb/tsdb_store_set.h"
#include "telemetry/event_store.h"
#include "telemetry/telemetry_receiver.h"
#include "tests/reports/helpers/report_db_fixture.h"

namespace reporttest {

// A UTC midnight.
constexpr int64_t kDay = 1699920000;
constexpr int64_t kNow = kDay + 2 * 86400;

class ReportFixture : public ReportDbTest {
 protected:
  void SetUpFixture(const std::string& tag) {
    ResetWatchLiveState();
    ForgetCachedWatchCoverage();
    OpenDatabase(tag);
    if (HasFatalFailure() || IsSkipped()) return;
    folder_ = dbtest::TempDir(tag + "-store");
    // devices: 1-3 monitored, 4 built in, 5 not monitored
    Device(1, "alpha", "10.0.0.1", 1, "g-1");
    Device(2, "bravo, the second", "10.0.0.2", 1, "g-2");
    Device(3, "charlie", "10.0.0.3", 1, "g-3");
    Device(4, "self", "127.0.0.1", 1, "norvane-self-0000");
    Device(5, "delta", "10.0.0.5", 0, "g-5");
    // alerts of alpha: delays to acknowledge 10, 20, 30, 40
    Alert(1, "error", kDay + 100, kDay + 110, kDay + 3600);
    Alert(1, "warning", kDay + 200, kDay + 220, kDay + 3601);
    Alert(1, "info", kDay + 300, kDay + 330, 0);
    Alert(1, "critical", kDay + 400, kDay + 440, kDay + 450);
    Alert(2, "warning", kDay + 500, 0, kDay + 800);
    Alert(3, "critical", kDay - 1000, 0, 0);  // raised before the window, still open
    Alert(4, "critical", kDay + 600, kDay + 601, 0);  // built in
    Alert(1, "error", kDay - 5000, 0, kDay - 10);  // cleared before the window
    // sensors of alpha: ping every 60 s created mid-window, its copy polled
    // from probe 2 every 120 s, and the instances of a cpu sensor
    Exec("INSERT INTO nrvn_s_probe (pbid, guid, pbname, is_local, status) VALUES (2, 'pb-2', 'branch', 0, 'online')");
    ParamDef(11, "ping", "Ping");
    ParamDef(12, "cpu", "CPU load");
    ParamDef(13, "dead", "Dead");
    Sensor(101, 1, 11, 60, kDay + 1800, 0, 0);
    Sensor(102, 1, 11, 120, 0, 2, 101);
    Sensor(103, 1, 12, 0, 0, 0, 0);
    Sensor(104, 1, 13, 60, 0, 0, 0);
    {
      CTsdbStoreSet writer(folder_.string());
      CTsdbDeviceStore* a = writer.GetOrOpen(1);
      a->Write(kDay - 3600, {{"ping", 1.0}});
      for (int k = 0; k <= 30; ++k) a->Write(kDay + 1805 + 58 * k, {{"ping", double(k)}, {"ping@v2", 2.0 * k}});
      a->Write(kDay + 600, {{"cpu:core0", 40.0}, {"cpu:core1", 60.0}, {"?ping", 1.0},
                            {"dead", std::numeric_limits<double>::quiet_NaN()}});
      a->Write(kDay + 700, {{"cpu:core0", 50.0}, {"dead", std::numeric_limits<double>::quiet_NaN()}});
      writer.GetOrOpen(2)->Write(kDay + 1800, {{"ping", 5.0}});
      writer.GetOrOpen(5)->Write(kDay - 7200, {{"ping", 5.0}});
      writer.GetOrOpen(4)->Write(kDay - 7200, {{"ping", 5.0}});
      writer.FlushEveryStore();
    }
    stores_ = std::make_unique<CTsdbStoreSet>(folder_.string());
    // the run history: a run, a stop [kDay+5000, kDay+5600), a run, a blind
    // run [kDay+6000, kDay+6300), the current run
    AddSpan(kDay - 86400, kDay + 4970, 0);
    AddSpan(kDay + 5600, kDay + 5970, 0);
    AddSpan(kDay + 6000, kDay + 6270, 1);
    AddSpan(kDay + 6300, kDay + 3 * 86400, 0);
    ASSERT_EQ(AppStateSetInt64(db_, "watch_since_v1", kDay - 86400), 0);
    // availability: alpha down [kDay-3000, kDay-2500) and [kDay+1000, kDay+2000),
    // delta down [kDay-3000, kDay-2500)
    eventsPath_ = (folder_ / "events.db").string();
    ASSERT_EQ(0, events_.Open(eventsPath_.c_str()));
    Availability(1, "10.0.0.1", kDay - 3000, true);
    Availability(1, "10.0.0.1", kDay - 2500, false);
    Availability(1, "10.0.0.1", kDay + 1000, true);
    Availability(1, "10.0.0.1", kDay + 2000, false);
    Availability(5, "10.0.0.5", kDay - 3000, true);
    Availability(5, "10.0.0.5", kDay - 2500, false);
    ASSERT_EQ(0, events_.Control(kTelemetryControlFlush));
  }
  void TearDown() override {
    events_.Close();
    ForgetCachedWatchCoverage();
    stores_.reset();
    std::error_code ec;
    if (!folder_.empty()) std::filesystem::remove_all(folder_, ec);
  }

  void Device(int64_t did, const std::string& name, const std::string& address, int monitored,
              const std::string& guid) {
    Exec("INSERT INTO nrvn_s_device (did, guid, display_name, primary_address, status, is_monitored, is_custom) "
         "VALUES (" + std::to_string(did) + ", '" + guid + "', '" + name + "', '" + address + "', 'up', " +
         std::to_string(monitored) + ", 0)");
  }
  void Alert(int64_t did, const std::string& severity, int64_t raised, int64_t acked, int64_t cleared) {
    Exec("INSERT INTO nrvn_s_alert (did, dpid, severity, state, raised_at, acknowledged_at, cleared_at) VALUES (" +
         std::to_string(did) + ", 0, '" + severity + "', 'open', " + std::to_string(raised) + ", " +
         (acked ? std::to_string(acked) : "NULL") + ", " + (cleared ? std::to_string(cleared) : "NULL") + ")");
  }
  void ParamDef(int64_t pid, const std::string& code, const std::string& name) {
    Exec("INSERT INTO nrvn_s_parameter_def (pid, code, pname, mid, value_type, is_builtin, default_poll_interval) "
         "VALUES (" + std::to_string(pid) + ", '" + code + "', '" + name + "', 1, 'float', 1, 60)");
  }
  void Sensor(int64_t dpid, int64_t did, int64_t pid, int64_t interval, int64_t created, int64_t vantage,
              int64_t primary) {
    Exec("INSERT INTO nrvn_s_device_parameter (dpid, did, pid, poll_interval, enabled, created_at, vantage_pbid, "
         "primary_dpid) VALUES (" + std::to_string(dpid) + ", " + std::to_string(did) + ", " + std::to_string(pid) +
         ", " + std::to_string(interval) + ", 1, " + std::to_string(created) + ", " + std::to_string(vantage) + ", " +
         std::to_string(primary) + ")");
  }
  void AddSpan(int64_t start, int64_t lastSeen, int kind) {
    Exec("INSERT INTO nrvn_s_watch_span (started_at, last_seen_at, tick_s, kind, cycles) VALUES (" +
         std::to_string(start) + ", " + std::to_string(lastSeen) + ", 30, " + std::to_string(kind) + ", 1)");
  }
  void Availability(int64_t did, const std::string& address, int64_t at, bool down) {
    TelemetryEvent e;
    e.kind = 4;
    e.ts_unix = at;
    e.source_ip = address;
    e.did = did;
    e.severity = down ? 2 : 6;
    e.msgid = down ? "device.down" : "device.up";
    ASSERT_EQ(0, events_.Consume(e));
  }

  std::filesystem::path folder_;
  std::unique_ptr<CTsdbStoreSet> stores_;
  CEventStore events_;
  std::string eventsPath_;
};

}  // namespace reporttest
