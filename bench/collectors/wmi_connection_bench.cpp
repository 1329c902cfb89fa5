// The WMI connection layer's hot paths from 64 threads at once (and 8, for
// comparison on machines with fewer cores than that): the
// local-host test of a remote name, and the thread cache's answer for a
// cached connection and for a remembered failure. Calls per second and the
// p99 of one call (the "p99_ns" counter, averaged over the threads).
#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <vector>

#include "bench/common/bench_usage.h"
#include "platform/wmi/scripted_wmi_server.h"
#include "protocols/wmi/wmi_query.h"
#include "protocols/wmi/wmi_thread_state.h"
#include "service/net/local_host.h"

namespace {

wmiscript::CScriptedWmiServer* Server() {
  static wmiscript::CScriptedWmiServer* server = [] {
    auto* s = new wmiscript::CScriptedWmiServer();  // reached without the port check
    s->ConnectResult("192.0.2.99", static_cast<int32_t>(0x80070005u));
    return s;
  }();
  return server;
}

template <typename Call>
void Timed(benchmark::State& state, Call call) {
  std::vector<int64_t> ns;
  ns.reserve(1 << 16);
  for (auto _ : state) {
    const auto t0 = std::chrono::steady_clock::now();
    call();
    const auto t1 = std::chrono::steady_clock::now();
    if (ns.size() < (1u << 20)) ns.push_back(std::chrono::duration_cast<std::chrono::nanoseconds>(t1 - t0).count());
  }
  if (!ns.empty()) {
    std::sort(ns.begin(), ns.end());
    // Each thread's own p99, averaged (a plain counter would be their sum).
    state.counters["p99_ns"] =
        benchmark::Counter(static_cast<double>(ns[ns.size() * 99 / 100]), benchmark::Counter::kAvgThreads);
  }
  state.SetItemsProcessed(state.iterations());
}

void BM_IsLocalHostRemoteName(benchmark::State& state) {
  IsLocalHost("warm-up");
  Timed(state, [] { benchmark::DoNotOptimize(IsLocalHost("winsrv-17.corp.example")); });
}
BENCHMARK(BM_IsLocalHostRemoteName)->Threads(8)->Threads(64)->UseRealTime();

void BM_GetConnectionCached(benchmark::State& state) {
  Server();
  WmiThreadState& ts = CurrentWmiThreadState();
  const std::string key = WmiConnectionKey("192.0.2.98", "root\\cimv2", "u");
  if (!ts.GetConnection("192.0.2.98", "root\\cimv2", "u", "p", key, false)) {
    state.SkipWithError(("no connection: " + std::to_string(ts.last_hr) + " " + ts.last_error).c_str());
    return;
  }
  Timed(state, [&] { benchmark::DoNotOptimize(ts.GetConnection("192.0.2.98", "root\\cimv2", "u", "p", key, false)); });
}
BENCHMARK(BM_GetConnectionCached)->Threads(8)->Threads(64)->UseRealTime();

void BM_GetConnectionRememberedFailure(benchmark::State& state) {
  Server();
  WmiThreadState& ts = CurrentWmiThreadState();
  const std::string key = WmiConnectionKey("192.0.2.99", "root\\cimv2", "u");
  ts.GetConnection("192.0.2.99", "root\\cimv2", "u", "p", key, false);
  if (ts.failures.count(key) == 0) {
    state.SkipWithError("no remembered failure");
    return;
  }
  Timed(state, [&] { benchmark::DoNotOptimize(ts.GetConnection("192.0.2.99", "root\\cimv2", "u", "p", key, false)); });
}
BENCHMARK(BM_GetConnectionRememberedFailure)->Threads(8)->Threads(64)->UseRealTime();

}  // namespace

// What --help prints.
constexpr char kBenchUsage[] =
    "usage: bench_wmi_connection [benchmark options]\n"
    "The WMI connection layer's hot paths from 64 and 8 threads.\n";

NV_BENCH_MAIN(kBenchUsage);
