// The discovery page, the devices page and "/api/status" over 10,000 devices in 500 groups
// with 20 sensors each (SQLite): the server time and bytes of each answer
// (raw and gzip-compressed), the feed as a poll builds it from the kept
// roll-ups, the devices page served by a console server on
// loopback (median and 95th percentile), and the 95th percentile of
// "/api/status" with 20 clients polling one console server with API tokens,
// all at once on a fresh console and every 250 ms on one whose feed was
// built before. Goals: the devices page through the console under 100 ms
// median and 150 ms p95, "/api/status" of the fresh console under 100 ms
// p95, the others under 150 ms.
#include <benchmark/benchmark.h>
#include <civetweb.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <initializer_list>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "bench/common/bench_scratch.h"
#include "bench/common/bench_usage.h"
#include "pages/devices/discovery_controller.h"
#include "pages/devices/discovery_page.h"
#include "pages/devices/discovery_routes.h"
#include "pages/devices/list/device_table.h"
#include "pages/devices/list/devices_bootstrap.h"
#include "pages/devices/list/devices_model.h"
#include "pages/devices/list/devices_page.h"
#include "web/server/web_assets.h"
#include "inventory/status/device_rollup.h"
#include "inventory/status/observe_status.h"
#include "collect/results/sensor_result_write.h"
#include "storage/dbu/dbu.h"
#include "storage/schema.h"
#include "tests/web/web_http_client.h"
#include "web/access/accounts/api_token.h"
#include "web/access/request_gate.h"
#include "web/server/gzip_answer.h"
#include "web/server/request_timing.h"
#include "web/server/web_server.h"

