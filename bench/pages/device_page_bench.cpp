// The device page's data over a SQLite product database and a store folder
// holding 31 days of six sensors polled every 60 s (two of them with three
// instances, with error, skip and overrun marks): the sensor series alone
// for the 24 h and 30 d ranges, and the whole of LoadDevicePageData and
// LoadDevicePageStates (coverage snapshot cached after the first run); the
// page's render over the loaded records, and the whole page for 24 h.
#include <benchmark/benchmark.h>

#include <chrono>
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

// One device with 200 sensors (every tenth with three instances, error,
// skip and overrun marks) and a day of 60 s readings each: the whole page
// for 24 h, with the time of data, series and render apart.
struct WideFixture {
  std::filesystem::path dir;
  std::unique_ptr<CDBU> db;
  std::unique_ptr<CTsdbStoreSet> stores;

  WideFixture() {
    char tmpl[] = "/tmp/nv-bench-device-wide-XXXXXX";
    dir = mkdtemp(tmpl);
    db.reset(new CDBU(CDBU::kSqlite));
    db->ConnectToDBServer((dir / "bench.db").string().c_str());
    CreateAllTablesIfNeeded(db.get());
    db->Update("INSERT INTO nrvn_s_device (did, guid, display_name, status, is_monitored, is_custom, "
               "parent_device_id) VALUES (20, 'd-wide', 'wide', 'up', 1, 0, 0)",
               -1);
    db->Update("INSERT INTO nrvn_s_collection_method (mid, code, mname, is_builtin, detail_kind, created_at) VALUES "
               "(1, 'snmp', 'SNMP', 1, 'snmp', 1)",
               -1);
    db->Update("BEGIN", -1);
    for (int i = 0; i < 200; ++i) {
      const std::string pid = std::to_string(2000 + i);
      db->Update(("INSERT INTO nrvn_s_parameter_def (pid, code, pname, mid, value_type, unit, is_builtin, "
                  "default_poll_interval) VALUES (" + pid + ", 's" + std::to_string(i) + "', 'Sensor " +
                  std::to_string(i) + "', 1, 'float', '%', 1, 60)").c_str(),
                 -1);
      db->Update(("INSERT INTO nrvn_s_device_parameter (dpid, did, pid, poll_interval, enabled, last_status) VALUES (" +
                  std::to_string(20000 + i) + ", 20, " + pid + ", 60, 1, 'ok')").c_str(),
                 -1);
    }
    db->Update("COMMIT", -1);
    stores.reset(new CTsdbStoreSet((dir / "tsdb").string()));
    CTsdbDeviceStore* store = stores->GetOrOpen(20);
    for (int64_t t = kNow - 86400; t <= kNow; t += 60) {
      std::map<std::string, double> row;
      const int64_t k = (t / 60) % 500;
      for (int i = 0; i < 200; ++i) {
        const std::string c = "s" + std::to_string(i);
        if (i % 10 == 0) {
          row[c + ":a"] = 10 + k % 7;
          row[c + ":b"] = 20 + k % 11;
          row[c + ":c"] = 5 + k % 30;
        } else if (k >= 300 && k < 305) {
          row["?" + c] = 1;
        } else {
          row[c] = static_cast<double>((k + i) % 40);
        }
      }
      if (k == 100) row.insert({{"!s1", 70}, {"!s1@iv", 60}});
      if (k == 200) row.insert({{"~s2", 1}, {"~s2@dp", 20003}});
      store->Write(t, row);
    }
    stores->FlushEveryStore();
  }
  ~WideFixture() {
    stores.reset();
    db.reset();
    std::error_code ec;
    std::filesystem::remove_all(dir, ec);
  }
};

void BM_DevicePageWide(benchmark::State& state) {
  static WideFixture f;
  DevicePageViewer v;
  v.now = kNow;
  double data = 0, states = 0, render = 0;
  size_t bytes = 0;
  using Clock = std::chrono::steady_clock;
  for (auto _ : state) {
    const auto t0 = Clock::now();
    DevicePageModel m;
    LoadDevicePageData(f.db.get(), &m, 20);
    const auto t1 = Clock::now();
    LoadDevicePageStates(f.db.get(), f.stores.get(), nullptr, kNow, "24h", &m, 0);
    const auto t2 = Clock::now();
    std::string page;
    RenderDevicePage(m, v, &page);
    const auto t3 = Clock::now();
    data += std::chrono::duration<double, std::milli>(t1 - t0).count();
    states += std::chrono::duration<double, std::milli>(t2 - t1).count();
    render += std::chrono::duration<double, std::milli>(t3 - t2).count();
    bytes = page.size();
    benchmark::DoNotOptimize(page.data());
  }
  const double n = static_cast<double>(state.iterations());
  state.counters["data_ms"] = data / n;
  state.counters["states_series_ms"] = states / n;
  state.counters["render_ms"] = render / n;
  state.counters["page_bytes"] = static_cast<double>(bytes);
}
BENCHMARK(BM_DevicePageWide)->Unit(benchmark::kMillisecond)->Iterations(20)->Repetitions(3);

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
