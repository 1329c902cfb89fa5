// How soon a budgeted wait notices a stop (the target: within one 250 ms
// slice), and what a cached name costs a caller.
#include <benchmark/benchmark.h>

#include <atomic>
#include <chrono>
#include <thread>

#include "bench/common/bench_usage.h"
#include "service/net/resolve_host.h"
#include "service/net/socket_helpers.h"
#include "service/net/wait_budget.h"

namespace {

std::atomic<bool> g_stop{false};
bool StopFlag(void*) { return g_stop.load(); }

// Time from the stop request to the end of a long sleep, in ms per request.
void BM_SleepNoticesStop(benchmark::State& state) {
  for (auto _ : state) {
    g_stop = false;
    std::chrono::steady_clock::time_point asked;
    std::thread stopper([&] {
      std::this_thread::sleep_for(std::chrono::milliseconds(state.range(0)));
      asked = std::chrono::steady_clock::now();
      g_stop = true;
    });
    BeginWaitBudget(0, 0, StopFlag);
    SleepInterruptible(60000);
    const auto ended = std::chrono::steady_clock::now();
    EndWaitBudget(nullptr, nullptr);
    stopper.join();
    state.SetIterationTime(std::chrono::duration<double>(ended - asked).count());
  }
}
BENCHMARK(BM_SleepNoticesStop)->Arg(10)->Arg(130)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(4);

bool Instant(const std::string&, int, std::string* address) {
  *address = "192.0.2.1";
  return true;
}

void BM_CachedName(benchmark::State& state) {
  ResolveSetTestHooks(Instant, nullptr);
  std::string out;
  ResolveHostBounded("cached.bench", 2, 2000, &out);
  for (auto _ : state) benchmark::DoNotOptimize(ResolveHostBounded("cached.bench", 2, 2000, &out));
}
BENCHMARK(BM_CachedName);

}  // namespace

// What --help prints.
constexpr char kBenchUsage[] =
    "usage: bench_waits [benchmark options]\n"
    "How soon a budgeted wait notices a stop, and what a cached name costs.\n";

NV_BENCH_MAIN(kBenchUsage);
