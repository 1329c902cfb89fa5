// The probe's disk spool against its anchor. Appends of 1 KiB and 64 KiB
// records beside SQLite in WAL mode with one autocommit INSERT per record
// (synchronous NORMAL: in the system when the INSERT returns, as a spool
// record is), in folders on the same disk and in the same run. Then the
// replay of a full spool (32 MiB of 1 KiB records) in batches of 16, beside
// `cat spool_*.seg > /dev/null` over the same files. The folder is
// NV_BENCH_DIR when set (the disk to measure), else the temporary folder.
#include <benchmark/benchmark.h>
#include <sqlite3.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "bench/common/bench_scratch.h"
#include "bench/common/bench_usage.h"
#include "probes/agent/spool/disk_spool.h"

namespace fs = std::filesystem;

namespace {

// A scratch folder on the disk NV_BENCH_DIR names, else in the temporary
// folder; removed at the end either way.
fs::path Folder(const std::string& name) {
  const char* base = getenv("NV_BENCH_DIR");
  if (!(base && *base)) return BenchScratchFolder("spool-" + name);
  const fs::path p = fs::path(base) / ("nv-spool-bench." + std::to_string(getpid()) + "." + name);
  fs::remove_all(p);
  fs::create_directories(p);
  BenchScratchAdopt(p.string());
  return p;
}

void BM_SpoolAppend(benchmark::State& state) {
  const std::string record(static_cast<size_t>(state.range(0)), 'r');
  const fs::path folder = Folder("append");
  {
    CDiskSpool spool((folder / "spool").string(), 0);
    uint64_t seq = 0;
    std::string why;
    for (auto _ : state) {
      if (!spool.Append(++seq, record.data(), static_cast<int>(record.size()), &why)) state.SkipWithError(why.c_str());
    }
    state.SetItemsProcessed(state.iterations());
    state.SetBytesProcessed(state.iterations() * state.range(0));
  }
  fs::remove_all(folder);
}
BENCHMARK(BM_SpoolAppend)->Arg(1024)->Arg(65536)->Unit(benchmark::kMicrosecond)->UseRealTime();

void BM_SqliteWalInsert(benchmark::State& state) {
  const std::string record(static_cast<size_t>(state.range(0)), 'r');
  const fs::path folder = Folder("sqlite");
  sqlite3* db = nullptr;
  sqlite3_open((folder / "spool.db").c_str(), &db);
  sqlite3_exec(db, "PRAGMA journal_mode=WAL; PRAGMA synchronous=NORMAL; CREATE TABLE spool(seq INTEGER PRIMARY KEY, data BLOB)",
               nullptr, nullptr, nullptr);
  sqlite3_stmt* insert = nullptr;
  sqlite3_prepare_v2(db, "INSERT INTO spool(seq, data) VALUES (?, ?)", -1, &insert, nullptr);
  int64_t seq = 0;
  for (auto _ : state) {
    sqlite3_bind_int64(insert, 1, ++seq);
    sqlite3_bind_blob(insert, 2, record.data(), static_cast<int>(record.size()), SQLITE_STATIC);
    if (sqlite3_step(insert) != SQLITE_DONE) state.SkipWithError(sqlite3_errmsg(db));
    sqlite3_reset(insert);
  }
  state.SetItemsProcessed(state.iterations());
  state.SetBytesProcessed(state.iterations() * state.range(0));
  sqlite3_finalize(insert);
  sqlite3_close(db);
  fs::remove_all(folder);
}
BENCHMARK(BM_SqliteWalInsert)->Arg(1024)->Arg(65536)->Unit(benchmark::kMicrosecond)->UseRealTime();

// A full spool read back after an outage, 16 records a batch as the session
// reads it; cat_s is the time cat takes over the same segment files.
void BM_SpoolReplay(benchmark::State& state) {
  const std::string record(1024, 'r');
  const fs::path folder = Folder("replay");
  const std::string spoolFolder = (folder / "spool").string();
  uint64_t count = 0;
  {
    CDiskSpool spool(spoolFolder, 0);
    std::string why;
    while (spool.BytesHeld() + 1044 <= kSpoolDefaultCap) spool.Append(++count, record.data(), 1024, &why);
  }
  double catSeconds = 0;
  int64_t records = 0;
  for (auto _ : state) {
    state.PauseTiming();
    auto t0 = std::chrono::steady_clock::now();
    if (system(("cat " + spoolFolder + "/spool_*.seg > /dev/null").c_str()) != 0) state.SkipWithError("cat failed");
    catSeconds += std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
    state.ResumeTiming();
    CDiskSpool spool(spoolFolder, 0);  // the recovery scan after the restart is part of the replay
    std::vector<spool_record_t> batch;
    uint64_t after = 0;
    for (;;) {
      batch.clear();
      if (spool.ReadBatch(after, 16, &batch) == 0) break;
      after = batch.back().seq;
      records += static_cast<int64_t>(batch.size());
    }
    benchmark::DoNotOptimize(after);
  }
  state.SetItemsProcessed(records);
  state.counters["records"] = static_cast<double>(count);
  state.counters["cat_s"] = catSeconds / static_cast<double>(state.iterations());
  fs::remove_all(folder);
}
BENCHMARK(BM_SpoolReplay)->Unit(benchmark::kMillisecond)->Iterations(5)->UseRealTime();

}  // namespace

// What --help prints.
constexpr char kBenchUsage[] =
    "usage: bench_probe_spool [benchmark options]\n"
    "The probe's disk spool beside SQLite in WAL mode, and its replay beside cat.\n"
    "NV_BENCH_DIR names the folder to measure in (default: the temporary folder).\n";

NV_BENCH_MAIN(kBenchUsage);
