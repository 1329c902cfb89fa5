// The device page's data over a SQLite product database and a store folder
// holding 31 days of six sensors polled every 60 s (two of them with three
// instances, with error, skip and overrun marks): the sensor series alone
// for the 24 h and 30 d ranges, and the whole of LoadDevicePageData and
// LoadDevicePageStates (coverage snapshot cached after the first run); the
// page's render over the loaded records, and the whole page for 24 h as its
// route builds it in process and as a console serves it: "/device" through
// the device controller, the session gate and the web server on loopback,
// with an API token (median and 95th percentile of the answers). A second
// fixture: one device with 200 sensors.
#include <benchmark/benchmark.h>
#include <civetweb.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "bench/common/bench_scratch.h"
#include "bench/common/bench_usage.h"
#include "pages/device/data/device_page_data.h"
#include "pages/device/device_controller.h"
#include "pages/device/device_routes.h"
#include "pages/device/data/device_page_series.h"
#include "pages/device/device_page_route.h"
#include "pages/device/render/device_page_render.h"
#include "storage/dbu/dbu.h"
#include "storage/schema.h"
#include "storage/tsdb/tsdb_device_store.h"
#include "storage/tsdb/tsdb_store_set.h"
#include "tests/web/web_http_client.h"
#include "web/access/accounts/api_token.h"
#include "web/access/request_gate.h"
#include "web/server/web_server.h"

namespace {

constexpr int64_t kNow = 1800000000;
const char* const kCodes[] = {"cpu", "mem", "ping", "disk", "temp", "load"};

struct Fixture {
  std::filesystem::path dir;
  std::unique_ptr<CDBU> db;
  std::unique_ptr<CTsdbStoreSet> stores;

