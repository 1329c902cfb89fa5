// The sensor page and its CSV export over 30 days of a sensor with eight
// instances polled every 60 s (about 43,000 columns written with the
// store's writer, with error marks), served through the console's web
// server from a SQLite product database as "/sensor?dpid=N&range=30d" (the
// default resolution and res=raw page 1) and "/api/sensor.csv?...&range=30d".
// The page's counters split its time into load (the view, the plot series
// and the readings table) and render (the document), each the median and
// p95 of 20 runs, beside the median and p95 of 20 served requests and the
// bytes sent. The CSV's counters are its time, the bytes and the growth of
// the process's peak resident memory while one export is served. The year
// case: the same sensor over 365 days (a second device, about half a
// million rows of eight instances), exported with range=1y, read by a
// client that counts the bytes and keeps none, so the peak growth is the
// server's own; and the page of that year, measured the same way. The
// chart's read of that year: the full read beside the store's bucketed one.
#include <benchmark/benchmark.h>
#include <civetweb.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "bench/common/bench_scratch.h"
#include "bench/common/bench_usage.h"
#include "pages/device/device_controller.h"
#include "pages/device/device_routes.h"
#include "pages/sensors/page/sensor_page.h"
#include "pages/sensors/view/readings_table.h"
#include "pages/sensors/view/sensor_view.h"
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
constexpr int64_t kDpid = 1000;

void Run(CDBU* db, const std::string& sql) {
  if (db->Update(sql.c_str(), static_cast<int32_t>(sql.size())) < 0) {
    fprintf(stderr, "seed failed: %s: %s\n", sql.c_str(), db->LastErrorText());
    abort();
  }
}

struct nv_sensor_bench_t {
  std::filesystem::path dir;
  std::unique_ptr<CDBU> db;
  std::unique_ptr<CTsdbStoreSet> stores;
  std::string token;
  CWGUIModelViewControllerNV_Device device{nullptr};
  nv_console_gate_t gate;
  std::unique_ptr<CWebServer> server;
  int port = 0;
};

nv_sensor_bench_t& Bench() {
  static nv_sensor_bench_t* b = [] {
    auto* x = new nv_sensor_bench_t();
    x->dir = BenchScratchFolder("sensor-page");
    x->db = std::make_unique<CDBU>(CDBU::kSqlite);
    if (x->db->ConnectToDBServer((x->dir / "bench.db").c_str()) != 0 || CreateAllTablesIfNeeded(x->db.get()) != 0)
      abort();
    CDBU* db = x->db.get();
    Run(db, "INSERT INTO nrvn_s_device (did, guid, display_name, status, is_monitored, is_custom, parent_device_id) "
            "VALUES (10, 'd-bench', 'core-router-1', 'up', 1, 0, 0)");
    Run(db, "INSERT INTO nrvn_s_collection_method (mid, code, mname, is_builtin, detail_kind, created_at) VALUES "
            "(1, 'snmp', 'SNMP', 1, 'snmp', 1)");
    Run(db, "INSERT INTO nrvn_s_parameter_def (pid, code, pname, mid, value_type, unit, is_builtin, "
            "default_poll_interval) VALUES (100, 'ifin', 'Interface traffic in', 1, 'float', 'bps', 1, 60)");
    Run(db, "INSERT INTO nrvn_s_device_parameter (dpid, did, pid, poll_interval, enabled, last_polled_at, "
            "last_value, last_status) VALUES (1000, 10, 100, 60, 1, " + std::to_string(kNow - 30) + ", '5', 'ok')");
    Run(db, "INSERT INTO nrvn_s_threshold (dpid, severity, operato, tvalue, duration_seconds, is_default, enabled) "
            "VALUES (1000, 'warning', '>', '800000000', 0, 0, 1)");
    Run(db, "INSERT INTO nrvn_s_user (uid, username, display_name, email, password_hash, is_active, created_at, tier, "
            "is_ldap) VALUES (1, 'bench', 'Bench', '', '', 1, 1, 'senior', 0)");
    int64_t atid = 0;
    if (CreateApiToken(db, "bench", 1, false, 0, 1, &x->token, &atid) != 0) abort();
    x->stores = std::make_unique<CTsdbStoreSet>((x->dir / "tsdb").string());
    CTsdbDeviceStore* store = x->stores->GetOrOpen(10);
    if (!store) abort();
    for (int64_t t = kNow - 30 * 86400; t <= kNow - 60; t += 60) {
      std::map<std::string, double> row;
      const int64_t k = t / 60;
      for (int i = 0; i < 8; ++i) {
        const std::string key = "ifin:eth" + std::to_string(i);
        // one instance fails to answer for an hour in every day
        if (i == 3 && k % 1440 < 60)
          row["?" + key] = 1;
        else
          row[key] = 1e6 * (i + 1) + 1e5 * static_cast<double>((k * (i + 3)) % 97);
      }
      store->Write(t, row);
    }
    x->stores->FlushAll();
    x->device.SetDatabaseSource([](void* c) { return static_cast<nv_sensor_bench_t*>(c)->db.get(); }, x);
    x->device.SetTsdbStores(x->stores.get());
    x->device.SetClock([]() -> int64_t { return kNow; });
    x->gate.database = [](void* c) { return static_cast<nv_sensor_bench_t*>(c)->db.get(); };
    x->gate.context = x;
    x->server = std::make_unique<CWebServer>();
    if (x->server->ListeningPortsText("127.0.0.1", 0, false) != 0 || x->server->Start() != 0) abort();
    mg_server_port sp[2];
    mg_get_server_ports(x->server->Context(), 2, sp);
    x->port = sp[0].port;
    x->server->SetGate(ConsoleGate, &x->gate);
    for (const char* uri : {"/sensor", "/api/sensor.csv"}) x->server->AddHandler(uri, &x->device, DeviceUriAccess(uri));
    return x;
  }();
  return *b;
}

