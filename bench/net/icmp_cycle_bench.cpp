// One poll cycle's worth of "icmp" sensors: 5,000 collections (3 echoes
// each) of loopback addresses on 16 threads, as the pool's workers run them,
// in a private network namespace with the datagram socket admitted. Reports
// the cycle's wall time, the process's CPU time and its peak resident size.
#include <arpa/inet.h>
#include <benchmark/benchmark.h>
#include <sched.h>
#include <sys/resource.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <thread>
#include <vector>

#include "bench/common/bench_usage.h"
#include "collect/collect_job.h"
#include "collect/nv_reading.h"
#include "collectors/net/net_collectors.h"

namespace {

constexpr int kSensors = 5000;
constexpr int kThreads = 16;

double CpuSeconds() {
  rusage u{};
  getrusage(RUSAGE_SELF, &u);
  return static_cast<double>(u.ru_utime.tv_sec + u.ru_stime.tv_sec) +
         static_cast<double>(u.ru_utime.tv_usec + u.ru_stime.tv_usec) / 1e6;
}

void BM_IcmpCycle(benchmark::State& state) {
  std::vector<CollectJob> jobs(kSensors);
  for (int i = 0; i < kSensors; ++i) {
    jobs[i].method = "icmp";
    jobs[i].address = "127.0." + std::to_string(i / 250) + "." + std::to_string(i % 250 + 1);
    jobs[i].cfg = "metric=rtt_avg";
  }
  int answered = 0;
  double cpu = 0;
  double wall = 0;
  for (auto _ : state) {
    std::atomic<int> next{0}, ok{0};
    const double cpu0 = CpuSeconds();
    const auto t0 = std::chrono::steady_clock::now();
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t)
      threads.emplace_back([&] {
        nv_icmp_collector_ctx_t ctx{3, 1000, 32};
        std::vector<nv_reading_t> out;
        for (int i = next++; i < kSensors; i = next++) {
          out.clear();
          if (CollectIcmp(&ctx, jobs[i], &out) == 0) ++ok;
        }
      });
    for (std::thread& t : threads) t.join();
    wall = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
    cpu = CpuSeconds() - cpu0;
    answered = ok.load();
  }
  rusage u{};
  getrusage(RUSAGE_SELF, &u);
  state.counters["sensors"] = kSensors;
  state.counters["answered"] = answered;
  state.counters["wall_s"] = wall;
  state.counters["cpu_s"] = cpu;
  state.counters["peak_rss_mib"] = static_cast<double>(u.ru_maxrss) / 1024.0;
}

BENCHMARK(BM_IcmpCycle)->Iterations(1)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace

// What --help prints.
constexpr char kBenchUsage[] =
    "usage: bench_icmp_cycle [benchmark options]\n"
    "One poll cycle of 5,000 icmp sensors on 16 threads, in a network namespace of the program's own (needs root).\n";

int main(int argc, char** argv) {
  BenchInitialize(&argc, argv, kBenchUsage);
  // Before any thread: the namespace then holds the whole process.
  if (unshare(CLONE_NEWNET) != 0 ||
      system("ip link set lo up && echo '0 2147483647' > /proc/sys/net/ipv4/ping_group_range") != 0) {
    std::fprintf(stderr, "a private network namespace is needed (run as root)\n");
    return 1;
  }
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return 0;
}
