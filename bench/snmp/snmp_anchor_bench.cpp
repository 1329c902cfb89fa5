// v2c and SHA+AES GETs of our engine beside net-snmp's library with kept
// sessions (the anchor), in one run against the same agents: the snmpd test
// agent (NV_TEST_SNMP_*), and with NV_BENCH_SNMP_AGENTS (agents32.sh) the
// same GETs spread over many agents. One GET at a time per thread, and
// several in flight together per thread (ours through SnmpGetInFlight; the
// anchor's with its asynchronous calls on the kept session, beside its
// one-at-a-time figure). GETs per second of wall time and per CPU-second of
// this process; at the end, lines with the CPU per GET, the ratios to the
// anchor and the goals (medians when run with repetitions). Built only where
// libsnmp-dev is installed (scripts/packages/test/snmp-bench.txt).
#include <benchmark/benchmark.h>
#include <sys/resource.h>

#include <cstdio>
#include <cstdlib>
#include <map>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "bench/common/bench_usage.h"
#include "bench/snmp/netsnmp_client.h"
#include "protocols/snmp/snmp_get_flight.h"
#include "protocols/snmp/snmp_requests.h"
#include "protocols/snmp/snmp_v3.h"

namespace {

struct Targets {
  std::vector<std::pair<std::string, int>> agents;  // host, port
  std::string pass;
  std::string community;
};

// The many agents when named, else the one test agent.
const Targets& TheTargets(bool many) {
  static std::map<bool, Targets> cache;
  auto it = cache.find(many);
  if (it != cache.end()) return it->second;
  Targets t;
  if (many) {
    const char* list = getenv("NV_BENCH_SNMP_AGENTS");
    const char* p = getenv("NV_BENCH_SNMP_PASS");
    const char* c = getenv("NV_BENCH_SNMP_COMMUNITY");
    if (c) t.community = c;
    if (list && p) {
      std::stringstream in(list);
      for (std::string host; std::getline(in, host, ',');)
        if (!host.empty()) t.agents.push_back({host, 161});
      t.pass = p;
    }
  } else {
    const char* port = getenv("NV_TEST_SNMP_PORT");
    const char* p = getenv("NV_TEST_SNMP_PASS");
    const char* c = getenv("NV_TEST_SNMP_COMMUNITY");
    if (c) t.community = c;
    if (port && p) {
      t.agents.push_back({"127.0.0.1", atoi(port)});
      t.pass = p;
    }
  }
  return cache.emplace(many, t).first->second;
}

double ProcessCpuSeconds() {
  rusage u{};
  getrusage(RUSAGE_SELF, &u);
  return static_cast<double>(u.ru_utime.tv_sec + u.ru_stime.tv_sec) +
         static_cast<double>(u.ru_utime.tv_usec + u.ru_stime.tv_usec) / 1e6;
}

// Threads walk the agents round-robin; thread 0 sees the whole run's CPU
// time (the threads share the start and stop barriers).
template <typename Setup, typename Get>
void Run(benchmark::State& state, bool many, Setup setup, Get get) {
  const Targets& t = TheTargets(many);
  if (t.agents.empty()) {
    state.SkipWithError(many ? "no agents (run bench/snmp/agents32.sh)" : "no snmpd test agent");
    return;
  }
  auto sessions = setup(t);
  size_t next = static_cast<size_t>(state.thread_index()) * 2;
  int64_t failed = 0;
  double cpuStart = 0;
  for (auto _ : state) {
    if (cpuStart == 0 && state.thread_index() == 0) cpuStart = ProcessCpuSeconds();
    if (get(t, sessions, next++ % t.agents.size()) != 0) ++failed;
  }
  state.SetItemsProcessed(state.iterations());
  state.counters["failed"] = static_cast<double>(failed);
  if (state.thread_index() == 0) {
    const double cpu = ProcessCpuSeconds() - cpuStart;
    const double gets = static_cast<double>(state.iterations()) * state.threads();
    state.counters["gets_per_cpu_s"] = cpu > 0 ? gets / cpu : 0;
    state.counters["agents"] = static_cast<double>(t.agents.size());
  }
}

SnmpUsmParams ShaAes(const std::string& pass) {
  SnmpUsmParams u;
  u.user = "nvshaaes";
  u.authProtocol = SnmpUsmParams::kAuthSha1;
  u.authPassphrase = pass;
  u.privProtocol = SnmpUsmParams::kPrivAes128;
  u.privPassphrase = pass;
  return u;
}

void OursV2c(benchmark::State& state, bool many) {
  Run(
      state, many, [](const Targets& t) { return t.community; },
      [](const Targets& t, const std::string& community, size_t i) {
        SnmpVarbindList out;
        return SnmpGet(t.agents[i].first, t.agents[i].second, community.c_str(), 1000, {{1, 3, 6, 1, 2, 1, 1, 3, 0}},
                       &out);
      });
}

void Ours(benchmark::State& state, bool many) {
  Run(
      state, many, [](const Targets& t) { return ShaAes(t.pass); },
      [](const Targets& t, const SnmpUsmParams& u, size_t i) {
        SnmpVarbindList out;
        return SnmpV3Get(t.agents[i].first, t.agents[i].second, u, 1000, {{1, 3, 6, 1, 2, 1, 1, 3, 0}}, &out);
      });
}

// Every thread keeps one session per agent for the whole run.
struct KeptSessions {
  std::vector<void*> open;
  ~KeptSessions() {
    for (void* s : open) NetSnmpClose(s);
  }
};

void NetSnmp(benchmark::State& state, bool many) {
  Run(
      state, many,
      [](const Targets& t) {
        auto kept = std::make_shared<KeptSessions>();
        for (const auto& [host, port] : t.agents) kept->open.push_back(NetSnmpOpenShaAes(host, port, "nvshaaes", t.pass));
        return kept;
      },
      [](const Targets&, const std::shared_ptr<KeptSessions>& kept, size_t i) {
        return NetSnmpGetUptime(kept->open[i]);
      });
}

void NetSnmpV2c(benchmark::State& state, bool many) {
  Run(
      state, many,
      [](const Targets& t) {
        auto kept = std::make_shared<KeptSessions>();
        for (const auto& [host, port] : t.agents) kept->open.push_back(NetSnmpOpenV2c(host, port, t.community));
        return kept;
      },
      [](const Targets&, const std::shared_ptr<KeptSessions>& kept, size_t i) {
        return NetSnmpGetUptime(kept->open[i]);
      });
}

// Each iteration one flight of state.range(0) GETs, state.range(1) of them in
// a row to one agent (a device's sensors, as a poll worker asks them), the
// agents taken round-robin from each thread's own starting point.
template <typename Flight>
void RunFlights(benchmark::State& state, bool many, Flight flight) {
  const Targets& t = TheTargets(many);
  if (t.agents.empty()) {
    state.SkipWithError(many ? "no agents (run bench/snmp/agents32.sh)" : "no snmpd test agent");
    return;
  }
  const size_t k = static_cast<size_t>(state.range(0));
  const size_t run = static_cast<size_t>(state.range(1));
  size_t next = static_cast<size_t>(state.thread_index()) * (k / run);
  int64_t failed = 0;
  double cpuStart = 0;
  for (auto _ : state) {
    if (cpuStart == 0 && state.thread_index() == 0) cpuStart = ProcessCpuSeconds();
    failed += flight(t, next, k, run);
    next += k / run;
  }
  state.SetItemsProcessed(state.iterations() * static_cast<int64_t>(k));
  state.counters["failed"] = static_cast<double>(failed);
  if (state.thread_index() == 0) {
    const double cpu = ProcessCpuSeconds() - cpuStart;
    const double gets = static_cast<double>(state.iterations()) * static_cast<double>(k) * state.threads();
    state.counters["gets_per_cpu_s"] = cpu > 0 ? gets / cpu : 0;
    state.counters["agents"] = static_cast<double>(t.agents.size());
  }
}

void OursInFlight(benchmark::State& state, bool many, bool v3) {
  std::vector<SnmpGetItem> items(static_cast<size_t>(state.range(0)));
  RunFlights(state, many, [&](const Targets& t, size_t first, size_t k, size_t run) {
    for (size_t i = 0; i < k; ++i) {
      SnmpGetItem& item = items[i];
      const auto& [host, port] = t.agents[(first + i / run) % t.agents.size()];
      item.host = host;
      item.port = port;
      item.timeoutMs = 1000;
      if (v3) {
        item.user = ShaAes(t.pass);
      } else {
        item.community = t.community;
      }
      item.oids = {{1, 3, 6, 1, 2, 1, 1, 3, 0}};
    }
    SnmpGetInFlight(&items);
    int64_t failed = 0;
    for (const SnmpGetItem& item : items)
      if (item.rc != 0) ++failed;
    return failed;
  });
}

// The anchor in flight: a device's GETs sent together on its kept session.
void NetSnmpInFlight(benchmark::State& state, bool many, bool v3) {
  const Targets& t = TheTargets(many);
  KeptSessions kept;
  for (const auto& [host, port] : t.agents)
    kept.open.push_back(v3 ? NetSnmpOpenShaAes(host, port, "nvshaaes", t.pass) : NetSnmpOpenV2c(host, port, t.community));
  RunFlights(state, many, [&](const Targets& t, size_t first, size_t k, size_t run) {
    int64_t failed = 0;
    for (size_t i = 0; i < k; i += run)
      failed += NetSnmpGetUptimeInFlight(kept.open[(first + i / run) % t.agents.size()], static_cast<int>(run));
    return failed;
  });
}

void BM_OursV2cInFlight(benchmark::State& state) { OursInFlight(state, false, false); }
void BM_NetSnmpKeptV2cInFlight(benchmark::State& state) { NetSnmpInFlight(state, false, false); }
void BM_OursShaAesInFlight(benchmark::State& state) { OursInFlight(state, false, true); }
void BM_NetSnmpKeptShaAesInFlight(benchmark::State& state) { NetSnmpInFlight(state, false, true); }
void BM_OursV2cInFlightAcrossAgents(benchmark::State& state) { OursInFlight(state, true, false); }
void BM_NetSnmpKeptV2cInFlightAcrossAgents(benchmark::State& state) { NetSnmpInFlight(state, true, false); }
void BM_OursShaAesInFlightAcrossAgents(benchmark::State& state) { OursInFlight(state, true, true); }
void BM_NetSnmpKeptShaAesInFlightAcrossAgents(benchmark::State& state) { NetSnmpInFlight(state, true, true); }

// One agent: 8 and 16 GETs in flight on one thread.
BENCHMARK(BM_OursV2cInFlight)->Args({8, 8})->Args({16, 16})->UseRealTime();
BENCHMARK(BM_NetSnmpKeptV2cInFlight)->Args({8, 8})->Args({16, 16})->UseRealTime();
BENCHMARK(BM_OursShaAesInFlight)->Args({8, 8})->UseRealTime();
BENCHMARK(BM_NetSnmpKeptShaAesInFlight)->Args({8, 8})->UseRealTime();
// Many agents, 16 threads: a device's 8 sensors per flight, and 8 GETs to 8
// agents per flight.
BENCHMARK(BM_OursV2cInFlightAcrossAgents)->Args({8, 8})->Args({8, 1})->Threads(16)->UseRealTime();
BENCHMARK(BM_NetSnmpKeptV2cInFlightAcrossAgents)->Args({8, 8})->Threads(16)->UseRealTime();
BENCHMARK(BM_OursShaAesInFlightAcrossAgents)->Args({8, 8})->Args({8, 1})->Threads(16)->UseRealTime();
BENCHMARK(BM_NetSnmpKeptShaAesInFlightAcrossAgents)->Args({8, 8})->Threads(16)->UseRealTime();

void BM_OursV2c(benchmark::State& state) { OursV2c(state, false); }
void BM_NetSnmpKeptV2c(benchmark::State& state) { NetSnmpV2c(state, false); }
void BM_OursV2cAcrossAgents(benchmark::State& state) { OursV2c(state, true); }
void BM_NetSnmpKeptV2cAcrossAgents(benchmark::State& state) { NetSnmpV2c(state, true); }
void BM_OursShaAes(benchmark::State& state) { Ours(state, false); }
void BM_NetSnmpKeptShaAes(benchmark::State& state) { NetSnmp(state, false); }
void BM_OursShaAesAcrossAgents(benchmark::State& state) { Ours(state, true); }
void BM_NetSnmpKeptShaAesAcrossAgents(benchmark::State& state) { NetSnmp(state, true); }

BENCHMARK(BM_OursV2c)->Threads(1)->Threads(16)->UseRealTime();
BENCHMARK(BM_NetSnmpKeptV2c)->Threads(1)->Threads(16)->UseRealTime();
BENCHMARK(BM_OursV2cAcrossAgents)->Threads(16)->UseRealTime();
BENCHMARK(BM_NetSnmpKeptV2cAcrossAgents)->Threads(16)->UseRealTime();
BENCHMARK(BM_OursShaAes)->Threads(1)->Threads(16)->UseRealTime();
BENCHMARK(BM_NetSnmpKeptShaAes)->Threads(1)->Threads(16)->UseRealTime();
BENCHMARK(BM_OursShaAesAcrossAgents)->Threads(16)->UseRealTime();
BENCHMARK(BM_NetSnmpKeptShaAesAcrossAgents)->Threads(16)->UseRealTime();

// The console table as usual, and the GETs per CPU-second of each run kept
// (its median when run with repetitions) for the summary.
class CSummaryReporter : public benchmark::ConsoleReporter {
 public:
  CSummaryReporter() : ConsoleReporter(OO_Tabular) {}
  void ReportRuns(const std::vector<Run>& runs) override {
    ConsoleReporter::ReportRuns(runs);
    for (const Run& r : runs) {
      if (r.error_occurred) continue;
      if (r.run_type == Run::RT_Aggregate && r.aggregate_name != "median") continue;
      const auto it = r.counters.find("gets_per_cpu_s");
      if (it == r.counters.end() || it->second.value <= 0) continue;
      // With repetitions the median comes as an aggregate of its own.
      if (r.run_type == Run::RT_Iteration && r.repetitions > 1) continue;
      figures_[r.run_name.str()] = it->second.value;
    }
  }
  // GETs per CPU-second of the run whose name starts with prefix; 0 when none ran.
  double Figure(const std::string& prefix) const {
    for (const auto& [name, value] : figures_)
      if (name.rfind(prefix, 0) == 0) return value;
    return 0;
  }