nv_http_reply_t Get(const std::string& target) {
  nv_sensor_bench_t& b = Bench();
  return HttpExchange(b.port, "GET " + target + " HTTP/1.1\r\nHost: 127.0.0.1\r\nConnection: close\r\n"
                              "Authorization: Bearer " + b.token + "\r\n\r\n");
}

double Ms(std::chrono::steady_clock::time_point a, std::chrono::steady_clock::time_point b) {
  return std::chrono::duration<double, std::milli>(b - a).count();
}

// Median and p95 of the samples (sorted in place).
void Stats(std::vector<double>* v, double* median, double* p95) {
  std::sort(v->begin(), v->end());
  *median = v->empty() ? 0 : (*v)[v->size() / 2];
  *p95 = v->empty() ? 0 : (*v)[static_cast<size_t>(0.95 * static_cast<double>(v->size() - 1) + 0.5)];
}

// Arg 0: the default resolution; 1: res=raw, page 1.
void BM_SensorPage30Days(benchmark::State& state) {
  Bench();
  const bool raw = state.range(0) == 1;
  const std::string res = raw ? "raw" : "";
  std::vector<double> load, render, served;
  size_t bytes = 0, columns = 0;
  for (auto _ : state) {
    for (int i = 0; i < 20; ++i) {
      const auto a = std::chrono::steady_clock::now();
      SensorView view;
      LoadSensorView(Bench().stores.get(), Bench().db.get(), kNow, kDpid, "30d", res, &view, 0, 0, 0);
      view.page = 1;
      ReadingsPage page;
      SensorPageOptionsInit(&page);
      PlotSeries plot;
      PickPlotSeries(view, &plot);
      std::vector<ReadingBucket> buckets;
      std::vector<ReadingRow> rows;
      PrepareReadingsTable(view, plot, kNow, &buckets, &rows, &page);
      const auto b = std::chrono::steady_clock::now();
      SensorPageReadings readings;
      readings.plot = &plot;
      readings.buckets = &buckets;
      readings.rows = &rows;
      readings.page = &page;
      std::string html;
      SensorPage("Bench", view, "", &html, "", kNow, readings);
      const auto c = std::chrono::steady_clock::now();
      load.push_back(Ms(a, b));
      render.push_back(Ms(b, c));
      columns = view.times.size();
      benchmark::DoNotOptimize(html.data());
    }
    for (int i = 0; i < 20; ++i) {
      const auto a = std::chrono::steady_clock::now();
      const nv_http_reply_t r =
          Get("/sensor?dpid=" + std::to_string(kDpid) + "&range=30d" + (raw ? "&res=raw&page=1" : ""));
      const auto b = std::chrono::steady_clock::now();
      if (r.status != 200 || r.body.find("data-sd-plot") == std::string::npos) abort();
      served.push_back(Ms(a, b));
      bytes = r.body.size();
    }
  }
  double m = 0, p = 0;
  Stats(&load, &m, &p);
  state.counters["load_median_ms"] = m;
  state.counters["load_p95_ms"] = p;
  Stats(&render, &m, &p);
  state.counters["render_median_ms"] = m;
  state.counters["render_p95_ms"] = p;
  Stats(&served, &m, &p);
  state.counters["served_median_ms"] = m;
  state.counters["served_p95_ms"] = p;
  state.counters["bytes"] = static_cast<double>(bytes);
  state.counters["columns"] = static_cast<double>(columns);
}
BENCHMARK(BM_SensorPage30Days)->Arg(0)->Arg(1)->Iterations(1)->Unit(benchmark::kMillisecond)->UseRealTime();

