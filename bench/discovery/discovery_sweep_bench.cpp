// The discovery sweeps at full size, in one run and one private network
// namespace: the "icmp" method (time-out 10000 ms) over the 65,534 targets of
// 127.0.0.0/16 as one list beside fping on the same targets; a whole run of
// the icmp method over sixteen /20 scopes of it (65,504 targets, merge
// included); and the "arpcache" and "netneighbor" methods over 4,096
// neighbours on a veth beside "ip neigh show". Each reports its time, its
// ratio to the tool beside it and what it found; the goals are at most the
// tool's time with everything found.
#include <benchmark/benchmark.h>
#include <sched.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "bench/common/bench_scratch.h"
#include "bench/common/bench_usage.h"
#include "discovery/local_discovery.h"
#include "discovery/methods/echo_methods.h"
#include "discovery/methods/neighbour_methods.h"

namespace {

double g_fpingSeconds = 0;
double g_ipNeighSeconds = 0;
constexpr int kNeighbours = 4096;

double Since(std::chrono::steady_clock::time_point t0) {
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
}

int CountLines(const char* command) {
  FILE* p = popen(command, "r");
  int lines = 0;
  char line[256];
  while (p && fgets(line, sizeof line, p)) ++lines;
  if (p) pclose(p);
  return lines;
}

void BM_FpingSweep(benchmark::State& state) {
  if (access("/usr/bin/fping", X_OK) != 0) {
    state.SkipWithError("fping is not installed");
    return;
  }
  int alive = 0;
  for (auto _ : state) {
    const auto t0 = std::chrono::steady_clock::now();
    alive = CountLines("/usr/bin/fping -a -q -r 0 -i 0 -t 300 -g 127.0.0.0/16 2>/dev/null");
    g_fpingSeconds = Since(t0);
  }
  state.counters["found"] = alive;
  state.counters["seconds"] = g_fpingSeconds;
}

void BM_IcmpMethod(benchmark::State& state) {
  std::vector<std::string> targets;
  for (uint32_t host = 1; host < 0xFFFF; ++host)
    targets.push_back("127.0." + std::to_string(host >> 8) + "." + std::to_string(host & 0xFF));
  int found = 0;
  double seconds = 0;
  for (auto _ : state) {
    CIcmpMethod icmp(10000);
    std::vector<disc_host_t> out;
    const auto t0 = std::chrono::steady_clock::now();
    found = icmp.Discover(targets, &out);
    seconds = Since(t0);
  }
  state.counters["targets"] = static_cast<double>(targets.size());
  state.counters["found"] = found;
  state.counters["seconds"] = seconds;
  if (g_fpingSeconds > 0) state.counters["ratio_to_fping"] = seconds / g_fpingSeconds;
}

void BM_RunDiscoveryIcmp(benchmark::State& state) {
  std::vector<std::string> scopes;
  for (int i = 0; i < 16; ++i) scopes.push_back("127.0." + std::to_string(i * 16) + ".0/20");
  int found = 0;
  uint32_t targets = 0;
  double seconds = 0;
  for (auto _ : state) {
    disc_finding_t finding;
    const auto t0 = std::chrono::steady_clock::now();
    found = RunLocalDiscovery(scopes, {"icmp"}, 10000, false, &finding, DiscoveryOptions(), nullptr, nullptr, 0);
    seconds = Since(t0);
    targets = finding.counts.targets;
  }
  state.counters["targets"] = targets;
  state.counters["found"] = found;
  state.counters["seconds"] = seconds;
}

void BM_IpNeighShow(benchmark::State& state) {
  int rows = 0;
  for (auto _ : state) {
    const auto t0 = std::chrono::steady_clock::now();
    rows = CountLines("ip neigh show dev nvb0");
    g_ipNeighSeconds = Since(t0);
  }
  state.counters["found"] = rows;
  state.counters["seconds"] = g_ipNeighSeconds;
}

template <class Method>
void NeighbourMethod(benchmark::State& state, Method&& method) {
  int found = 0;
  double seconds = 0;
  for (auto _ : state) {
    std::vector<disc_host_t> out;
    const auto t0 = std::chrono::steady_clock::now();
    found = method.Discover({}, &out);
    seconds = Since(t0);
  }
  state.counters["found"] = found;
  state.counters["seconds"] = seconds;
  if (g_ipNeighSeconds > 0) state.counters["ratio_to_ip_neigh"] = seconds / g_ipNeighSeconds;
}

void BM_ArpCacheMethod(benchmark::State& state) { NeighbourMethod(state, CArpCacheMethod()); }
void BM_NetNeighborMethod(benchmark::State& state) { NeighbourMethod(state, CNetNeighborMethod(1000)); }

BENCHMARK(BM_FpingSweep)->Iterations(1)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_IcmpMethod)->Iterations(1)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_RunDiscoveryIcmp)->Iterations(1)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_IpNeighShow)->Iterations(1)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ArpCacheMethod)->Iterations(1)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_NetNeighborMethod)->Iterations(1)->Unit(benchmark::kMillisecond);

// 4,096 permanent neighbours 10.80.x.y on one end of a veth pair. Permanent
// entries are outside the neighbour table's garbage-collection limits (which
// a child namespace cannot raise anyway).
bool AddNeighbours() {
  const std::string path = BenchScratchFile("neigh-batch");
  FILE* f = fopen(path.c_str(), "w");
  if (!f) return false;
  for (int i = 0; i < kNeighbours; ++i)
    fprintf(f, "neigh replace 10.80.%d.%d lladdr 02:00:00:%02x:%02x:01 dev nvb0 nud permanent\n", i / 250,
            i % 250 + 1, i >> 8, i & 0xFF);
  fclose(f);
  const int rc = system(("ip -batch " + path).c_str());
  BenchScratchRemove(path);
  return rc == 0;
}

}  // namespace

// What --help prints.
constexpr char kBenchUsage[] =
    "usage: bench_discovery_sweep [benchmark options]\n"
    "The icmp, arpcache and netneighbor discovery methods at full size beside fping and ip neigh, in a\n"
    "network namespace of the program's own (needs root).\n";

int main(int argc, char** argv) {
  BenchInitialize(&argc, argv, kBenchUsage);
  // Before any thread: the namespace then holds the whole process and the tools.
  if (unshare(CLONE_NEWNET) != 0 ||
      system("ip link set lo up && echo '0 2147483647' > /proc/sys/net/ipv4/ping_group_range && "
             "ip link add nvb0 type veth peer name nvb1 && "
             "ip addr add 10.80.0.254/16 dev nvb0 && ip link set nvb0 up && ip link set nvb1 up") != 0 ||
      !AddNeighbours()) {
    std::fprintf(stderr, "a private network namespace is needed (run as root)\n");
    return 1;
  }
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return 0;
}
