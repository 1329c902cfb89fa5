// The due-sensor pass over 10,000 due sensors on 100 devices with a
// collector that answers at once, serial and in pool mode with 16 workers:
// the pass time by step (due read, inputs, judging with collection, series,
// write-back; in pool mode the due read's step holds the judging inputs read
// beside it, and the write-back's the part of it after the judging), the
// pool's dispatch time and the statements per pass, on SQLite (a file in WAL mode)
// and on the MariaDB server named by NV_TEST_MYSQL_* (skipped without one).
// As in the service, pool passes have connections of their own and both
// modes keep their lists from pass to pass. NV_BENCH_PASS_ITER sets the
// timed passes (default 3), e.g. for a profile. The pool rows print
// vs_serial: their median pass time over the serial row's of the same
// dialect in the same run (the goals are <= 0.5 on SQLite, <= 0.4 on
// MariaDB). BM_DuePassTurning runs the same passes with every sensor turning
// at once, failing in one pass and answering in the next: each pass raises
// or clears 10,000 incidents, stored with the sensors' rows, with a send
// function that delivers nothing (no rule takes the incidents).
#include <benchmark/benchmark.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <map>
#include <vector>

#include <cstdlib>
#include <filesystem>
#include <memory>
#include <string>

#include "bench/common/bench_scratch.h"
#include "bench/common/bench_usage.h"
#include "bench/common/bench_database.h"
#include "inventory/inventory_start.h"
#include "poll/pass/due_pass.h"
#include "poll/pass/pass_connections.h"
#include "poll/pass/pass_scratch.h"
#include "poll/pool/poll_pool.h"
#include "storage/dbu/dbu.h"
#include "storage/dbu/dbu_connection_pool.h"
#include "storage/dbu/dbu_transaction.h"
#include "storage/schema.h"
#include "storage/tsdb/tsdb_store_set.h"