namespace {

constexpr int kGroups = 500;
constexpr int kDevicesPerGroup = 20;
constexpr int kSensorsPerDevice = 20;

struct nv_bench_db_t {
  std::filesystem::path dir;
  std::unique_ptr<CDBU> db;
  std::string token;
};

void Run(CDBU* db, const std::string& sql) {
  if (db->Update(sql.c_str(), static_cast<int32_t>(sql.size())) < 0) {
    fprintf(stderr, "seed failed: %s: %s\n", sql.c_str(), db->LastErrorText());
    abort();
  }
}

nv_bench_db_t* g_inventory = nullptr;  // made on first use, removed by main

nv_bench_db_t& Inventory() {
  static nv_bench_db_t* b = g_inventory = [] {
    auto* x = new nv_bench_db_t();
    x->dir = BenchScratchFolder("pages");
    x->db = std::make_unique<CDBU>(CDBU::kSqlite);
    if (x->db->ConnectToDBServer((x->dir / "bench.db").c_str()) != 0 || CreateAllTablesIfNeeded(x->db.get()) != 0 ||
        CreateAllIndexesIfNeeded(x->db.get()) != 0) {
      abort();
    }
    CDBU* db = x->db.get();
    Run(db, "BEGIN");
    Run(db, "WITH RECURSIVE g(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM g WHERE i < " + std::to_string(kGroups) +
                ") INSERT INTO nrvn_s_device (did, guid, display_name, status, is_monitored, is_custom, "
                "parent_device_id, tree_sequence, node_kind) SELECT i, 'group-' || i, 'Site ' || i, 'discovered', 0, "
                "0, 0, i * 10, 'group' FROM g");
    const int devices = kGroups * kDevicesPerGroup;
    Run(db, "WITH RECURSIVE d(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM d WHERE i < " + std::to_string(devices) +
                ") INSERT INTO nrvn_s_device (did, guid, display_name, primary_address, vendor, model, status, "
                "is_monitored, is_custom, parent_device_id, tree_sequence, node_kind) SELECT 1000 + i, 'dev-' || i, "
                "'host-' || i || '.example.net', '10.' || (i / 65536) || '.' || ((i / 256) % 256) || '.' || (i % 256), "
                "'Example Networks', 'Model ' || (i % 7), 'monitored', 1, 0, 1 + (i - 1) / " +
                std::to_string(kDevicesPerGroup) + ", i * 10, 'server' FROM d");
    Run(db, "INSERT INTO nrvn_s_collection_method (mid, code, mname, is_builtin, detail_kind, created_at) VALUES "
            "(1, 'icmp', 'Ping', 1, 'config', 0)");
    Run(db, "INSERT INTO nrvn_s_parameter_def (pid, code, pname, mid, value_type, is_builtin, default_poll_interval) "
            "VALUES (1, 'icmp.rtt', 'Ping time', 1, 'gauge', 1, 60)");
    Run(db, "WITH RECURSIVE s(i) AS (SELECT 0 UNION ALL SELECT i + 1 FROM s WHERE i < " +
                std::to_string(devices * kSensorsPerDevice - 1) +
                ") INSERT INTO nrvn_s_device_parameter (did, pid, poll_interval, enabled, last_polled_at, "
                "last_status) SELECT 1001 + i / " + std::to_string(kSensorsPerDevice) +
                ", 1, 60, 1, 1700000000, CASE WHEN i % 97 = 0 THEN 'warning' ELSE 'ok' END FROM s");
    Run(db, "COMMIT");
    Run(db, "INSERT INTO nrvn_s_user (uid, username, display_name, email, password_hash, is_active, created_at, tier, "
            "is_ldap) VALUES (1, 'bench', '', '', 'x', 1, 1, 'junior', 0)");
    int64_t atid = 0;
    if (CreateApiToken(db, "bench", 1, false, 0, 1, &x->token, &atid) != 0) abort();
    return x;
  }();
  return *b;
}

void Sizes(benchmark::State& state, const std::string& body) {
  std::string packed;
  GzipCompress(body.data(), body.size(), &packed, GzipAnswerLevel(body.size()));
  state.counters["raw_bytes"] = static_cast<double>(body.size());
  state.counters["gzip_bytes"] = static_cast<double>(packed.size());
}

void BM_StatusFeedJson(benchmark::State& state) {
  CDBU* db = Inventory().db.get();
  std::string body;
  for (auto _ : state) {
    body = ObserveStatusJson(db, 1700000100);
    benchmark::DoNotOptimize(body.data());
  }
  Sizes(state, body);
}
BENCHMARK(BM_StatusFeedJson)->Unit(benchmark::kMillisecond)->Iterations(10);

// The feed as a poll builds it once the roll-ups are kept (as they are from
// the service's start on): at a time its devices were polled in (argument
// 0) and long after, when every device is stale and shows the time of its
// last poll (argument 1).
void BM_StatusFeedFromKeptRollups(benchmark::State& state) {
  CDBU* db = Inventory().db.get();
  if (DeviceRollupWarm(db) != 0) abort();
  const int64_t now = state.range(0) == 0 ? 1700000100 : 1700090000;
  std::string body;
  for (auto _ : state) {
    body = ObserveStatusJson(db, now);
    benchmark::DoNotOptimize(body.data());
  }
  state.counters["raw_bytes"] = static_cast<double>(body.size());
}
BENCHMARK(BM_StatusFeedFromKeptRollups)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond);

void BM_DiscoveryTree(benchmark::State& state) {
  CDBU* db = Inventory().db.get();
  std::string body;
  for (auto _ : state) {
    body = DiscoveryTreeText(db, false);
    benchmark::DoNotOptimize(body.data());
  }
  Sizes(state, body);
}
BENCHMARK(BM_DiscoveryTree)->Unit(benchmark::kMillisecond)->Iterations(10);