 private:
  std::map<std::string, double> figures_;
};

// One line of the summary, for the runs that took place; goal null for a
// figure without one.
void PrintLine(const CSummaryReporter& r, const char* what, const std::string& ours, const std::string& anchor,
               const char* anchorName, const char* goal, double goalRatio, double goalUs) {
  const double a = r.Figure(ours);
  const double b = r.Figure(anchor);
  if (a <= 0 || b <= 0) return;
  const double ratio = a / b;
  const double us = 1e6 / a;
  printf("%s: ours %.1f us CPU per GET (%.0f GETs per CPU-second), %s %.1f us (%.0f): %.2fx", what, us, a,
         anchorName, 1e6 / b, b, ratio);
  if (goal != nullptr) {
    const bool met = (goalRatio <= 0 || ratio >= goalRatio) && (goalUs <= 0 || us <= goalUs);
    printf("; goal %s: %s", goal, met ? "met" : "not met");
  }
  printf("\n");
}

}  // namespace

// What --help prints.
constexpr char kBenchUsage[] =
    "usage: bench_snmp_anchor [benchmark options]\n"
    "v2c and SHA+AES GETs of our engine beside net-snmp's library against the test agent.\n"
    "NV_TEST_SNMP_PORT, NV_TEST_SNMP_COMMUNITY and NV_TEST_SNMP_PASS name the test agent (scripts/services.d/snmpd.sh).\n"
    "NV_BENCH_SNMP_AGENTS (bench/snmp/agents32.sh) spreads the GETs over many agents.\n";

