// The engine's due pass over remote sensor rows on SQLite, with the routing
// installed as the start-up installs it: 1 million due sensors (250,000
// devices with 4 sensors each, NV_BENCH_REMOTE_ROWS to change it) owned by
// 100 probes, a fresh reading of each in the results store, 16 pool
// workers, the routing refreshed through the pass's device hook. The pass
// time by step and per row is reported (no goal). Series writes are paused:
// the pass's own reads, routing, judging and write-back are measured, not
// 250,000 devices' series files.
#include <benchmark/benchmark.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "bench/common/bench_scratch.h"
#include "bench/common/bench_usage.h"
#include "bench/common/bench_database.h"
#include "inventory/inventory_start.h"
#include "collect/collector_registry.h"
#include "poll/pass/due_pass.h"
#include "poll/pool/poll_pool.h"
#include "collect/remote/remote_results_store.h"
#include "probes/central/routing/probe_routing.h"
#include "service/process/history_pause.h"
#include "storage/dbu/dbu.h"
#include "storage/dbu/dbu_transaction.h"
#include "storage/schema.h"
#include "storage/tsdb/tsdb_store_set.h"

namespace {

constexpr int kProbes = 100;
constexpr int kPerDevice = 4;

int Rows() {
  const char* n = getenv("NV_BENCH_REMOTE_ROWS");
  const int rows = n ? atoi(n) : 1000000;
  return rows < kPerDevice ? kPerDevice : rows;
}

struct Sensor {
  int64_t pid = 0;
  std::string code;
};

int ReadSensor(void* user, void* row, const unsigned long* lengths, int columns) {
  auto* out = static_cast<std::vector<Sensor>*>(user);
  if (columns >= 2 && out->size() < kPerDevice) out->push_back({CDBU::ColumnInt64(row, 0), CDBU::ColumnText(row, lengths, 1)});
  return 0;
}

std::vector<Sensor> Populate(CDBU* db, int devices, int64_t now) {
  CreateAllTablesIfNeeded(db);
  CreateAllIndexesIfNeeded(db);
  SeedDeviceTypes(db);
  SeedCatalog(db);
  std::vector<Sensor> sensors;
  db->Select("SELECT pd.pid, pd.code FROM nrvn_s_parameter_def pd JOIN nrvn_s_collection_method cm ON cm.mid = pd.mid "
             "WHERE cm.code = 'snmp' ORDER BY pd.pid",
             -1, ReadSensor, &sensors);
  CDBUTransaction tx(db);
  tx.Begin();
  for (int p = 0; p < kProbes; ++p)
    tx.Insert("INSERT INTO nrvn_s_probe (pbid, guid, pbname, is_local, status, last_seen_at) VALUES (" +
                  std::to_string(p + 2) + ", 'bench-probe-" + std::to_string(p) + "', 'site-" + std::to_string(p) +
                  "', 0, 'online', " + std::to_string(now) + ")",
              "probe");
  for (int d = 1; d <= devices; ++d) {
    tx.Insert("INSERT INTO nrvn_s_device (did, guid, display_name, primary_address, status, is_monitored, is_custom, "
              "parent_device_id, monitored_by_probe_id) VALUES (" +
                  std::to_string(d) + ", 'bench-" + std::to_string(d) + "', 'd', '10.0.0.1', 'up', 1, 0, 0, " +
                  std::to_string(d % kProbes + 2) + ")",
              "device");
    for (const Sensor& s : sensors)
      tx.Insert("INSERT INTO nrvn_s_device_parameter (did, pid, poll_interval, enabled, rate_state, last_polled_at, "
                "last_status) VALUES (" +
                    std::to_string(d) + ", " + std::to_string(s.pid) + ", 60, 1, '', 0, 'ok')",
                "sensor");
  }
  tx.Commit();
  return sensors;
}

void BM_RemoteDuePass(benchmark::State& state) {
  const int devices = Rows() / kPerDevice;
  const std::string dir = BenchScratchFolder("remote-pass");
  std::string why, scratch;
  std::unique_ptr<CDBU> db = OpenBenchDatabase(CDBU::kSqlite, dir, "nvt_bench_remote_", &why, &scratch);
  if (!db) {
    state.SkipWithError(why.c_str());
    return;
  }
  int64_t now = 1700000000;
  const std::vector<Sensor> sensors = Populate(db.get(), devices, now);
  if (sensors.size() < kPerDevice) {
    state.SkipWithError("the catalog has fewer than 4 SNMP sensor types");
    return;
  }
  SetHistoryWritesPaused(true);
  CTsdbStoreSet stores(dir + "/tsdb");
  RemoteResultsStore results;
  CCollectorRegistry registry;
  ProbeRoutingContext routing(&results, db.get(), 1);
  routing.previous = RunCollector;
  routing.previous_context = &registry;
  int64_t clock = now;
  static int64_t* s_clock = nullptr;
  s_clock = &clock;
  routing.clock = [] { return *s_clock; };
  CPollPool pool;
  pool.SetSize(16);
  PollCycleContext ctx;
  ctx.workers = 16;
  ctx.pool = &pool;
  ctx.tick_s = 30;
  ctx.device_hook = RefreshRouting;
  ctx.device_hook_context = &routing;
  ctx.place = DeviceOwnerOrZero;
  ctx.place_context = &routing;
  ctx.batch = RouteBatchCollect;
  ctx.batch_context = &routing;
  SustainMap debounce;
  PollCycleSummary sum;
  const auto fill = [&] {
    for (int d = 1; d <= devices; ++d)
      for (const Sensor& s : sensors) results.StoreReading(d % kProbes + 2, d, s.code, "", "", clock - 5, 10, 1);
  };
  fill();
  RunDueSensorsWith(db.get(), &stores, clock, RouteCollect, &routing, &sum, &debounce, nullptr, 0, nullptr, nullptr,
                    &ctx, clock);
  int64_t steps[5] = {0, 0, 0, 0, 0};
  double passMs = 0;
  for (auto _ : state) {
    state.PauseTiming();
    clock += 60;
    fill();
    state.ResumeTiming();
    const auto t0 = std::chrono::steady_clock::now();
    RunDueSensorsWith(db.get(), &stores, clock, RouteCollect, &routing, &sum, &debounce, nullptr, 0, nullptr, nullptr,
                      &ctx, clock);
    passMs += std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - t0).count();
    for (int i = 0; i < 5; ++i) steps[i] += sum.step_ms[i];
  }
  const double n = static_cast<double>(state.iterations());
  state.counters["rows"] = sum.rows;
  state.counters["judged"] = sum.judged_ok + sum.judged_failed;
  state.counters["pass_ms"] = passMs / n;
  state.counters["us_per_row"] = sum.rows > 0 ? passMs / n * 1000.0 / sum.rows : 0;
  const char* names[] = {"due_ms", "inputs_ms", "judging_ms", "series_ms", "writeback_ms"};
  for (int i = 0; i < 5; ++i) state.counters[names[i]] = static_cast<double>(steps[i]) / n;
  pool.StopWorkers();
  SetHistoryWritesPaused(false);
  db.reset();
  std::error_code ec;
  std::filesystem::remove_all(dir, ec);
}
BENCHMARK(BM_RemoteDuePass)->Unit(benchmark::kMillisecond)->Iterations(1)->UseRealTime();

}  // namespace

// What --help prints.
constexpr char kBenchUsage[] =
    "usage: bench_remote_due_pass [benchmark options]\n"
    "The due pass over 1 million remote sensor rows on SQLite with the probes' routing.\n"
    "NV_BENCH_REMOTE_ROWS sets the rows.\n";

NV_BENCH_MAIN(kBenchUsage);