// The devices page in process: the model, grouped table and bootstrap data
// filled into the real template; the bytes of the page, of the table rows
// and of the bootstrap data, raw and gzip (the console sends them raw).
void BM_DevicesPage(benchmark::State& state) {
  CDBU* db = Inventory().db.get();
  std::string templateText;
  if (!WebAssetText("devices.tmpl.html", &templateText)) abort();
  nv_devices_page_input_t in;
  in.db = db;
  in.userName = "bench";
  in.now = 1700000100;
  std::string body;
  for (auto _ : state) {
    body = DevicesPageHtml(templateText, in);
    benchmark::DoNotOptimize(body.data());
  }
  Sizes(state, body);
  // NV_PAGES_BENCH_HTML names a file that keeps the page, for comparing
  // two builds' pages byte for byte.
  if (const char* dump = getenv("NV_PAGES_BENCH_HTML")) {
    if (FILE* f = fopen(dump, "wb")) {
      fwrite(body.data(), 1, body.size(), f);
      fclose(f);
    }
  }
  DeviceListModel model;
  std::string options;
  LoadDevicesPageModel(db, {}, nullptr, nullptr, in.now, &model, &options);
  std::string rows = DeviceTreeBodyHtml(model, 0), boot = DevicesBootstrapJson(model), packed;
  GzipCompress(rows.data(), rows.size(), &packed);
  state.counters["rows_raw"] = static_cast<double>(rows.size());
  state.counters["rows_gzip"] = static_cast<double>(packed.size());
  GzipCompress(boot.data(), boot.size(), &packed);
  state.counters["boot_raw"] = static_cast<double>(boot.size());
  state.counters["boot_gzip"] = static_cast<double>(packed.size());
}
BENCHMARK(BM_DevicesPage)->Unit(benchmark::kMillisecond)->Iterations(10);

// The status roll-up the devices page loads, alone.
void BM_DeviceStatusesOfTheDevicesPage(benchmark::State& state) {
  CDBU* db = Inventory().db.get();
  std::vector<DeviceStatusRow> rows;
  for (auto _ : state) {
    rows.clear();
    LoadDeviceStatuses(db, &rows, true);
    benchmark::DoNotOptimize(rows.data());
  }
  state.counters["devices"] = static_cast<double>(rows.size());
}
BENCHMARK(BM_DeviceStatusesOfTheDevicesPage)->Unit(benchmark::kMillisecond)->Iterations(10);

void BM_GzipOfTheStatusFeed(benchmark::State& state) {
  const std::string body = ObserveStatusJson(Inventory().db.get(), 1700000100);
  std::string packed;
  for (auto _ : state) {
    GzipCompress(body.data(), body.size(), &packed, GzipAnswerLevel(body.size()));
    benchmark::DoNotOptimize(packed.data());
  }
  state.counters["raw_bytes"] = static_cast<double>(body.size());
}
BENCHMARK(BM_GzipOfTheStatusFeed)->Unit(benchmark::kMillisecond)->Iterations(10);

// One console server on loopback with the discovery controller behind the
// console's gate, serving the URIs given, for the API token's requests.
struct nv_bench_console_t {
  nv_discovery_routes_t routes;
  CWGUIModelViewControllerNV_Discovery discovery{nullptr};
  nv_console_gate_t gate;
  CWebServer server;
  int port = 0;

  explicit nv_bench_console_t(std::initializer_list<const char*> uris) {
    nv_bench_db_t& inv = Inventory();
    routes.database = [](void* c) { return static_cast<CDBU*>(c); };
    routes.context = inv.db.get();
    discovery.SetRouteContext(routes);
    gate.database = routes.database;
    gate.context = inv.db.get();
    if (server.ListeningPortsText("127.0.0.1", 0, false) != 0 || server.Start() != 0) abort();
    mg_server_port sp[2];
    mg_get_server_ports(server.Context(), 2, sp);
    port = sp[0].port;
    server.SetGate(ConsoleGate, &gate);
    for (const char* uri : uris) {
      const nv_discovery_route_t* route = FindDiscoveryRoute(uri);
      if (!route) abort();
      server.AddHandler(route->uri, &discovery, DiscoveryRouteAccess(*route));
    }
  }
  ~nv_bench_console_t() { server.Stop(); }
  std::string Request(const std::string& target) const {
    return "GET " + target + " HTTP/1.1\r\nHost: 127.0.0.1\r\nConnection: close\r\nAuthorization: Bearer " +
           Inventory().token + "\r\nAccept-Encoding: gzip\r\n\r\n";
  }
};

