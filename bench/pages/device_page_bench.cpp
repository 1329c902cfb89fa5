// The device page's data over a SQLite product database and a store folder
// holding 31 days of six sensors polled every 60 s (two of them with three
// instances, with error, skip and overrun marks): the sensor series alone
// for the 24 h and 30 d ranges, and the whole of LoadDevicePageData and
// LoadDevicePageStates (coverage snapshot cached after the first run); the
// page's render over the loaded records, and the whole page for 24 h.
#include <benchmark/benchmark.h>

#include <cstdlib>
#include <filesystem>
#include <map>
#include <memory>
#include <string>

#include "pages/device/data/device_page_data.h"
#include "pages/device/data/device_page_series.h"
#include "pages/device/render/device_page_render.h"
#include "storage/dbu/dbu.h"
#include "storage/schema.h"
#include "storage/tsdb/tsdb_device_store.h"
#include "storage/tsdb/tsdb_store_set.h"

namespace {

constexpr int64_t kNow = 1800000000;
const char* const kCodes[] = {"cpu", "mem", "ping", "disk", "temp", "load"};

struct Fixture {
  std::filesystem::path dir;
  std::unique_ptr<CDBU> db;
  std::unique_ptr<CTsdbStoreSet> stores;

  Fixture() {
    char tmpl[] = "/tmp/nv-bench-device-page-XXXXXX";
    dir = mkdtemp(tmpl);
    db.reset(new CDBU(CDBU::kSqlite));
    db->ConnectToDBServer((dir / "bench.db").string().c_str());
    CreateAllTablesIfNeeded(db.get());
    db->Update("INSERT INTO nrvn_s_device (did, guid, display_name, status, is_monitored, is_custom, "
               "parent_device_id) VALUES (10, 'd-bench', 'bench', 'up', 1, 0, 0)",
               -1);
    db->Update("INSERT INTO nrvn_s_collection_method (mid, code, mname, is_builtin, detail_kind, created_at) VALUES "
               "(1, 'snmp', 'SNMP', 1, 'snmp', 1)",
               -1);
    for (int i = 0; i < 6; ++i) {
      const std::string pid = std::to_string(100 + i);
      db->Update(("INSERT INTO nrvn_s_parameter_def (pid, code, pname, mid, value_type, unit, is_builtin, "
                  "default_poll_interval) VALUES (" + pid + ", '" + kCodes[i] + "', '" + kCodes[i] +
                  "', 1, 'float', '%', 1, 60)").c_str(),
                 -1);
      db->Update(("INSERT INTO nrvn_s_device_parameter (dpid, did, pid, poll_interval, enabled) VALUES (" +
                  std::to_string(1000 + i) + ", 10, " + pid + ", 60, 1)").c_str(),
                 -1);
      db->Update(("INSERT INTO nrvn_s_param_threshold_default (pid, severity, operato, tvalue) VALUES (" + pid +
                  ", 'warning', '>', '25')").c_str(),
                 -1);
    }
    stores.reset(new CTsdbStoreSet((dir / "tsdb").string()));
    CTsdbDeviceStore* store = stores->GetOrOpen(10);
    for (int64_t t = kNow - 31 * 86400; t <= kNow; t += 60) {
      std::map<std::string, double> row;
      const int64_t k = (t / 60) % 500;
      for (int i = 2; i < 6; ++i) row[kCodes[i]] = static_cast<double>(k % (7 + i));
      for (const char* code : {"cpu", "mem"}) {
        const std::string c = code;
        row[c + ":a"] = 10 + k % 7;
        row[c + ":b"] = 20 + k % 11;
        if (k < 450)
          row[c + ":c"] = 5 + k % 30;
        else
          row["?" + c + ":c"] = 1;
      }
      if (k == 100) row.insert({{"!cpu", 70}, {"!cpu@iv", 60}});
      if (k == 200) row.insert({{"~mem", 1}, {"~mem@dp", 1000}});
      if (k >= 300 && k < 310) row.erase("ping");
      store->Write(t, row);
    }
    stores->FlushEveryStore();
  }
  ~Fixture() {
    stores.reset();
    db.reset();
    std::error_code ec;
    std::filesystem::remove_all(dir, ec);
  }
};

Fixture& Shared() {
  static Fixture f;
  return f;
}

void BM_DevicePageSeries(benchmark::State& state) {
  Fixture& f = Shared();
  DevicePageModel base;
  LoadDevicePageData(f.db.get(), &base, 10);
  base.range_seconds = state.range(0) * 86400;
  CTsdbDeviceStore* store = f.stores->GetOrOpen(10);
  size_t points = 0;
  for (auto _ : state) {
    DevicePageModel m = base;
    LoadDevicePageSeries(store, kNow, &m);
    points = m.sensors[0].chart_times.size();
    benchmark::DoNotOptimize(m.last_response_at);
  }
  state.counters["chart_points"] = static_cast<double>(points);
}
BENCHMARK(BM_DevicePageSeries)->Arg(1)->Arg(30)->Unit(benchmark::kMillisecond);

void BM_DevicePageData(benchmark::State& state) {
  Fixture& f = Shared();
  const char* range = state.range(0) == 1 ? "24h" : "30d";
  for (auto _ : state) {
    DevicePageModel m;
    LoadDevicePageData(f.db.get(), &m, 10);
    LoadDevicePageStates(f.db.get(), f.stores.get(), nullptr, kNow, range, &m, 0);
    benchmark::DoNotOptimize(m.sensors.size());
  }
}
BENCHMARK(BM_DevicePageData)->Arg(1)->Arg(30)->Unit(benchmark::kMillisecond);

// The page itself over the loaded records, and the whole page (data,
// states, series and render) as the route builds it.
void BM_DevicePageRender(benchmark::State& state) {
  Fixture& f = Shared();
  DevicePageModel m;
  LoadDevicePageData(f.db.get(), &m, 10);
  LoadDevicePageStates(f.db.get(), f.stores.get(), nullptr, kNow, state.range(0) == 1 ? "24h" : "30d", &m, 0);
  DevicePageViewer v;
  v.now = kNow;
  size_t bytes = 0;
  for (auto _ : state) {
    std::string page;
    RenderDevicePage(m, v, &page);
    bytes = page.size();
    benchmark::DoNotOptimize(page.data());
  }
  state.counters["page_bytes"] = static_cast<double>(bytes);
}
BENCHMARK(BM_DevicePageRender)->Arg(1)->Arg(30)->Unit(benchmark::kMillisecond);

void BM_DevicePageWhole(benchmark::State& state) {
  Fixture& f = Shared();
  DevicePageViewer v;
  v.now = kNow;
  for (auto _ : state) {
    DevicePageModel m;
    LoadDevicePageData(f.db.get(), &m, 10);
    LoadDevicePageStates(f.db.get(), f.stores.get(), nullptr, kNow, "24h", &m, 0);
    std::string page;
    RenderDevicePage(m, v, &page);
    benchmark::DoNotOptimize(page.data());
  }
}
BENCHMARK(BM_DevicePageWhole)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
