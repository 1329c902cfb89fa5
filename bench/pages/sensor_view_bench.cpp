// LoadSensorView over a SQLite product database and a store folder holding
// a week of a three-instance sensor polled every 60 s (about 10,000 columns,
// with error and overrun marks), for the 24 h and 7 d ranges; then the gap
// analysis and the bucketed readings table over the 7 d view.
#include <benchmark/benchmark.h>

#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <map>
#include <memory>
#include <string>

#include "bench/common/bench_scratch.h"
#include "bench/common/bench_usage.h"
#include "pages/sensors/view/gap_spans.h"
#include "pages/sensors/view/readings_table.h"
#include "pages/sensors/view/sensor_view.h"
#include "storage/dbu/dbu.h"
#include "storage/schema.h"
#include "storage/tsdb/tsdb_device_store.h"
#include "storage/tsdb/tsdb_store_set.h"

namespace {

constexpr int64_t kNow = 1800000000;

struct Fixture {
  std::filesystem::path dir;
  std::unique_ptr<CDBU> db;
  std::unique_ptr<CTsdbStoreSet> stores;

  Fixture() {
    dir = BenchScratchFolder("sensor-view");
    db.reset(new CDBU(CDBU::kSqlite));
    db->ConnectToDBServer((dir / "bench.db").string().c_str());
    CreateAllTablesIfNeeded(db.get());
    for (const char* sql :
         {"INSERT INTO nrvn_s_device (did, guid, display_name, status, is_monitored, is_custom, parent_device_id) "
          "VALUES (10, 'd-bench', 'bench', 'up', 1, 0, 0)",
          "INSERT INTO nrvn_s_collection_method (mid, code, mname, is_builtin, detail_kind, created_at) VALUES "
          "(1, 'snmp', 'SNMP', 1, 'snmp', 1)",
          "INSERT INTO nrvn_s_parameter_def (pid, code, pname, mid, value_type, unit, is_builtin, "
          "default_poll_interval) VALUES (100, 'cpu', 'CPU load', 1, 'float', '%', 1, 60)",
          "INSERT INTO nrvn_s_device_parameter (dpid, did, pid, poll_interval, enabled) VALUES (1000, 10, 100, 60, 1)",
          "INSERT INTO nrvn_s_threshold (dpid, severity, operato, tvalue, is_default, enabled) VALUES "
          "(1000, 'warning', '>', '25', 0, 1)"})
      db->Update(sql, -1);
    stores.reset(new CTsdbStoreSet((dir / "tsdb").string()));
    CTsdbDeviceStore* store = stores->GetOrOpen(10);
    for (int64_t t = kNow - 8 * 86400; t <= kNow; t += 60) {
      std::map<std::string, double> row;
      const int64_t k = (t / 60) % 500;
      row["cpu:a"] = 10 + k % 7;
      row["cpu:b"] = 20 + k % 11;
      if (k < 450)
        row["cpu:c"] = 5 + k % 30;
      else
        row["?cpu:c"] = 1;
      if (k == 100) {
        row["!cpu"] = 70;
        row["!cpu@iv"] = 60;
      }
      store->Write(t, row);
    }
    stores->FlushAll();
  }
  ~Fixture() {
    stores.reset();
    db.reset();
    std::error_code ec;
    std::filesystem::remove_all(dir, ec);
  }
};

Fixture& Shared() {
  static Fixture fixture;
  return fixture;
}

void BM_LoadSensorView(benchmark::State& state) {
  Fixture& f = Shared();
  const char* range = state.range(0) == 1 ? "24h" : "7d";
  for (auto _ : state) {
    SensorView view;
    LoadSensorView(f.stores.get(), f.db.get(), kNow, 1000, range, "raw", &view, 0, 0, 0);
    benchmark::DoNotOptimize(view.times.size());
  }
}
BENCHMARK(BM_LoadSensorView)->Arg(1)->Arg(7)->Unit(benchmark::kMillisecond);

void BM_GapsAndReadings(benchmark::State& state) {
  Fixture& f = Shared();
  SensorView view;
  LoadSensorView(f.stores.get(), f.db.get(), kNow, 1000, "7d", "1h", &view, 0, 0, 0);
  for (auto _ : state) {
    ChartGaps gaps;
    AnalyzeChartGaps(view, &gaps);
    std::string html = GapSpanRectsHtml(view, gaps) + CoverageNoteHtml(view, gaps);
    for (size_t i = 0; i < view.instances.size(); ++i)
      html += InstanceFailureMarksHtml(view, static_cast<int64_t>(i), [](double v) { return 200 - v; }, &gaps);
    PlotSeries plot;
    PickPlotSeries(view, &plot);
    std::vector<ReadingBucket> buckets;
    std::vector<ReadingRow> rows;
    ReadingsPage page;
    PrepareReadingsTable(view, plot, kNow, &buckets, &rows, &page);
    benchmark::DoNotOptimize(html.size() + rows.size());
  }
}
BENCHMARK(BM_GapsAndReadings)->Unit(benchmark::kMillisecond);

}  // namespace

// What --help prints.
constexpr char kBenchUsage[] =
    "usage: bench_sensor_view [benchmark options]\n"
    "LoadSensorView over a week of a three-instance sensor, and the gap analysis and readings table.\n";

NV_BENCH_MAIN(kBenchUsage);