double Percentile(std::vector<double> v, double p) {
  if (v.empty()) return 0;
  std::sort(v.begin(), v.end());
  return v[static_cast<size_t>(p * static_cast<double>(v.size() - 1))];
}

const char* Met(double figure, double goal) { return figure < goal ? "met" : "not met"; }

double MsSince(std::chrono::steady_clock::time_point t0) {
  return std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - t0).count();
}

// An inventory edit as the console's APIs make one (a device renamed to its
// own name): every roll-up and kept page made before it is out of date.
void EditInventory() {
  Run(Inventory().db.get(), "UPDATE nrvn_s_device SET display_name = display_name WHERE did = 1001");
}

// The devices page as the console serves it: "/devices" over a new loopback
// connection a request, through the gate and the controller; the median and
// 95th percentile of the whole answer and its bytes on the wire. Besides,
// the first answer after an inventory edit (the roll-ups loaded again and
// the page made anew), after a poll cycle's write-back changed a device's
// status (the page made anew from the roll-ups in memory) and after one
// that moved its poll times only (the kept page).
void BM_DevicesPageThroughTheConsole(benchmark::State& state) {
  nv_bench_console_t console({"/devices"});
  const std::string request = console.Request("/devices");
  std::vector<double> ms;
  size_t bytes = 0;
  for (auto _ : state) {
    const auto t0 = std::chrono::steady_clock::now();
    const nv_http_reply_t r = HttpExchange(console.port, request);
    ms.push_back(MsSince(t0));
    if (r.status != 200) abort();
    bytes = r.body.size();
  }
  EditInventory();
  auto t0 = std::chrono::steady_clock::now();
  if (HttpExchange(console.port, request).status != 200) abort();
  const double afterEdit = MsSince(t0);
  // A poll cycle's write-back of one device's sensors, at the time a poll
  // reads: the device's status changes (its row is written anew), then its
  // poll time only (the kept page still holds).
  const auto writeBack = [](const char* status) {
    CDBU* db = Inventory().db.get();
    std::vector<SensorResultRow> rows;
    for (int64_t dpid = 1; dpid <= kSensorsPerDevice; ++dpid) {
      SensorResultRow row;
      row.dpid = dpid;
      row.last_polled_at = static_cast<int64_t>(time(nullptr));
      row.last_status = status;
      rows.push_back(row);
    }
    CDeviceRollupWriteBack report(db);
    std::string error;
    if (WriteSensorResult(rows, db, nullptr, &error) != 0) abort();
    report.Report(rows, true);
  };
  writeBack("critical");
  t0 = std::chrono::steady_clock::now();
  if (HttpExchange(console.port, request).status != 200) abort();
  const double afterPoll = MsSince(t0);
  writeBack("critical");
  t0 = std::chrono::steady_clock::now();
  if (HttpExchange(console.port, request).status != 200) abort();
  const double afterPollTimes = MsSince(t0);
  const double median = Percentile(ms, 0.5), p95 = Percentile(ms, 0.95);
  state.counters["median_ms"] = median;
  state.counters["p95_ms"] = p95;
  state.counters["wire_bytes"] = static_cast<double>(bytes);
  state.counters["after_edit_ms"] = afterEdit;
  state.counters["after_poll_ms"] = afterPoll;
  state.counters["after_poll_times_ms"] = afterPollTimes;
  printf("devices page through the console: median %.1f ms (goal under 100 ms: %s), p95 %.1f ms (goal under 150 "
         "ms: %s); after an inventory edit %.1f ms, after a write-back that changed a status %.1f ms, after one that "
         "moved poll times only %.1f ms\n",
         median, Met(median, 100), p95, Met(p95, 150), afterEdit, afterPoll, afterPollTimes);
}
BENCHMARK(BM_DevicesPageThroughTheConsole)->Unit(benchmark::kMillisecond)->Iterations(10)->UseRealTime();

