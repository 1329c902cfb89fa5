// The due-sensor pass over 10,000 due sensors on 100 devices with a
// collector that answers at once, serial and in pool mode with 16 workers,
// on SQLite (a file in WAL mode) and on the MariaDB server named by
// NV_TEST_MYSQL_* (skipped without one). The two modes run in turns on the
// same database in blocks of four passes, serial, pool, pool, serial, so
// that both meet the machine in the same state (on a shared machine one
// stretch of passes may run at half the speed of the next: the figure of a
// mode measured alone would then depend on when it ran); vs_serial is the
// median over the blocks of the pool passes' time over the serial passes'.
// Printed for each mode: the median pass time, the pass thread's CPU time,
// the time by step (due read, inputs, judging with collection, series,
// write-back; in pool mode the due read's step holds the judging inputs read
// beside it, and the write-back's the part of it after the judging), the
// pool's dispatch time and the statements per pass. As in the service, pool
// passes have connections of their own and both modes keep their lists from
// pass to pass. NV_BENCH_PASS_ITER sets the passes of each mode (default 12,
// rounded up to a whole block), e.g. for a profile; NV_BENCH_PASS_STATEMENTS
// lists the statements of the serial passes (count and time by text). The
// goals are vs_serial <= 0.5 on SQLite and <= 0.4 on MariaDB for the plain
// passes, <= 0.6 on MariaDB for the turning ones. BM_DuePassTurning runs the
// same passes with every sensor turning at once, failing in one pass and
// answering in the next (each block gives each mode one of each): each pass
// raises or clears 10,000 incidents, stored with the sensors' rows, with a
// send function that delivers nothing (no rule takes the incidents).
#include <benchmark/benchmark.h>
#include <time.h>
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
#include <string_view>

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

double Median(std::vector<double> v) {
  if (v.empty()) return 0;
  std::sort(v.begin(), v.end());
  return v.size() % 2 ? v[v.size() / 2] : (v[v.size() / 2 - 1] + v[v.size() / 2]) / 2;
}

double ThreadCpuMs() {
  timespec t{};
  clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
  return static_cast<double>(t.tv_sec) * 1e3 + static_cast<double>(t.tv_nsec) / 1e6;
}

// One mode's passes: its context, kept lists and figures.
struct Mode {
  const char* name;
  PollCycleContext ctx;
  PassScratch kept;  // the pass's lists from pass to pass, as the cycle keeps them
  std::vector<double> ms, cpuMs;
  int64_t steps[5] = {0, 0, 0, 0, 0};
  int64_t dispatch = 0;
  PollCycleSummary last;
};

// Statements of the serial passes by text (the first 100 characters): count
// and milliseconds.
using StatementTally = std::map<std::string, std::pair<int, double>>;
void TallyStatement(void* user, std::string_view sql, bool, double ms) {
  auto& entry = (*static_cast<StatementTally*>(user))[std::string(sql.substr(0, 100))];
  ++entry.first;
  entry.second += ms;
}