// The process's peak resident memory in KiB ("VmHWM"), or its current
// ("VmRSS").
long StatusKib(const char* field) {
  std::ifstream in("/proc/self/status");
  std::string line;
  const std::string key = std::string(field) + ":";
  while (std::getline(in, line))
    if (line.compare(0, key.size(), key) == 0) return atol(line.c_str() + key.size());
  return -1;
}

// The iterations of one export: before each the peak resident size is reset
// to the current one, then serve() is timed and gives the answer's bytes.
// Counts the median and 95th percentile time, the bytes and the largest
// growth of the peak.
template <typename Serve>
void MeasureExports(benchmark::State& state, Serve serve) {
  std::vector<double> times;
  size_t bytes = 0;
  long growth = 0;
  for (auto _ : state) {
    { std::ofstream("/proc/self/clear_refs") << "5"; }
    const long before = StatusKib("VmRSS");
    const auto a = std::chrono::steady_clock::now();
    bytes = serve();
    const auto b = std::chrono::steady_clock::now();
    times.push_back(Ms(a, b));
    growth = std::max(growth, StatusKib("VmHWM") - before);
  }
  double m = 0, p = 0;
  Stats(&times, &m, &p);
  state.counters["median_ms"] = m;
  state.counters["p95_ms"] = p;
  state.counters["bytes"] = static_cast<double>(bytes);
  state.counters["peak_rss_growth_kib"] = static_cast<double>(growth);
}

void BM_SensorCsv30Days(benchmark::State& state) {
  Bench();
  const std::string target = "/api/sensor.csv?dpid=" + std::to_string(kDpid) + "&range=30d";
  // warm: the store's files are read once before the measured export
  if (Get(target).status != 200) abort();
  MeasureExports(state, [&] {
    const nv_http_reply_t r = Get(target);
    // A window past a day comes in chunks: the header row follows the first chunk's size line.
    const size_t header = r.body.find("ts,value,");
    if (r.status != 200 || header == std::string::npos || header > 16) abort();
    return r.body.size();
  });
}
BENCHMARK(BM_SensorCsv30Days)->Iterations(5)->Unit(benchmark::kMillisecond)->UseRealTime();

// A year of sensor dpid on device did polled every 60 s: eight instances,
// or (instances 0) one series.
void WriteYear(int64_t did, int64_t dpid, const std::string& name, int instances) {
  nv_sensor_bench_t& b = Bench();
  CDBU* db = b.db.get();
  const std::string d = std::to_string(did);
  Run(db, "INSERT INTO nrvn_s_device (did, guid, display_name, status, is_monitored, is_custom, parent_device_id) "
          "VALUES (" + d + ", 'd-year-" + d + "', '" + name + "', 'up', 1, 0, 0)");
  Run(db, "INSERT INTO nrvn_s_device_parameter (dpid, did, pid, poll_interval, enabled, last_polled_at, "
          "last_value, last_status) VALUES (" + std::to_string(dpid) + ", " + d + ", 100, 60, 1, " +
          std::to_string(kNow - 30) + ", '5', 'ok')");
  CTsdbDeviceStore* store = b.stores->GetOrOpen(static_cast<uint32_t>(did));
  if (!store) abort();
  for (int64_t t = kNow - 365 * 86400; t <= kNow - 60; t += 60) {
    std::map<std::string, double> row;
    const int64_t k = t / 60;
    for (int i = 0; i < std::max(instances, 1); ++i)
      row[instances ? "ifin:eth" + std::to_string(i) : std::string("ifin")] =
          1e6 * (i + 1) + 1e5 * static_cast<double>((k * (i + 3)) % 97);
    store->Write(t, row);
  }
  b.stores->FlushAll();
}

// The eight-instance sensor's year on device 11 (sensor 1001), made once.
void YearOnce() {
  static bool made = (WriteYear(11, 1001, "core-router-2", 8), true);
  (void)made;
}

// The year of a sensor of one series on device 12 (sensor 1002), made once.
void YearOfOneSeriesOnce() {
  static bool made = (WriteYear(12, 1002, "core-router-3", 0), true);
  (void)made;
}

