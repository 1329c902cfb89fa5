// A poll cycle of 1,000 WMI sensors on 50 devices through the collection
// pool (16 and 64 workers), the device's sensors as one batch on one
// connection or one sensor after another, against the scripted WMI server
// answering each query's row 20 ms after the query began. Reported: the
// cycle in ms and its ratio to the ideal, the scripted latency over the
// workers: one latency per round of devices with batching (the queries of
// a device wait side by side), one per sensor without.
#include <benchmark/benchmark.h>

#include <chrono>
#include <string>
#include <vector>

#include "bench/common/bench_usage.h"
#include "collect/collect_job.h"
#include "platform/wmi/scripted_wmi_server.h"
#include "poll/pool/poll_pool.h"
#include "protocols/wmi/wmi_collector.h"
#include "protocols/wmi/wmi_collector_context.h"

namespace {

constexpr int kDevices = 50;
constexpr int kPerDevice = 20;
constexpr int kLatencyMs = 20;

void Cycle(benchmark::State& state) {
  const int32_t workers = static_cast<int32_t>(state.range(0));
  const bool batch = state.range(1) != 0;
  wmiscript::CScriptedWmiServer server;
  server.SetRowDelayMs(kLatencyMs);
  std::vector<CollectJob> jobs;
  std::vector<std::vector<int32_t>> groups(kDevices);
  for (int c = 0; c < kPerDevice; ++c) {
    wmiscript::Object row;
    row.properties.push_back({"Value", WmiVariant::Signed(VT_I4, c), CIM_SINT32, {}});
    server.Instances("root\\cimv2", "Bench_Class" + std::to_string(c), {row});
  }
  for (int d = 0; d < kDevices; ++d) {
    for (int c = 0; c < kPerDevice; ++c) {
      CollectJob job;
      job.method = "wmi";
      job.address = "192.0.2." + std::to_string(d + 1);
      job.wmi_class = "Bench_Class" + std::to_string(c);
      job.wmi_prop = "Value";
      job.dpid = static_cast<int64_t>(jobs.size() + 1);
      groups[d].push_back(static_cast<int32_t>(jobs.size()));
      jobs.push_back(job);
    }
  }
  WmiCollectorContext context;
  CPollPool pool;
  pool.SetSize(workers);
  int64_t failed = 0;
  double totalMs = 0;
  const int connectsBefore = server.Connects();
  for (auto _ : state) {
    const auto t0 = std::chrono::steady_clock::now();
    std::vector<PollResult> results(jobs.size());
    pool.Dispatch(groups, jobs, &results, CollectWmi, &context, nullptr, nullptr, 0, nullptr,
                  batch ? CollectWmiBatch : nullptr, &context);
    totalMs += std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - t0).count();
    for (const PollResult& r : results)
      if (r.rc != 0) ++failed;
  }
  pool.StopWorkers();
  const double rounds = (kDevices + workers - 1) / workers;
  const double ideal = rounds * kLatencyMs * (batch ? 1 : kPerDevice);
  state.counters["ideal_ms"] = ideal;
  state.counters["ratio_to_ideal"] = state.iterations() ? totalMs / state.iterations() / ideal : 0;
  state.counters["failed"] = static_cast<double>(failed);
  // Connection set-ups a cycle: a device collected on another worker than
  // before sets one up on that worker's thread.
  state.counters["connects_per_cycle"] =
      state.iterations() ? static_cast<double>(server.Connects() - connectsBefore) / state.iterations() : 0;
}

void BM_WmiCycle(benchmark::State& state) { Cycle(state); }

// {workers, batch}
BENCHMARK(BM_WmiCycle)->Args({16, 1})->Args({16, 0})->Args({64, 1})->Args({64, 0})->UseRealTime()->Unit(
    benchmark::kMillisecond);

}  // namespace

// What --help prints.
constexpr char kBenchUsage[] =
    "usage: bench_wmi_collector [benchmark options]\n"
    "A poll cycle of 1,000 WMI sensors on 50 devices through the collection pool against the scripted WMI server.\n";

NV_BENCH_MAIN(kBenchUsage);
