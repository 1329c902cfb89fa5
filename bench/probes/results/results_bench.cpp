// The remote results store at the size of 1,000 probes' worth of sensors
// scaled to one machine's test: 1 million single-value sensors over 100
// probes. Counters: the heap bytes per sensor the filled store holds (goal
// at most 200), and StoreReading + TakeNext pairs per second from 4 threads,
// each on its own probes (goal 500,000). No other tool does this job.
#include <benchmark/benchmark.h>
#include <malloc.h>

#include <atomic>
#include <ctime>
#include <memory>
#include <string>
#include <vector>

#include "bench/common/bench_usage.h"
#include "collect/remote/remote_results_store.h"

namespace {

constexpr int kProbes = 100;
constexpr int kSensorsPerProbe = 10000;
const char* const kCodes[] = {"ping", "snmp_uptime", "http_status", "cpu_load"};

size_t HeapInUse() {
  struct mallinfo2 m = mallinfo2();
  return m.uordblks + m.hblkhd;
}

void Fill(RemoteResultsStore* store, int64_t now) {
  for (int p = 0; p < kProbes; ++p)
    for (int s = 0; s < kSensorsPerProbe; ++s)
      store->StoreReading(p + 2, s / 4 + 1, kCodes[s % 4], "", "", now, 12, s);
}

void BM_ResultsStoreBytesPerSensor(benchmark::State& state) {
  const int64_t now = static_cast<int64_t>(time(nullptr));
  for (auto _ : state) {
    const size_t before = HeapInUse();
    auto store = std::make_unique<RemoteResultsStore>();
    Fill(store.get(), now);
    const size_t after = HeapInUse();
    state.counters["bytes_per_sensor"] =
        static_cast<double>(after - before) / (static_cast<double>(kProbes) * kSensorsPerProbe);
    state.counters["sensors"] = static_cast<double>(store->KeyCount());
  }
}
BENCHMARK(BM_ResultsStoreBytesPerSensor)->Iterations(1)->Unit(benchmark::kMillisecond);

RemoteResultsStore* g_store = nullptr;

void BM_ResultsStoreStoreAndTake(benchmark::State& state) {
  const int64_t now = static_cast<int64_t>(time(nullptr));
  if (state.thread_index() == 0) {
    g_store = new RemoteResultsStore();
    Fill(g_store, now - 60);
  }
  // Each thread its own quarter of the probes, as sessions and poll workers.
  const int first = state.thread_index() * kProbes / state.threads();
  const int count = kProbes / state.threads();
  std::vector<nv_reading_t> out;
  int64_t last = 0, i = 0, t = now - 59;
  for (auto _ : state) {
    const int p = first + static_cast<int>(i % count) + 2;
    const int s = static_cast<int>((i / count) % kSensorsPerProbe);
    g_store->StoreReading(p, s / 4 + 1, kCodes[s % 4], "", "", t, 12, static_cast<double>(i));
    benchmark::DoNotOptimize(g_store->TakeNext(p, s / 4 + 1, kCodes[s % 4], now, &out, &last, 0, nullptr, nullptr,
                                               nullptr));
    // A round of every sensor is one poll pass's: what it took is written.
    if (++i % (static_cast<int64_t>(count) * kSensorsPerProbe) == 0) {
      ++t;
      g_store->NotePassWritten();
      g_store->AdvanceGeneration();
    }
  }
  state.counters["pairs_per_s"] = benchmark::Counter(static_cast<double>(state.iterations()), benchmark::Counter::kIsRate);
  if (state.thread_index() == 0) {
    delete g_store;
    g_store = nullptr;
  }
}
BENCHMARK(BM_ResultsStoreStoreAndTake)->Threads(4)->UseRealTime()->Iterations(500000);

}  // namespace

// What --help prints.
constexpr char kBenchUsage[] =
    "usage: bench_probe_results [benchmark options]\n"
    "The remote results store with 1 million sensors over 100 probes: bytes per sensor and pairs per second.\n";

NV_BENCH_MAIN(kBenchUsage);