void RunDuePasses(benchmark::State& state, bool turning) {
  const int dialect = static_cast<int>(state.range(0));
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
  pool.SetSize(16);
  // The pool-mode reads and write-back have connections of their own, as
  // the service gives them (on SQLite the bench's file is in WAL mode).
  std::unique_ptr<CDBUConnectionPool> connections(new CDBUConnectionPool(db.get(), kPassConnections));
  std::unique_ptr<Mode> modes[2] = {std::make_unique<Mode>(), std::make_unique<Mode>()};
  Mode& serial = *modes[0];
  Mode& pooled = *modes[1];
  serial.name = "serial";
  serial.ctx.workers = 1;
  pooled.name = "16 workers";
  pooled.ctx.workers = 16;
  pooled.ctx.pool = &pool;
  if (DatabaseTakesPassConnections(db.get())) pooled.ctx.connections = connections.get();
  for (Mode* m : {&serial, &pooled}) {
    m->ctx.tick_s = 30;
    m->ctx.scratch = &m->kept;
  }
  SustainMap debounce;
  int64_t now = 1700000000;
  const auto pass = [&](Mode& m, bool timed) {
    db->Update("UPDATE nrvn_s_device_parameter SET last_polled_at = 0", -1);
    now += 60;
    if (turning) g_failing = !g_failing.load();
    const double cpu0 = ThreadCpuMs();
    const auto t0 = std::chrono::steady_clock::now();
    RunDueSensorsWith(db.get(), &stores, now, collect, nullptr, &m.last, &debounce, send, 0, nullptr, nullptr, &m.ctx,
                      now);
    if (!timed) return 0.0;
    const double ms = std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - t0).count();
    m.ms.push_back(ms);
    m.cpuMs.push_back(ThreadCpuMs() - cpu0);
    for (int i = 0; i < 5; ++i) m.steps[i] += m.last.step_ms[i];
    m.dispatch += m.last.dispatch_ms;
    return ms;
  };
  // A pass of each mode before the timed ones: they make every device's
  // series files and the pool's connections, which a running service has
  // from its first pass on.
  pass(serial, false);
  pass(pooled, false);
  StatementTally statements;
  const bool listing = getenv("NV_BENCH_PASS_STATEMENTS") != nullptr;
  std::vector<double> ratios;
  for (auto _ : state) {
    // serial, pool, pool, serial: each mode meets the block's start and end
    // alike, and in turning passes one raise and one clear each.
    if (listing) db->SetStatementObserver(TallyStatement, &statements);
    const double s1 = pass(serial, true);
    if (listing) db->SetStatementObserver(nullptr, nullptr);
    const double p1 = pass(pooled, true);
    const double p2 = pass(pooled, true);
    if (listing) db->SetStatementObserver(TallyStatement, &statements);
    const double s2 = pass(serial, true);
    if (listing) db->SetStatementObserver(nullptr, nullptr);
    ratios.push_back((p1 + p2) / (s1 + s2));
  }
  pool.StopWorkers();
  const char* dialectName = dialect == CDBU::kSqlite ? "SQLite" : "MariaDB";
  printf("\n%s%s: %zu blocks of serial, pool, pool, serial passes\n", turning ? "Turning passes on " : "Passes on ",
         dialectName, ratios.size());
  const char* names[] = {"due", "inputs", "judging", "series", "writeback"};
  for (const Mode* m : {&serial, &pooled}) {
    const double n = static_cast<double>(m->ms.size());
    printf("  %-10s median %7.1f ms (%.1f-%.1f), pass thread CPU %6.1f ms; by step:", m->name, Median(m->ms),
           *std::min_element(m->ms.begin(), m->ms.end()), *std::max_element(m->ms.begin(), m->ms.end()),
           Median(m->cpuMs));
    for (int i = 0; i < 5; ++i) printf(" %s %.1f", names[i], static_cast<double>(m->steps[i]) / n);
    printf("; dispatch %.1f ms; %d statements, %d workers used\n", static_cast<double>(m->dispatch) / n,
           m->last.statements, m->last.workers_used);
  }
  std::vector<double> sorted = ratios;
  std::sort(sorted.begin(), sorted.end());
  printf("  vs_serial %.3f (the blocks' %.3f-%.3f)\n", Median(ratios), sorted.front(), sorted.back());
  if (listing) {
    std::vector<std::pair<std::string, std::pair<int, double>>> list(statements.begin(), statements.end());
    std::sort(list.begin(), list.end(), [](const auto& a, const auto& b) { return a.second.second > b.second.second; });
    printf("  statements of the %zu serial passes on the pass's connection (count, ms, text), slowest first:\n",
           serial.ms.size());
    for (const auto& [sql, tally] : list) printf("  %7d %9.1f  %s\n", tally.first, tally.second, sql.c_str());
  }
  state.counters["rows"] = pooled.last.rows;
  state.counters["judged"] = pooled.last.judged_ok + pooled.last.judged_failed;
  state.counters["serial_ms"] = Median(serial.ms);
  state.counters["serial_cpu_ms"] = Median(serial.cpuMs);
  state.counters["pool_ms"] = Median(pooled.ms);
  state.counters["vs_serial"] = Median(ratios);
  connections.reset();
  if (!scratch.empty()) db->Update(("DROP DATABASE IF EXISTS " + scratch).c_str(), -1);
  owned.reset();
  std::error_code ec;
  std::filesystem::remove_all(dir, ec);
}

void BM_DuePass(benchmark::State& state) { RunDuePasses(state, false); }
void BM_DuePassTurning(benchmark::State& state) { RunDuePasses(state, true); }

// Blocks of four passes: NV_BENCH_PASS_ITER passes of each mode, two a block.
int Blocks() {
  const char* passes = getenv("NV_BENCH_PASS_ITER");
  const int n = passes && atoi(passes) > 0 ? atoi(passes) : 12;
  return (n + 1) / 2;
}

BENCHMARK(BM_DuePass)
    ->ArgsProduct({{CDBU::kSqlite, CDBU::kMysql}})
    ->ArgNames({"dialect"})
    ->Unit(benchmark::kMillisecond)
    ->Iterations(Blocks());
BENCHMARK(BM_DuePassTurning)
    ->ArgsProduct({{CDBU::kSqlite, CDBU::kMysql}})
    ->ArgNames({"dialect"})
    ->Unit(benchmark::kMillisecond)
    ->Iterations(Blocks());

}  // namespace

// What --help prints.
constexpr char kBenchUsage[] =
    "usage: bench_due_pass [benchmark options]\n"
    "The due-sensor pass over 10,000 sensors, serial and in pool mode in turns (blocks of serial, pool, pool,\n"
    "serial passes), on SQLite and MariaDB; the turning rows with every sensor raising or clearing its incident\n"
    "in each pass. Each mode's pass times and the median of the blocks' pool/serial ratios are printed.\n"
    "NV_TEST_MYSQL_HOST, _PORT, _USER and _PASSWORD name a MariaDB server (scripts/services.d/mariadb.sh start prints them); without them its cases are skipped.\n"
    "NV_BENCH_PASS_ITER sets the timed passes of each mode (default 12); NV_BENCH_PASS_STATEMENTS lists the serial\n"
    "passes' statements.\n";

NV_BENCH_MAIN(kBenchUsage);