namespace {

constexpr int kDevices = 100;
constexpr int kPerDevice = 100;

int NoOpCollect(void*, const CollectJob&, std::vector<nv_reading_t>* out) {
  out->push_back(nv_reading_t{"", "", 1.0});
  return 0;
}

// The turning passes' collector: fails while the flag is set.
std::atomic<bool> g_failing{false};
int TurningCollect(void*, const CollectJob&, std::vector<nv_reading_t>* out) {
  if (g_failing.load()) return -1;
  out->push_back(nv_reading_t{"", "", 1.0});
  return 0;
}

int SendNothing(const std::string&, const std::string&, const std::string&, const std::string&, std::string* text) {
  if (text) text->clear();
  return 0;
}

// On the server, the scratch database's name goes to *scratch (dropped at the
// end of the run).
std::unique_ptr<CDBU> Open(int dialect, const std::string& dir, std::string* why, std::string* scratch) {
  return OpenBenchDatabase(dialect, dir, "nvt_bench_pass_", why, scratch);
}

void Populate(CDBU* db) {
  CreateAllTablesIfNeeded(db);
  CreateAllIndexesIfNeeded(db);  // as the service lays them down at its start
  SeedDeviceTypes(db);
  SeedCatalog(db);
  int64_t pid = 0;
  CDBU::SelectFirstInt64(db, "SELECT pid FROM nrvn_s_parameter_def WHERE code='icmp_rtt'", &pid);
  CDBUTransaction tx(db);
  tx.Begin();
  for (int d = 1; d <= kDevices; ++d) {
    int64_t did = 0;
    const std::string dev = "INSERT INTO nrvn_s_device (guid, display_name, primary_address, status, is_monitored, "
                            "is_custom, parent_device_id) VALUES ('bench-" + std::to_string(d) + "', 'd" +
                            std::to_string(d) + "', '127.0.0.1', 'up', 1, 0, 0)";
    tx.InsertPrepared(dev, nullptr, &did, "device");
    for (int s = 0; s < kPerDevice; ++s) {
      const std::string sql = "INSERT INTO nrvn_s_device_parameter (did, pid, poll_interval, enabled, rate_state, "
                              "last_polled_at, last_status) VALUES (" + std::to_string(did) + ", " +
                              std::to_string(pid) + ", 60, 1, '', 0, 'ok')";
      tx.Insert(sql, "sensor");
    }
  }
  tx.Commit();
}

// The serial row's median pass time per dialect, for the pool rows' ratio.
std::map<int, double>& SerialMs() {
  static std::map<int, double> ms;
  return ms;
}

double Median(std::vector<double> v) {
  if (v.empty()) return 0;
  std::sort(v.begin(), v.end());
  return v.size() % 2 ? v[v.size() / 2] : (v[v.size() / 2 - 1] + v[v.size() / 2]) / 2;
}

void RunDuePasses(benchmark::State& state, bool turning) {
  const int dialect = static_cast<int>(state.range(0));
  const int workers = static_cast<int>(state.range(1));
  const CollectDispatchFn collect = turning ? TurningCollect : NoOpCollect;
  const ChannelSendFn send = turning ? SendNothing : nullptr;
  g_failing = false;
  const std::string dir = BenchScratchFolder("pass");
  std::string why;
  std::string scratch;
  std::unique_ptr<CDBU> db = Open(dialect, dir, &why, &scratch);
  if (!db) {
    state.SkipWithError(why.c_str());
    return;
  }
  Populate(db.get());
  std::unique_ptr<CTsdbStoreSet> owned(new CTsdbStoreSet(dir + "/tsdb"));
  CTsdbStoreSet& stores = *owned;
  CPollPool pool;
  pool.SetSize(workers);
  PollCycleContext ctx;
  ctx.workers = workers;
  ctx.pool = &pool;
  ctx.tick_s = 30;
  // The pool-mode reads and write-back have connections of their own, as
  // the service gives them (on SQLite the bench's file is in WAL mode).
  std::unique_ptr<CDBUConnectionPool> connections(new CDBUConnectionPool(db.get(), kPassConnections));
  if (workers > 1 && DatabaseTakesPassConnections(db.get())) ctx.connections = connections.get();
  PassScratch kept;  // the pass's lists from pass to pass, as the cycle keeps them
  ctx.scratch = &kept;
  SustainMap debounce;
  PollCycleSummary sum;
  int64_t steps[5] = {0, 0, 0, 0, 0};
  int64_t dispatch = 0;
  int64_t now = 1700000000;
  std::vector<double> passMs;
  // One pass before the timed ones: it makes every device's series files,
  // which a running service has from its first pass on.
  db->Update("UPDATE nrvn_s_device_parameter SET last_polled_at = 0", -1);
  RunDueSensorsWith(db.get(), &stores, now, collect, nullptr, &sum, &debounce, send, 0, nullptr, nullptr, &ctx, now);
  for (auto _ : state) {
    state.PauseTiming();
    db->Update("UPDATE nrvn_s_device_parameter SET last_polled_at = 0", -1);
    now += 60;
    if (turning) g_failing = !g_failing.load();
    state.ResumeTiming();
    const auto t0 = std::chrono::steady_clock::now();
    RunDueSensorsWith(db.get(), &stores, now, collect, nullptr, &sum, &debounce, send, 0, nullptr, nullptr, &ctx, now);
    passMs.push_back(std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - t0).count());
    for (int i = 0; i < 5; ++i) steps[i] += sum.step_ms[i];
    dispatch += sum.dispatch_ms;
  }
  const double n = static_cast<double>(state.iterations());
  state.counters["rows"] = sum.rows;
  state.counters["judged"] = sum.judged_ok + sum.judged_failed;
  state.counters["statements"] = sum.statements;
  const char* names[] = {"due_ms", "inputs_ms", "judging_ms", "series_ms", "writeback_ms"};
  for (int i = 0; i < 5; ++i) state.counters[names[i]] = static_cast<double>(steps[i]) / n;
  state.counters["dispatch_ms"] = static_cast<double>(dispatch) / n;
  state.counters["workers_used"] = sum.workers_used;
  const double median = Median(passMs);
  state.counters["pass_ms"] = median;
  const int key = dialect + (turning ? 10 : 0);
  if (workers == 1) {
    SerialMs()[key] = median;
  } else if (SerialMs().count(key) && SerialMs()[key] > 0) {
    state.counters["vs_serial"] = median / SerialMs()[key];
  }
  pool.StopWorkers();
  connections.reset();
  if (!scratch.empty()) db->Update(("DROP DATABASE IF EXISTS " + scratch).c_str(), -1);
  owned.reset();
  std::error_code ec;
  std::filesystem::remove_all(dir, ec);
}

void BM_DuePass(benchmark::State& state) { RunDuePasses(state, false); }
void BM_DuePassTurning(benchmark::State& state) { RunDuePasses(state, true); }

BENCHMARK(BM_DuePass)
    ->ArgsProduct({{CDBU::kSqlite, CDBU::kMysql}, {1, 16}})
    ->ArgNames({"dialect", "workers"})
    ->Unit(benchmark::kMillisecond)
    ->Iterations(getenv("NV_BENCH_PASS_ITER") ? atoi(getenv("NV_BENCH_PASS_ITER")) : 3);
BENCHMARK(BM_DuePassTurning)
    ->ArgsProduct({{CDBU::kSqlite, CDBU::kMysql}, {1, 16}})
    ->ArgNames({"dialect", "workers"})
    ->Unit(benchmark::kMillisecond)
    ->Iterations(getenv("NV_BENCH_PASS_ITER") ? atoi(getenv("NV_BENCH_PASS_ITER")) : 3);

}  // namespace

// What --help prints.
constexpr char kBenchUsage[] =
    "usage: bench_due_pass [benchmark options]\n"
    "The due-sensor pass over 10,000 sensors, serial and in pool mode, on SQLite and MariaDB; the turning rows with\n"
    "every sensor raising or clearing its incident in each pass.\n"
    "NV_TEST_MYSQL_HOST, _PORT, _USER and _PASSWORD name a MariaDB server (scripts/services.d/mariadb.sh start prints them); without them its cases are skipped.\n"
    "NV_BENCH_PASS_ITER sets the timed passes (default 3).\n";

NV_BENCH_MAIN(kBenchUsage);
