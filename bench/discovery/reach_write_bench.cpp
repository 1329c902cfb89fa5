// A poll cycle's reach reports for 10,000 devices on SQLite (a temporary
// file with the product's tables and indexes): the first cycle, which
// inserts every row; the next one 30 s later, which the throttle skips; a
// forced one, which updates every row; and the first cycle after a restart,
// which finds every row by its key with the writers' memory empty (goal for
// the first cycle: 0.5 s). A cycle's reports go in as one batch, one
// transaction, as the poll cycle writes them. Each
// report takes the database's locks and the writers' mutex, so this is the
// hot path's full cost. Reports per second and rows written per second are
// printed with the times.
#include <benchmark/benchmark.h>
#include <unistd.h>

#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "bench/common/bench_scratch.h"
#include "bench/common/bench_usage.h"
#include "poll/reach/reach_records.h"
#include "storage/dbu/dbu.h"
#include "storage/schema.h"

namespace {

constexpr int64_t kDevices = 10000;
constexpr int64_t kAt = 1700000000;

class CBenchDb {
 public:
  CBenchDb() {
    dir_ = BenchScratchFolder("reach");
    db_.reset(new CDBU(CDBU::kSqlite));
    ok_ = db_->ConnectToDBServer((dir_ + "/bench.db").c_str()) == 0 && CreateAllTablesIfNeeded(db_.get()) == 0 &&
          CreateAllIndexesIfNeeded(db_.get()) == 0;
  }
  ~CBenchDb() {
    db_.reset();
    std::error_code ec;
    std::filesystem::remove_all(dir_, ec);
  }
  CDBU* get() { return ok_ ? db_.get() : nullptr; }
  void Empty() {
    db_->Update("DELETE FROM nrvn_s_device_reach", -1);
    ReachWriteCacheClear();
  }

 private:
  std::string dir_;
  std::unique_ptr<CDBU> db_;
  bool ok_ = false;
};

// One cycle's reports, handed over as the poll cycle does; the rows written.
int64_t Cycle(CDBU* db, int64_t at, int32_t flags) {
  std::vector<DeviceReachReport> reports;
  for (int64_t did = 1; did <= kDevices; ++did) reports.push_back({did, true, "poll", ""});
  const int written = RecordDeviceReachBatch(db, reports, 1, at, flags);
  return written < 0 ? 0 : written;
}

// phase 0 first (inserts), 1 throttled, 2 forced, 3 after a restart.
void BM_ReachCycle(benchmark::State& state) {
  CBenchDb bench;
  CDBU* db = bench.get();
  if (!db) {
    state.SkipWithError("the SQLite database could not be made");
    return;
  }
  const int phase = static_cast<int>(state.range(0));
  int64_t written = 0;
  int64_t reports = 0;
  for (auto _ : state) {
    state.PauseTiming();
    bench.Empty();
    if (phase > 0) Cycle(db, kAt, 0);
    if (phase == 3) ReachWriteCacheClear();
    state.ResumeTiming();
    const int64_t at = phase == 0 ? kAt : kAt + 30;
    written += Cycle(db, at, phase >= 2 ? kReachWriteForce : 0);
    reports += kDevices;
  }
  state.counters["reports_per_s"] = benchmark::Counter(static_cast<double>(reports), benchmark::Counter::kIsRate);
  state.counters["writes_per_s"] = benchmark::Counter(static_cast<double>(written), benchmark::Counter::kIsRate);
  state.SetLabel(phase == 0   ? "first (inserts)"
                 : phase == 1 ? "second (throttled)"
                 : phase == 2 ? "forced (updates)"
                              : "after a restart (found by key, updated)");
}

BENCHMARK(BM_ReachCycle)->Arg(0)->Arg(1)->Arg(2)->Arg(3)->Unit(benchmark::kMillisecond)->Iterations(3)->UseRealTime();

}  // namespace

// What --help prints.
constexpr char kBenchUsage[] =
    "usage: bench_reach_write [benchmark options]\n"
    "A poll cycle's reach reports for 10,000 devices on SQLite: first, throttled, forced and after a restart.\n";

NV_BENCH_MAIN(kBenchUsage);