// 20 clients, each polling "/api/status" over its own connection per poll,
// against one console server just started after an inventory edit, whose
// roll-ups were loaded as the service's start loads them before the console
// listens (warm_ms); the counter p95_ms is over every poll.
void BM_StatusFeedTwentyPollers(benchmark::State& state) {
  EditInventory();
  const auto t0 = std::chrono::steady_clock::now();
  if (DeviceRollupWarm(Inventory().db.get()) != 0) abort();
  state.counters["warm_ms"] = MsSince(t0);
  nv_bench_console_t console({"/api/status"});
  const std::string request = console.Request("/api/status");
  std::vector<double> all;
  for (auto _ : state) {
    std::vector<std::vector<double>> per(20);
    std::vector<std::thread> clients;
    for (int c = 0; c < 20; ++c) {
      clients.emplace_back([&, c] {
        for (int i = 0; i < 5; ++i) {
          const auto t0 = std::chrono::steady_clock::now();
          const nv_http_reply_t r = HttpExchange(console.port, request);
          const auto t1 = std::chrono::steady_clock::now();
          if (r.status != 200) abort();
          per[c].push_back(std::chrono::duration<double, std::milli>(t1 - t0).count());
        }
      });
    }
    for (auto& t : clients) t.join();
    for (auto& v : per) all.insert(all.end(), v.begin(), v.end());
  }
  const double p95 = Percentile(all, 0.95);
  state.counters["p95_ms"] = p95;
  state.counters["median_ms"] = Percentile(all, 0.5);
  state.counters["polls"] = static_cast<double>(all.size());
  printf("\"/api/status\" with 20 pollers on a fresh console: p95 %.1f ms (goal under 100 ms: %s)\n", p95,
         Met(p95, 100));
}
BENCHMARK(BM_StatusFeedTwentyPollers)->Unit(benchmark::kMillisecond)->Iterations(1)->UseRealTime();

// The same 20 clients on a console whose feed was built once before: each
// polls every 250 ms for 6 s, their starts spread over the first interval,
// so the feed goes stale and is built again three times under them, as it
// does every two seconds while pages are open. p95_ms is over every poll.
void BM_StatusFeedTwentyPollersSteady(benchmark::State& state) {
  nv_bench_console_t console({"/api/status"});
  const std::string request = console.Request("/api/status");
  if (HttpExchange(console.port, request).status != 200) abort();
  std::vector<double> all;
  for (auto _ : state) {
    std::vector<std::vector<double>> per(20);
    std::vector<std::thread> clients;
    const auto start = std::chrono::steady_clock::now();
    for (int c = 0; c < 20; ++c) {
      clients.emplace_back([&, c] {
        for (int i = 0; i < 24; ++i) {
          std::this_thread::sleep_until(start + std::chrono::milliseconds(12 * c + 250 * i));
          const auto t0 = std::chrono::steady_clock::now();
          const nv_http_reply_t r = HttpExchange(console.port, request);
          const auto t1 = std::chrono::steady_clock::now();
          if (r.status != 200) abort();
          per[c].push_back(std::chrono::duration<double, std::milli>(t1 - t0).count());
        }
      });
    }
    for (auto& t : clients) t.join();
    for (auto& v : per) all.insert(all.end(), v.begin(), v.end());
  }
  state.counters["p95_ms"] = Percentile(all, 0.95);
  state.counters["median_ms"] = Percentile(all, 0.5);
  state.counters["max_ms"] = Percentile(all, 1.0);
  state.counters["polls"] = static_cast<double>(all.size());
}
BENCHMARK(BM_StatusFeedTwentyPollersSteady)->Unit(benchmark::kMillisecond)->Iterations(1)->UseRealTime();

}  // namespace

// What --help prints.
constexpr char kBenchUsage[] =
    "usage: bench_pages [benchmark options]\n"
    "The discovery and devices pages and /api/status over 10,000 devices in 500 groups, and the sensors\n"
    "tab's refresh for a device with 1,000 sensors. NV_PAGES_BENCH_HTML writes the pages to that folder.\n";

int main(int argc, char** argv) {
  BenchInitialize(&argc, argv, kBenchUsage);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  if (g_inventory) {
    g_inventory->db.reset();
    std::error_code ec;
    std::filesystem::remove_all(g_inventory->dir, ec);
  }
  return 0;
}
