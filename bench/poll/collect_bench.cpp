// What the collection contract costs a collector: one deadline clamp before
// a network wait, and the budgeted run around a collector that does nothing.
// Both must stay allocation-free; the "allocs" counter shows it.
#include <benchmark/benchmark.h>

#include <atomic>
#include <cstdlib>
#include <new>
#include <vector>

#include "bench/common/bench_usage.h"
#include "collect/collect_context.h"
#include "collect/collect_job.h"
#include "collect/nv_reading.h"
#include "collect/run_collector_in_budget.h"

namespace {
std::atomic<long> g_allocs{0};
}  // namespace

// Counting replacements of the global allocation functions (malloc and free
// underneath, which the compiler cannot pair on its own).
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wmismatched-new-delete"
void* operator new(std::size_t size) {
  g_allocs.fetch_add(1, std::memory_order_relaxed);
  if (void* p = std::malloc(size ? size : 1)) return p;
  throw std::bad_alloc();
}
void operator delete(void* p) noexcept { std::free(p); }
void operator delete(void* p, std::size_t) noexcept { std::free(p); }
#pragma GCC diagnostic pop

namespace {

int NoOpCollector(void*, const CollectJob&, std::vector<nv_reading_t>*) { return 0; }

void BM_ClampToCollectDeadline(benchmark::State& state) {
  BeginCollectContext(nullptr, CollectNowMs() + 3600000, -1);
  const long before = g_allocs.load();
  for (auto _ : state) benchmark::DoNotOptimize(ClampToCollectDeadline(5000));
  state.counters["allocs"] = static_cast<double>(g_allocs.load() - before) / static_cast<double>(state.iterations());
  EndCollectContext();
}
BENCHMARK(BM_ClampToCollectDeadline);

void BM_RunCollectorInBudgetNoOp(benchmark::State& state) {
  CollectJob job;
  job.method = "http";
  job.address = "10.0.0.1";
  job.did = 7;
  job.cycle_time = 1700000000;
  std::vector<nv_reading_t> readings;
  BeginCollectContext(nullptr, CollectNowMs() + 3600000, -1);
  const long before = g_allocs.load();
  for (auto _ : state) benchmark::DoNotOptimize(RunCollectorInBudget(NoOpCollector, nullptr, job, &readings));
  state.counters["allocs"] = static_cast<double>(g_allocs.load() - before) / static_cast<double>(state.iterations());
  EndCollectContext();
}
BENCHMARK(BM_RunCollectorInBudgetNoOp);

}  // namespace

// What --help prints.
constexpr char kBenchUsage[] =
    "usage: bench_poll [benchmark options]\n"
    "What the collection contract costs a collector: a deadline clamp and the budgeted run.\n";

NV_BENCH_MAIN(kBenchUsage);