int main(int argc, char** argv) {
  BenchInitialize(&argc, argv, kBenchUsage);
  NetSnmpInit();
  CSummaryReporter reporter;
  benchmark::RunSpecifiedBenchmarks(&reporter);
  benchmark::Shutdown();
  const char* kept = "net-snmp kept session";
  const char* keptAsync = "net-snmp kept session, same GETs in flight";
  PrintLine(reporter, "v2c, one thread, 8 in flight", "BM_OursV2cInFlight/8/8/", "BM_NetSnmpKeptV2c/real_time/threads:1",
            kept, "<= 8 us", 0, 8);
  PrintLine(reporter, "v2c, one thread, 8 in flight", "BM_OursV2cInFlight/8/8/", "BM_NetSnmpKeptV2cInFlight/8/8/",
            keptAsync, nullptr, 0, 0);
  PrintLine(reporter, "v2c, one thread, 16 in flight", "BM_OursV2cInFlight/16/16/",
            "BM_NetSnmpKeptV2c/real_time/threads:1", kept, "<= 8 us", 0, 8);
  PrintLine(reporter, "v2c, one thread, one at a time", "BM_OursV2c/real_time/threads:1",
            "BM_NetSnmpKeptV2c/real_time/threads:1", kept, nullptr, 0, 0);
  PrintLine(reporter, "SHA+AES, one thread, 8 in flight", "BM_OursShaAesInFlight/8/8/",
            "BM_NetSnmpKeptShaAes/real_time/threads:1", kept, nullptr, 0, 0);
  PrintLine(reporter, "SHA+AES, one thread, 8 in flight", "BM_OursShaAesInFlight/8/8/",
            "BM_NetSnmpKeptShaAesInFlight/8/8/", keptAsync, nullptr, 0, 0);
  PrintLine(reporter, "v2c over the agents, 16 threads, a device's 8 GETs in flight",
            "BM_OursV2cInFlightAcrossAgents/8/8/", "BM_NetSnmpKeptV2cAcrossAgents/", kept, ">= 3x", 3, 0);
  PrintLine(reporter, "v2c over the agents, 16 threads, a device's 8 GETs in flight",
            "BM_OursV2cInFlightAcrossAgents/8/8/", "BM_NetSnmpKeptV2cInFlightAcrossAgents/8/8/", keptAsync, nullptr, 0, 0);
  PrintLine(reporter, "v2c over the agents, 16 threads, 8 agents' GETs in flight",
            "BM_OursV2cInFlightAcrossAgents/8/1/", "BM_NetSnmpKeptV2cAcrossAgents/", kept, ">= 3x", 3, 0);
  PrintLine(reporter, "v2c over the agents, 16 threads, one at a time", "BM_OursV2cAcrossAgents/",
            "BM_NetSnmpKeptV2cAcrossAgents/", kept, nullptr, 0, 0);
  PrintLine(reporter, "SHA+AES over the agents, 16 threads, a device's 8 GETs in flight",
            "BM_OursShaAesInFlightAcrossAgents/8/8/", "BM_NetSnmpKeptShaAesAcrossAgents/", kept, ">= 2.5x", 2.5, 0);
  PrintLine(reporter, "SHA+AES over the agents, 16 threads, a device's 8 GETs in flight",
            "BM_OursShaAesInFlightAcrossAgents/8/8/", "BM_NetSnmpKeptShaAesInFlightAcrossAgents/8/8/", keptAsync,
            nullptr, 0, 0);
  PrintLine(reporter, "SHA+AES over the agents, 16 threads, 8 agents' GETs in flight",
            "BM_OursShaAesInFlightAcrossAgents/8/1/", "BM_NetSnmpKeptShaAesAcrossAgents/", kept, ">= 2.5x", 2.5, 0);
  PrintLine(reporter, "SHA+AES over the agents, 16 threads, one at a time", "BM_OursShaAesAcrossAgents/",
            "BM_NetSnmpKeptShaAesAcrossAgents/", kept, nullptr, 0, 0);
  return 0;
}
