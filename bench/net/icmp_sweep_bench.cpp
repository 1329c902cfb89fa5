// A sweep of 127.0.0.0/16 (65,534 targets, one echo each, 500 ms wait)
// through the ICMP layer beside fping on the same targets, in one run and
// one private network namespace with the datagram socket admitted. Reports
// both times, the ratio and the alive counts; the goal is at most half of
// fping's time with every target found.
#include <arpa/inet.h>
#include <benchmark/benchmark.h>
#include <sched.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "bench/common/bench_usage.h"
#include "service/net/ping_host.h"

namespace {

double g_fpingSeconds = 0;

std::vector<uint32_t> Targets() {
  std::vector<uint32_t> addrs;
  for (uint32_t host = 1; host < 0xFFFF; ++host) addrs.push_back(htonl(0x7F000000u | host));
  return addrs;
}

void BM_FpingSweep(benchmark::State& state) {
  if (access("/usr/bin/fping", X_OK) != 0) {
    state.SkipWithError("fping is not installed");
    return;
  }
  int alive = 0;
  for (auto _ : state) {
    const auto t0 = std::chrono::steady_clock::now();
    FILE* p = popen("/usr/bin/fping -i 0 -r 0 -t 500 -a -q -g 127.0.0.0/16 2>/dev/null", "r");
    alive = 0;
    char line[64];
    while (p && fgets(line, sizeof line, p)) ++alive;
    if (p) pclose(p);
    g_fpingSeconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
  }
  state.counters["alive"] = alive;
  state.counters["seconds"] = g_fpingSeconds;
}

void BM_IcmpLayerSweep(benchmark::State& state) {
  const std::vector<uint32_t> addrs = Targets();
  int alive = 0;
  double seconds = 0;
  for (auto _ : state) {
    const auto t0 = std::chrono::steady_clock::now();
    std::vector<uint8_t> found;
    std::string why;
    if (PingSweep(addrs, 500, &found, &why) != 0) {
      state.SkipWithError(why.c_str());
      return;
    }
    seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
    alive = 0;
    for (uint8_t f : found) alive += f;
  }
  state.counters["alive"] = alive;
  state.counters["targets"] = static_cast<double>(addrs.size());
  state.counters["seconds"] = seconds;
  if (g_fpingSeconds > 0) state.counters["ratio_to_fping"] = seconds / g_fpingSeconds;
}

BENCHMARK(BM_FpingSweep)->Iterations(1)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_IcmpLayerSweep)->Iterations(1)->Unit(benchmark::kMillisecond);

}  // namespace

// What --help prints.
constexpr char kBenchUsage[] =
    "usage: bench_net [benchmark options]\n"
    "A sweep of 127.0.0.0/16 through the ICMP layer beside fping, in a network namespace of the program's own\n"
    "(needs root).\n";

int main(int argc, char** argv) {
  BenchInitialize(&argc, argv, kBenchUsage);
  // Before any thread: the namespace then holds the whole process and fping.
  if (unshare(CLONE_NEWNET) != 0 ||
      system("ip link set lo up && echo '0 2147483647' > /proc/sys/net/ipv4/ping_group_range") != 0) {
    std::fprintf(stderr, "a private network namespace is needed (run as root)\n");
    return 1;
  }
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return 0;
}
