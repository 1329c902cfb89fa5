// Single-row prepared INSERTs per second on one shared SQLite CDBU, with 1,
// 4 and 16 threads issuing statements on the same object (the service's
// shape: every worker shares one connection behind the statement lock).
#include <benchmark/benchmark.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <memory>
#include <string>

#include "bench/common/bench_scratch.h"
#include "bench/common/bench_usage.h"
#include "storage/dbu/dbu.h"
#include "storage/dbu/dbu_bind.h"

namespace {

struct SharedDb {
  SharedDb() {
    dir = BenchScratchFolder("dbu");
    db.reset(new CDBU(CDBU::kSqlite));
    db->SetUtf8Mode(1);
    db->ConnectToDBServer((dir + "/bench.db").c_str());
    db->Update("CREATE TABLE t (id INTEGER PRIMARY KEY AUTOINCREMENT, did INTEGER, v TEXT)", -1);
  }
  ~SharedDb() {
    db.reset();
    std::error_code ec;
    std::filesystem::remove_all(dir, ec);
  }
  std::string dir;
  std::unique_ptr<CDBU> db;
};

SharedDb& Shared() {
  static SharedDb shared;
  return shared;
}

void BM_PreparedInsertSharedSqlite(benchmark::State& state) {
  CDBU* db = Shared().db.get();
  static const char kSql[] = "INSERT INTO t (did, v) VALUES (?, ?)";
  int64_t n = 0;
  int failed = 0;
  for (auto _ : state) {
    CDBUBindList values;
    values.AddInt64(state.thread_index() * 1000000000LL + n++);
    values.AddText("a value of some thirty bytes..");
    if (db->InsertPrepared(kSql, sizeof kSql - 1, &values, nullptr) != 1) ++failed;
  }
  state.SetItemsProcessed(state.iterations());
  if (failed) state.SkipWithError("an INSERT failed");
}

BENCHMARK(BM_PreparedInsertSharedSqlite)->Threads(1)->Threads(4)->Threads(16)->UseRealTime();

}  // namespace

// What --help prints.
constexpr char kBenchUsage[] =
    "usage: bench_dbu [benchmark options]\n"
    "Single-row prepared INSERTs per second on one shared SQLite connection from 1, 4 and 16 threads.\n";

NV_BENCH_MAIN(kBenchUsage);
