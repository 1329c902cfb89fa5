// Dispatch overhead of the collection worker pool: 10,000 no-op jobs as
// one-job groups and as 100 groups of 100, through Dispatch with 16 and 64
// workers and through RunInline, reported in microseconds per job. A
// 10,000-sensor cycle should spend well under 250 ms dispatching.
#include <benchmark/benchmark.h>

#include <vector>

#include "bench/common/bench_usage.h"
#include "poll/pool/poll_pool.h"

namespace {

constexpr int32_t kJobs = 10000;

int NoOp(void*, const CollectJob&, std::vector<nv_reading_t>*) { return 0; }

std::vector<std::vector<int32_t>> Groups(int32_t perGroup) {
  std::vector<std::vector<int32_t>> groups;
  for (int32_t i = 0; i < kJobs; ++i) {
    if (i % perGroup == 0) groups.emplace_back();
    groups.back().push_back(i);
  }
  return groups;
}

void Run(benchmark::State& state, bool inlineRun) {
  const int32_t workers = static_cast<int32_t>(state.range(0));
  const auto groups = Groups(static_cast<int32_t>(state.range(1)));
  std::vector<CollectJob> jobs(kJobs);
  for (int32_t i = 0; i < kJobs; ++i) jobs[i].dpid = i + 1;
  CPollPool pool;
  pool.SetSize(workers);
  for (auto _ : state) {
    std::vector<PollResult> results(kJobs);
    if (inlineRun) {
      pool.RunInline(groups, jobs, &results, &NoOp, nullptr, nullptr, nullptr, nullptr);
    } else {
      pool.Dispatch(groups, jobs, &results, &NoOp, nullptr, nullptr, nullptr, 25000, nullptr, nullptr, nullptr);
    }
    benchmark::DoNotOptimize(results.data());
  }
  // jobs per second, inverted: seconds per job; scaled to microseconds
  state.counters["us_per_job"] = benchmark::Counter(static_cast<double>(kJobs) * state.iterations() / 1e6,
                                                    benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
}

void BM_PoolDispatch(benchmark::State& state) { Run(state, false); }
void BM_PoolRunInline(benchmark::State& state) { Run(state, true); }

BENCHMARK(BM_PoolDispatch)->Args({16, 1})->Args({16, 100})->Args({64, 1})->Args({64, 100})->UseRealTime();
BENCHMARK(BM_PoolRunInline)->Args({1, 1})->Args({1, 100})->UseRealTime();

}  // namespace

// What --help prints.
constexpr char kBenchUsage[] =
    "usage: bench_poll_pool [benchmark options]\n"
    "The collection worker pool's dispatch overhead for 10,000 no-op jobs.\n";

NV_BENCH_MAIN(kBenchUsage);
