// The network map over 1,000 devices in 50 groups with 20 sensors each
// (SQLite): the server time and bytes (raw and gzip) of the map page, and
// the time of the side panel's sensors answer for one device with 20
// sensors and a day of readings every 60 s in a real series store.
// Goal: under 150 ms for the page and under 50 ms for the panel.
#include <benchmark/benchmark.h>
#include <unistd.h>

#include <cmath>
#include <cstdio>
#include <filesystem>
#include <map>
#include <memory>
#include <string>

#include "bench/common/bench_scratch.h"
#include "bench/common/bench_usage.h"
#include "pages/devices/map_page.h"
#include "pages/devices/map_sensors_api.h"
#include "storage/dbu/dbu.h"
#include "storage/schema.h"
#include "storage/tsdb/tsdb_device_store.h"
#include "storage/tsdb/tsdb_store_set.h"
#include "web/server/gzip_answer.h"
#include "web/server/web_assets.h"

namespace {

constexpr int kGroups = 50;
constexpr int kDevicesPerGroup = 20;
constexpr int kSensorsPerDevice = 20;
constexpr int64_t kNow = 1700000100;
constexpr int64_t kPanelDid = 1001;

struct nv_map_bench_t {
  std::filesystem::path dir;
  std::unique_ptr<CDBU> db;
  std::unique_ptr<CTsdbStoreSet> stores;
};

void Run(CDBU* db, const std::string& sql) {
  if (db->Update(sql.c_str(), static_cast<int32_t>(sql.size())) < 0) {
    fprintf(stderr, "seed failed: %s: %s\n", sql.c_str(), db->LastErrorText());
    abort();
  }
}

nv_map_bench_t& Fleet() {
  static nv_map_bench_t* b = [] {
    auto* x = new nv_map_bench_t();
    x->dir = BenchScratchFolder("map");
    x->db = std::make_unique<CDBU>(CDBU::kSqlite);
    if (x->db->ConnectToDBServer((x->dir / "bench.db").c_str()) != 0 || CreateAllTablesIfNeeded(x->db.get()) != 0 ||
        CreateAllIndexesIfNeeded(x->db.get()) != 0) {
      abort();
    }
    CDBU* db = x->db.get();
    const int devices = kGroups * kDevicesPerGroup;
    Run(db, "BEGIN");
    Run(db, "WITH RECURSIVE g(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM g WHERE i < " + std::to_string(kGroups) +
                ") INSERT INTO nrvn_s_device (did, guid, display_name, status, is_monitored, is_custom, "
                "parent_device_id, tree_sequence, node_kind) SELECT i, 'group-' || i, 'Site ' || i, 'discovered', 0, "
                "0, 0, i * 10, 'group' FROM g");
    Run(db, "WITH RECURSIVE d(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM d WHERE i < " + std::to_string(devices) +
                ") INSERT INTO nrvn_s_device (did, guid, display_name, primary_address, status, is_monitored, "
                "is_custom, parent_device_id, tree_sequence, node_kind) SELECT 1000 + i, 'dev-' || i, 'host-' || i || "
                "'.example.net', '10.0.' || (i / 256) || '.' || (i % 256), 'monitored', 1, 0, 1 + (i - 1) / " +
                std::to_string(kDevicesPerGroup) + ", i * 10, 'server' FROM d");
    // Every fifth device depends on the first of its group.
    Run(db, "INSERT INTO nrvn_s_dependency (did, parent_did, dsource, updated_at) SELECT did, 1001 + ((did - 1001) / " +
                std::to_string(kDevicesPerGroup) + ") * " + std::to_string(kDevicesPerGroup) +
                ", 'manual', 1 FROM nrvn_s_device WHERE did > 1000 AND (did - 1001) % 5 = 4");
    Run(db, "INSERT INTO nrvn_s_collection_method (mid, code, mname, is_builtin, detail_kind, created_at) VALUES "
            "(1, 'icmp', 'Ping', 1, 'config', 0)");
    Run(db, "WITH RECURSIVE p(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM p WHERE i < " +
                std::to_string(kSensorsPerDevice) +
                ") INSERT INTO nrvn_s_parameter_def (pid, code, pname, mid, value_type, is_builtin, unit, "
                "default_poll_interval) SELECT i, 'metric' || i, 'Metric ' || i, 1, 'gauge', 1, 'ms', 60 FROM p");
    Run(db, "WITH RECURSIVE s(i) AS (SELECT 0 UNION ALL SELECT i + 1 FROM s WHERE i < " +
                std::to_string(devices * kSensorsPerDevice - 1) +
                ") INSERT INTO nrvn_s_device_parameter (did, pid, poll_interval, enabled, last_polled_at, last_value, "
                "last_status) SELECT 1001 + i / " + std::to_string(kSensorsPerDevice) + ", 1 + i % " +
                std::to_string(kSensorsPerDevice) +
                ", 60, 1, 1700000000, '12.5', CASE WHEN i % 97 = 0 THEN 'warning' ELSE 'ok' END FROM s");
    Run(db, "COMMIT");
    x->stores = std::make_unique<CTsdbStoreSet>((x->dir / "tsdb").string());
    CTsdbDeviceStore* store = x->stores->GetOrOpen(static_cast<uint32_t>(kPanelDid));
    for (int64_t t = kNow - 86400; t <= kNow; t += 60) {
      std::map<std::string, double> row;
      for (int p = 1; p <= kSensorsPerDevice; ++p) row["metric" + std::to_string(p)] = 10 + std::sin(t / 3600.0) + p;
      store->Write(t, row);
    }
    x->stores->FlushAll();
    return x;
  }();
  return *b;
}

void BM_MapPage(benchmark::State& state) {
  std::string templateText;
  if (!WebAssetText("map.tmpl.html", &templateText)) abort();
  nv_map_page_input_t in;
  in.db = Fleet().db.get();
  in.userName = "bench";
  in.now = kNow;
  std::string body;
  for (auto _ : state) {
    body = MapPageHtml(templateText, in);
    benchmark::DoNotOptimize(body.data());
  }
  std::string packed;
  GzipCompress(body.data(), body.size(), &packed);
  state.counters["raw_bytes"] = static_cast<double>(body.size());
  state.counters["gzip_bytes"] = static_cast<double>(packed.size());
}
BENCHMARK(BM_MapPage)->Unit(benchmark::kMillisecond)->Iterations(10);

void BM_MapDeviceSensors(benchmark::State& state) {
  nv_map_bench_t& f = Fleet();
  std::string body;
  for (auto _ : state) {
    body = MapDeviceSensorsJson(f.db.get(), f.stores.get(), kPanelDid, kNow);
    benchmark::DoNotOptimize(body.data());
  }
  state.counters["raw_bytes"] = static_cast<double>(body.size());
  state.counters["series"] = body.find("\"series\":[") == std::string::npos ? 0 : 1;
}
BENCHMARK(BM_MapDeviceSensors)->Unit(benchmark::kMillisecond)->Iterations(20);

}  // namespace

// What --help prints.
constexpr char kBenchUsage[] =
    "usage: bench_map [benchmark options]\n"
    "The network map page and its side panel's sensors answer over 1,000 devices in 50 groups.\n";

NV_BENCH_MAIN(kBenchUsage);