  Fixture() {
    dir = BenchScratchFolder("device-page");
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
// skip and overrun marks) and a day of 60 s readings each.
struct WideFixture {
  std::filesystem::path dir;
  std::unique_ptr<CDBU> db;
  std::unique_ptr<CTsdbStoreSet> stores;

  WideFixture() {
    dir = BenchScratchFolder("device-wide");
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

double Ms(std::chrono::steady_clock::time_point a, std::chrono::steady_clock::time_point b) {
  return std::chrono::duration<double, std::milli>(b - a).count();
}

// Median and p95 of the samples (sorted in place) as two counters.
void Report(benchmark::State& state, const char* name, std::vector<double>* v) {
  std::sort(v->begin(), v->end());
  const double median = v->empty() ? 0 : (*v)[v->size() / 2];
  const double p95 = v->empty() ? 0 : (*v)[static_cast<size_t>(0.95 * static_cast<double>(v->size() - 1) + 0.5)];
  state.counters[std::string(name) + "_median_ms"] = median;
  state.counters[std::string(name) + "_p95_ms"] = p95;
}

// Each iteration 20 requests for "/device?did=20&range=24h" through the
// route's steps (BuildDevicePage, then RenderDevicePage): the page, and
// apart from it the device and sensor rows (LoadDevicePageData, which holds
// the database's sequence lock throughout), the series alone
// (LoadDevicePageSeries over the loaded model) and the render.
void BM_DevicePageWide(benchmark::State& state) {
  static WideFixture f;
  using Clock = std::chrono::steady_clock;
  DevicePageQuery query;
  query.did = "20";
  query.range = "24h";
  query.tier = "senior";
  query.now = kNow;
  std::vector<double> page, data, series, render;
  size_t bytes = 0;
  CTsdbDeviceStore* store = f.stores->GetOrOpen(20);
  for (auto _ : state) {
    for (int i = 0; i < 20; ++i) {
      const auto t0 = Clock::now();
      DevicePageModel m;
      DevicePageViewer v;
      BuildDevicePage(f.db.get(), f.stores.get(), nullptr, query, &m, &v);
      const auto t1 = Clock::now();
      std::string html;
      RenderDevicePage(m, v, &html);
      const auto t2 = Clock::now();
      page.push_back(Ms(t0, t2));
      render.push_back(Ms(t1, t2));
      bytes = html.size();
      benchmark::DoNotOptimize(html.data());

      const auto t3 = Clock::now();
      DevicePageModel rows;
      LoadDevicePageData(f.db.get(), &rows, 20);
      const auto t4 = Clock::now();
      LoadDevicePageSeries(store, kNow, &m);
      const auto t5 = Clock::now();
      data.push_back(Ms(t3, t4));
      series.push_back(Ms(t4, t5));
      benchmark::DoNotOptimize(m.last_response_at);
    }
  }
  Report(state, "page", &page);
  Report(state, "data", &data);
  Report(state, "series", &series);
  Report(state, "render", &render);
  state.counters["page_bytes"] = static_cast<double>(bytes);
}
BENCHMARK(BM_DevicePageWide)->Unit(benchmark::kMillisecond)->Iterations(1)->Repetitions(3)->UseRealTime();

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

// The same page as a console serves it: "/device?did=10" through the device
// controller behind the console's gate, a new loopback connection a request
// (as a browser's first visit), the answer checked whole.
void BM_DevicePageThroughTheController(benchmark::State& state) {
  Fixture& f = Shared();
  CDBU* db = f.db.get();
  if (db->Update("INSERT OR IGNORE INTO nrvn_s_user (uid, username, display_name, email, password_hash, is_active, "
                 "created_at, tier, is_ldap) VALUES (1, 'bench', '', '', 'x', 1, 1, 'senior', 0)",
                 -1) < 0)
    return state.SkipWithError("no user");
  std::string token;
  int64_t atid = 0;
  if (CreateApiToken(db, "bench", 1, false, 0, 1, &token, &atid) != 0) return state.SkipWithError("no token");
  CWGUIModelViewControllerNV_Device device(nullptr);
  device.SetDatabaseSource([](void* c) { return static_cast<CDBU*>(c); }, db);
  device.SetTsdbStores(f.stores.get());
  device.SetClock([] { return kNow; });
  nv_console_gate_t gate;
  gate.database = [](void* c) { return static_cast<CDBU*>(c); };
  gate.context = db;
  CWebServer server;
  if (server.ListeningPortsText("127.0.0.1", 0, false) != 0 || server.Start() != 0)
    return state.SkipWithError("web server not started");
  mg_server_port sp[2];
  mg_get_server_ports(server.Context(), 2, sp);
  const int port = sp[0].port;
  server.SetGate(ConsoleGate, &gate);
  server.AddHandler(kDevicePageUri, &device, DeviceUriAccess(kDevicePageUri));
  const std::string request = "GET /device?did=10 HTTP/1.1\r\nHost: 127.0.0.1\r\nConnection: close\r\n"
                              "Authorization: Bearer " + token + "\r\n\r\n";
  std::vector<double> ms;
  size_t bytes = 0;
  for (auto _ : state) {
    const auto start = std::chrono::steady_clock::now();
    const nv_http_reply_t r = HttpExchange(port, request);
    ms.push_back(std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count());
    if (r.status != 200 || r.body.find("</html>") == std::string::npos) {
      server.Stop();
      return state.SkipWithError(("the page was not served: " + std::to_string(r.status) + " " +
                                  r.body.substr(0, 200)).c_str());
    }
    bytes = r.body.size();
  }
  server.Stop();
  std::sort(ms.begin(), ms.end());
  state.counters["median_ms"] = ms[ms.size() / 2];
  state.counters["p95_ms"] = ms[static_cast<size_t>(0.95 * static_cast<double>(ms.size() - 1))];
  state.counters["page_bytes"] = static_cast<double>(bytes);
}
BENCHMARK(BM_DevicePageThroughTheController)->Unit(benchmark::kMillisecond)->Iterations(40)->UseRealTime();

}  // namespace

// What --help prints.
constexpr char kBenchUsage[] =
    "usage: bench_device_page [benchmark options]\n"
    "The device page's data, render and served page over 31 days of six sensors.\n";

NV_BENCH_MAIN(kBenchUsage);
