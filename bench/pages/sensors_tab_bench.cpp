// The sensors tab's refresh ("/api/device/sensors") for one device with
// 1,000 sensors (own thresholds on a tenth, 10 added places) over the seeded
// catalog (SQLite): server time and bytes of the monitored part alone
// ("parts=mon", which every tab action refreshes) and of the full answer.
// Goal: under 100 ms for parts=mon.
#include <benchmark/benchmark.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "bench/common/bench_scratch.h"
#include "inventory/inventory_start.h"
#include "pages/sensors/tab/sensors_view.h"
#include "storage/dbu/dbu.h"
#include "storage/schema.h"

namespace {

constexpr int kSensors = 1000;
constexpr int kPlaces = 10;

void Exec(CDBU* db, const std::string& sql) {
  if (db->Update(sql.c_str(), static_cast<int32_t>(sql.size())) < 0) {
    fprintf(stderr, "seed failed: %s: %s\n", sql.c_str(), db->LastErrorText());
    abort();
  }
}

CDBU* TabDb() {
  static CDBU* db = [] {
    const std::filesystem::path dir = BenchScratchFolder("sensors-tab");
    auto* d = new CDBU(CDBU::kSqlite);
    if (d->ConnectToDBServer((dir / "bench.db").c_str()) != 0 || CreateAllTablesIfNeeded(d) != 0 ||
        CreateAllIndexesIfNeeded(d) != 0 || SeedCatalog(d) < 0) {
      abort();
    }
    Exec(d, "INSERT INTO nrvn_s_device (did, guid, display_name, status, is_monitored, is_custom, parent_device_id, "
            "tree_sequence, node_kind) VALUES (1, 'bench-dev', 'Core switch', 'up', 1, 0, 0, 10, 'switch')");
    Exec(d, "INSERT INTO nrvn_s_probe (pbid, guid, pbname, is_local, status) VALUES (3, 'p3', 'branch', 0, 'online')");
    Exec(d, "BEGIN");
    Exec(d, "WITH RECURSIVE s(i) AS (SELECT 0 UNION ALL SELECT i + 1 FROM s WHERE i < " + std::to_string(kSensors - 1) +
                "), p AS (SELECT pid, ROW_NUMBER() OVER (ORDER BY pid) - 1 AS n FROM nrvn_s_parameter_def), "
                "c AS (SELECT COUNT(*) AS k FROM nrvn_s_parameter_def) INSERT INTO nrvn_s_device_parameter (did, pid, "
                "poll_interval, enabled, last_polled_at, last_value, last_status, vantage_pbid, primary_dpid) SELECT "
                "1, p.pid, 60, 1, CAST(strftime('%s','now') AS INTEGER) - 20, '42.5', CASE WHEN s.i % 50 = 0 THEN "
                "'error' ELSE 'ok' END, 0, 0 FROM s, c, p WHERE p.n = s.i % c.k");
    Exec(d, "UPDATE nrvn_s_device_parameter SET vantage_pbid=3, primary_dpid=dpid-1 WHERE dpid IN (SELECT dpid FROM "
            "nrvn_s_device_parameter ORDER BY dpid DESC LIMIT " + std::to_string(kPlaces) + ")");
    Exec(d, "INSERT INTO nrvn_s_threshold (dpid, severity, operato, tvalue, is_default, enabled) SELECT dpid, "
            "'critical', '>', '90', 0, 1 FROM nrvn_s_device_parameter WHERE dpid % 10 = 0");
    Exec(d, "INSERT INTO nrvn_s_alert (did, dpid, severity, state, message, raised_at) SELECT 1, dpid, 'critical', "
            "'active', 'error: no response', 1700000000 FROM nrvn_s_device_parameter WHERE last_status='error'");
    Exec(d, "COMMIT");
    return d;
  }();
  return db;
}

void Refresh(benchmark::State& state, bool withAvailable) {
  CDBU* db = TabDb();
  size_t bytes = 0;
  for (auto _ : state) {
    DeviceSensorsView view;
    LoadDeviceSensorsView(&view, db, 1, withAvailable);
    std::string json;
    DeviceSensorsJson(view, "&amp;tabs=1", &json, withAvailable, nullptr);
    bytes = json.size();
    benchmark::DoNotOptimize(json.data());
  }
  state.counters["bytes"] = static_cast<double>(bytes);
}

void BM_DeviceSensorsMonitoredOnly(benchmark::State& state) { Refresh(state, false); }
void BM_DeviceSensorsFull(benchmark::State& state) { Refresh(state, true); }

// The parts of the refresh: the sensor list's statements, and the rows'
// HTML with its JSON escape.
void BM_DeviceSensorListRead(benchmark::State& state) {
  CDBU* db = TabDb();
  for (auto _ : state) {
    std::vector<DeviceSensorRow> rows;
    LoadDeviceSensorList(db, &rows, 1);
    benchmark::DoNotOptimize(rows.data());
  }
}
void BM_DeviceSensorRowsHtml(benchmark::State& state) {
  DeviceSensorsView view;
  LoadDeviceSensorsView(&view, TabDb(), 1, false);
  for (auto _ : state) {
    std::string json;
    DeviceSensorsJson(view, "&amp;tabs=1", &json, false, nullptr);
    benchmark::DoNotOptimize(json.data());
  }
}

BENCHMARK(BM_DeviceSensorListRead)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_DeviceSensorRowsHtml)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_DeviceSensorsMonitoredOnly)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_DeviceSensorsFull)->Unit(benchmark::kMillisecond);

}  // namespace
