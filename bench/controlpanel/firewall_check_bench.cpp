// CheckFirewallPorts over the nine ports of a full configuration on a
// generated ruleset of 10,000 rules in three tables (named and anonymous
// sets, ranges, address matches, jumps into regular chains), beside
// `nft -j list ruleset > /dev/null` on the same ruleset. Everything runs in
// a network namespace the program makes first, so the machine's ruleset is
// never read or changed. Goal: the check within 2x the listing, under 1 s.
#include <benchmark/benchmark.h>
#include <sched.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "bench/common/bench_usage.h"
#include "controlpanel/firewall/firewall_checks.h"

namespace {

std::string GeneratedRuleset() {
  std::string out = "flush ruleset\n";
  int rules = 0;
  for (int t = 0; t < 3; ++t) {
    out += "table inet bench" + std::to_string(t) + " {\n set web { type inet_service; elements = { ";
    for (int i = 0; i < 100; ++i) out += (i ? ", " : "") + std::to_string(30000 + t * 100 + i);
    out += " } }\n";
    for (int c = 0; c < 10; ++c) {
      out += " chain sub" + std::to_string(c) + " {\n";
      for (int r = 0; r < 320; ++r, ++rules) {
        const int port = 40000 + (c * 320 + r) % 20000;
        if (r % 3 == 0) {
          out += "  ip saddr 10." + std::to_string(c) + "." + std::to_string(r % 250) + ".0/24 tcp dport " +
                 std::to_string(port) + " accept\n";
        } else if (r % 3 == 1) {
          out += "  udp dport { " + std::to_string(port) + ", " + std::to_string(port + 1) + " } counter accept\n";
        } else {
          out += "  tcp dport " + std::to_string(port) + "-" + std::to_string(port + 2) + " accept\n";
        }
      }
      out += " }\n";
    }
    out += " chain input {\n  type filter hook input priority " + std::to_string(t) +
           "; policy drop;\n  ct state established,related accept\n  iif lo accept\n  tcp dport @web accept\n";
    rules += 3;
    for (int r = 0; rules < (t + 1) * 10000 / 3 - 10; ++r, ++rules) {
      out += "  tcp dport " + std::to_string(20000 + r) + " accept\n";
    }
    for (int c = 0; c < 10; ++c, ++rules) out += "  jump sub" + std::to_string(c) + "\n";
    out += " }\n}\n";
  }
  return out;
}

const FirewallPortEntry kPorts[kFirewallMaxPorts] = {{8443, 6, 1}, {80, 6, 2},     {8444, 6, 3},
                                                     {514, 17, 4}, {514, 6, 4},    {162, 17, 5},
                                                     {2055, 17, 6}, {6343, 17, 7}, {5088, 17, 8}};

void BM_CheckFirewallPorts(benchmark::State& state) {
  FirewallCheckResult r;
  for (auto _ : state) {
    CheckFirewallPorts(kPorts, kFirewallMaxPorts, "", &r);
    benchmark::DoNotOptimize(r);
  }
  if (r.verdict[0] != 2) state.SkipWithError("the generated ruleset was not judged as expected");
}
BENCHMARK(BM_CheckFirewallPorts)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_NftJsonListing(benchmark::State& state) {
  for (auto _ : state) {
    if (system("nft -j list ruleset > /dev/null") != 0) state.SkipWithError("nft failed");
  }
}
BENCHMARK(BM_NftJsonListing)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace

// What --help prints.
constexpr char kBenchUsage[] =
    "usage: bench_firewall_check [benchmark options]\n"
    "The control panel's firewall check over a generated ruleset of 10,000 rules beside nft -j list ruleset,\n"
    "in a network namespace of the program's own (needs root).\n";

int main(int argc, char** argv) {
  BenchInitialize(&argc, argv, kBenchUsage);
  if (unshare(CLONE_NEWNET) != 0) {
    fprintf(stderr, "a network namespace is needed (run as root): %s\n", strerror(errno));
    return 1;
  }
  FILE* nft = popen("nft -f -", "w");
  if (!nft) return 1;
  const std::string text = GeneratedRuleset();
  fwrite(text.data(), 1, text.size(), nft);
  if (pclose(nft) != 0) {
    fprintf(stderr, "the generated ruleset did not load\n");
    return 1;
  }
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return 0;
}
