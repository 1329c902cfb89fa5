// v2c and SHA+AES GETs of our engine beside net-snmp's library with kept
// sessions (the anchor), in one run against the same agents: the snmpd test agent
// (NV_TEST_SNMP_*), and with NV_BENCH_SNMP_AGENTS (agents32.sh) the same
// GETs spread over many agents. GETs per second of wall time and per
// CPU-second of this process; the goal is ours at least the anchor's per
// CPU-second. Built only where libsnmp-dev is installed
// (scripts/packages/test/snmp-bench.txt).
#include <benchmark/benchmark.h>
#include <sys/resource.h>

#include <cstdlib>
#include <map>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "bench/snmp/netsnmp_client.h"
#include "collectors/mgmt/snmp/snmp_requests.h"
#include "collectors/mgmt/snmp/snmp_v3.h"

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

}  // namespace

int main(int argc, char** argv) {
  NetSnmpInit();
  benchmark::Initialize(&argc, argv);
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return 0;
}