// Serves target and counts the answer's bytes without keeping them; the
// HTTP status, or -1.
int GetCounted(const std::string& target, size_t* bytes) {
  nv_sensor_bench_t& b = Bench();
  const int fd = LoopbackConnect(b.port);
  if (fd < 0) return -1;
  const std::string request = "GET " + target + " HTTP/1.1\r\nHost: 127.0.0.1\r\nConnection: close\r\n"
                              "Authorization: Bearer " + b.token + "\r\n\r\n";
  send(fd, request.data(), request.size(), MSG_NOSIGNAL);
  char buf[65536];
  std::string head;
  *bytes = 0;
  for (;;) {
    pollfd p{fd, POLLIN, 0};
    if (poll(&p, 1, 120000) <= 0) break;
    const ssize_t n = recv(fd, buf, sizeof buf, 0);
    if (n <= 0) break;
    if (head.size() < 16) head.append(buf, static_cast<size_t>(std::min<ssize_t>(n, 16)));
    *bytes += static_cast<size_t>(n);
  }
  close(fd);
  return head.size() >= 12 ? atoi(head.c_str() + 9) : -1;
}

void BM_SensorCsvYear(benchmark::State& state) {
  YearOnce();
  const std::string target = "/api/sensor.csv?dpid=1001&range=1y";
  size_t bytes = 0;
  if (GetCounted(target, &bytes) != 200) abort();  // warm: the year's files read once
  MeasureExports(state, [&] {
    if (GetCounted(target, &bytes) != 200) abort();
    return bytes;
  });
}
BENCHMARK(BM_SensorCsvYear)->Iterations(3)->Unit(benchmark::kMillisecond)->UseRealTime();

// The page of the year (range=1y at its default resolution, one row a day),
// served as the CSV is and measured the same way: the time, the bytes and
// the growth of the peak resident memory while the page is made. Arg 0: the
// eight-instance sensor; 1: the sensor of one series. Goals: under 200 ms
// and 20 MB of peak growth.
void BM_SensorPageYear(benchmark::State& state) {
  const bool one = state.range(0) == 1;
  if (one)
    YearOfOneSeriesOnce();
  else
    YearOnce();
  const std::string target = one ? "/sensor?dpid=1002&range=1y" : "/sensor?dpid=1001&range=1y";
  size_t bytes = 0;
  if (GetCounted(target, &bytes) != 200) abort();  // warm: the year's files read once
  MeasureExports(state, [&] {
    if (GetCounted(target, &bytes) != 200) abort();
    return bytes;
  });
  const double median = state.counters["median_ms"], growth = state.counters["peak_rss_growth_kib"] / 1024;
  printf("the year's page of a sensor of %s: median %.0f ms (goal under 200 ms: %s), peak growth %.1f MB (goal "
         "under 20 MB: %s)\n",
         one ? "one series" : "eight instances", median, median < 200 ? "met" : "not met", growth,
         growth < 20 ? "met" : "not met");
}
BENCHMARK(BM_SensorPageYear)->Arg(0)->Arg(1)->Iterations(3)->Unit(benchmark::kMillisecond)->UseRealTime();

// The chart's read of the year's eight instance series, both ways in one
// run: Arg(0) the full read in the page's 40-day slices, each slice's rows
// kept as the page keeps them (so that a thinning can pick from them), and
// Arg(1) the store's bucketed read (600 buckets, one a pixel column of the
// plot: at most two points a column), a day at a time. Counted as the
// exports are: time, points kept ("bytes" here: the points held at the
// end) and the growth of the peak resident memory.
void BM_SensorChartReadYear(benchmark::State& state) {
  YearOnce();
  CTsdbDeviceStore* store = Bench().stores->GetOrOpen(11);
  std::vector<std::string> series;
  for (int i = 0; i < 8; ++i) series.push_back("ifin:eth" + std::to_string(i));
  const int64_t from = kNow - 365 * 86400, to = kNow;
  const bool bucketed = state.range(0) == 1;
  auto read = [&]() -> size_t {
    if (bucketed) {
      TsdbBucketResult r;
      store->QueryBuckets(&r, from, to, series, 600);
      size_t points = 0;
      for (const auto& p : r.points) points += p.size();
      return points;
    }
    std::vector<int64_t> times;
    std::vector<std::vector<double>> kept(series.size());
    TsdbQueryResult slice;
    for (int64_t a = from; a <= to; a += 40 * 86400) {
      store->Query(&slice, a, std::min(to, a + 40 * 86400 - 1), series);
      times.insert(times.end(), slice.timestamps.begin(), slice.timestamps.end());
      for (size_t q = 0; q < series.size(); ++q)
        kept[q].insert(kept[q].end(), slice.values[q].begin(), slice.values[q].end());
    }
    return times.size() * series.size();
  };
  read();  // warm: the year's files read once
  MeasureExports(state, read);
}
BENCHMARK(BM_SensorChartReadYear)->Arg(0)->Arg(1)->Iterations(3)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace

// What --help prints.
constexpr char kBenchUsage[] =
    "usage: bench_sensor_page [benchmark options]\n"
    "The sensor page and its CSV export over 30 days and a year of an eight-instance sensor, served.\n";

NV_BENCH_MAIN(kBenchUsage);
