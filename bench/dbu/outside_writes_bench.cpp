// What the marker of other programs' writes costs on the test MariaDB
// server: the poll write-back's UPDATE of 1,000 sensor rows in one
// transaction on a database with the marker's triggers and on one without
// (the same rows, one run; the ratio is printed), and the version read a
// kept copy makes per call (taken from memory within a second) beside the
// marker row's own SELECT.
#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdio>
#include <map>
#include <memory>
#include <string>

#include "bench/common/bench_database.h"
#include "bench/common/bench_scratch.h"
#include "bench/common/bench_usage.h"
#include "storage/dbu/dbu.h"
#include "storage/dbu/dbu_bind.h"
#include "storage/dbu/dbu_outside_writes.h"
#include "storage/dbu/dbu_write_watch.h"
#include "storage/schema.h"

namespace {

constexpr int kRows = 1000;

struct MarkedDb {
  std::unique_ptr<CDBU> db;
  std::string why, scratch;
};

// The product schema with kRows sensor rows; with the marker when marked.
MarkedDb* DbFor(bool marked) {
  static std::map<bool, std::unique_ptr<MarkedDb>> dbs;
  std::unique_ptr<MarkedDb>& slot = dbs[marked];
  if (slot) return slot.get();
  slot = std::make_unique<MarkedDb>();
  MarkedDb* m = slot.get();
  // This process keeps copies: its sessions count their own writes, as the
  // service's do.
  DbuWatchTables({"nrvn_s_device_parameter"});
  m->db = OpenBenchDatabase(CDBU::kMysql, "", marked ? "nvt_bench_marked_" : "nvt_bench_plain_", &m->why, &m->scratch);
  if (!m->db) return m;
  if (CreateAllTablesIfNeeded(m->db.get()) != 0) {
    m->why = std::string("schema: ") + m->db->LastErrorText();
    m->db.reset();
    return m;
  }
  std::string values;
  for (int i = 1; i <= kRows; ++i)
    values += std::string(values.empty() ? "" : ",") + "(" + std::to_string(i) + ", 1, " + std::to_string(i) +
              ", 60, 1, 'ok', '1')";
  m->db->Update(("INSERT INTO nrvn_s_device_parameter (dpid, did, pid, poll_interval, enabled, last_status, "
                 "last_value) VALUES " +
                 values)
                    .c_str(),
                -1);
  if (marked && DbuEnsureOutsideWriteMark(m->db.get(), &m->why) != 0) m->db.reset();
  return m;
}

std::map<bool, double>& WriteBackMs() {
  static std::map<bool, double> ms;
  return ms;
}

void BM_WriteBack1000Rows(benchmark::State& state) {
  const bool marked = state.range(0) != 0;
  MarkedDb* m = DbFor(marked);
  if (!m->db) return state.SkipWithError(m->why.c_str());
  CDBU* db = m->db.get();
  static const char kUpdate[] =
      "UPDATE nrvn_s_device_parameter SET last_value=?, last_status=?, last_polled_at=? WHERE dpid=?";
  int64_t round = 0;
  double total = 0;
  for (auto _ : state) {
    ++round;
    const auto start = std::chrono::steady_clock::now();
    db->Update("BEGIN", -1);
    const std::string value = std::to_string(round);
    for (int i = 1; i <= kRows; ++i) {
      CDBUBindList v;
      v.AddText(value.c_str());
      v.AddText("ok");
      v.AddInt64(1800000000 + round);
      v.AddInt64(i);
      db->UpdatePrepared(kUpdate, sizeof kUpdate - 1, &v);
    }
    db->Update("COMMIT", -1);
    total += std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count();
  }
  WriteBackMs()[marked] = total / static_cast<double>(state.iterations());
  state.SetItemsProcessed(state.iterations() * kRows);
}

void BM_VersionRead(benchmark::State& state) {
  MarkedDb* m = DbFor(true);
  if (!m->db) return state.SkipWithError(m->why.c_str());
  for (auto _ : state) benchmark::DoNotOptimize(DbuOutsideWriteVersion(m->db.get()));
}

void BM_MarkerRowSelect(benchmark::State& state) {
  MarkedDb* m = DbFor(true);
  if (!m->db) return state.SkipWithError(m->why.c_str());
  int64_t v = 0;
  for (auto _ : state)
    benchmark::DoNotOptimize(
        CDBU::SelectFirstInt64(m->db.get(), "SELECT writes FROM nrvn_s_outside_writes WHERE mark_id = 1", &v));
}

BENCHMARK(BM_WriteBack1000Rows)->Arg(0)->Arg(1)->Iterations(20)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_VersionRead)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_MarkerRowSelect)->Unit(benchmark::kMicrosecond)->UseRealTime();

constexpr char kBenchUsage[] =
    "usage: bench_outside_writes [benchmark options]\n"
    "The poll write-back of 1,000 sensor rows on MariaDB with and without the triggers of the marker of other\n"
    "programs' writes (their ratio is printed), and the version read of a kept copy beside the marker row's\n"
    "SELECT.\n"
    "NV_TEST_MYSQL_HOST, _PORT, _USER and _PASSWORD name a MariaDB server (scripts/services.d/mariadb.sh start\n"
    "prints them); without them every case is skipped.\n";

}  // namespace

int main(int argc, char** argv) {
  BenchInitialize(&argc, argv, kBenchUsage);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  const auto plain = WriteBackMs().find(false), marked = WriteBackMs().find(true);
  if (plain != WriteBackMs().end() && marked != WriteBackMs().end() && plain->second > 0)
    printf("write-back of %d rows: %.2f ms with the marker's triggers, %.2f ms without: ratio %.3f\n", kRows,
           marked->second, plain->second, marked->second / plain->second);
  return 0;
}
