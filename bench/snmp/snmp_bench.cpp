// SNMP engine speed against the snmpd test agent (scripts/services.d/
// snmpd.sh; NV_TEST_SNMP_* in the environment): a GETBULK walk of .1.3.6.1
// with 25 repetitions beside net-snmp's snmpbulkwalk -Cr25 of the same tree
// (after one untimed walk that warms the agent),
// and GETs per second for v2c and SHA+AES (keys cached per engine ID), one
// at a time and 16 in flight together on one thread. With
// NV_BENCH_SNMP_AGENTS (a comma list of agent addresses on port 161, see
// agents32.sh) the same GETs spread over many agents, a device's 8 in
// flight together per thread, with GETs per second of wall time and per
// CPU-second of this process.
#include <benchmark/benchmark.h>
#include <sys/resource.h>

#include <cstdio>
#include <cstdlib>
#include <sstream>
#include <string>
#include <vector>

#include "bench/common/bench_usage.h"
#include "protocols/snmp/snmp_get_flight.h"
#include "protocols/snmp/snmp_requests.h"
#include "protocols/snmp/snmp_v3.h"

namespace {

struct Agent {
  std::string host = "127.0.0.1";
  int port = 0;
  std::string community;
  std::string pass;
  bool ok = false;
};

const Agent& TheAgent() {
  static Agent a = [] {
    Agent x;
    const char* p = getenv("NV_TEST_SNMP_PORT");
    const char* c = getenv("NV_TEST_SNMP_COMMUNITY");
    const char* s = getenv("NV_TEST_SNMP_PASS");
    if (p && c && s) {
      x.port = atoi(p);
      x.community = c;
      x.pass = s;
      x.ok = true;
      // One untimed walk first: a fresh agent builds its tables on the first
      // walk (12 s for ours beside 1.9 s for snmpbulkwalk after it, against
      // 0.8 s each once warm), and the first walk timed would pay for it.
      SnmpVarbindList warm;
      SnmpBulkWalk(x.host, x.port, x.community.c_str(), 2000, {1, 3, 6, 1}, 1000000, 25, &warm, 0);
    }
    return x;
  }();
  return a;
}

void BM_BulkWalkWholeTree(benchmark::State& state) {
  const Agent& a = TheAgent();
  if (!a.ok) {
    state.SkipWithError("no snmpd test agent");
    return;
  }
  int rows = 0;
  for (auto _ : state) {
    SnmpVarbindList list;
    rows = SnmpBulkWalk(a.host, a.port, a.community.c_str(), 2000, {1, 3, 6, 1}, 1000000, 25, &list, 0);
    benchmark::DoNotOptimize(list.data());
  }
  state.counters["varbinds"] = rows;
}
BENCHMARK(BM_BulkWalkWholeTree)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_SnmpbulkwalkWholeTree(benchmark::State& state) {
  const Agent& a = TheAgent();
  if (!a.ok || system("command -v snmpbulkwalk >/dev/null 2>&1") != 0) {
    state.SkipWithError("no snmpd test agent or no snmpbulkwalk");
    return;
  }
  const std::string cmd = "snmpbulkwalk -v2c -Cr25 -c " + a.community + " 127.0.0.1:" + std::to_string(a.port) +
                          " .1.3.6.1 2>/dev/null | wc -l";
  int rows = 0;
  for (auto _ : state) {
    FILE* f = popen(cmd.c_str(), "r");
    if (f == nullptr || fscanf(f, "%d", &rows) != 1) rows = -1;
    if (f) pclose(f);
  }
  state.counters["varbinds"] = rows;
}
BENCHMARK(BM_SnmpbulkwalkWholeTree)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_GetV2c(benchmark::State& state) {
  const Agent& a = TheAgent();
  if (!a.ok) {
    state.SkipWithError("no snmpd test agent");
    return;
  }
  for (auto _ : state) {
    SnmpVarbindList out;
    SnmpGet(a.host, a.port, a.community.c_str(), 1000, {{1, 3, 6, 1, 2, 1, 1, 3, 0}}, &out);
  }
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_GetV2c)->Threads(1)->Threads(16)->UseRealTime();

// The agents' SHA+AES user.
SnmpUsmParams ShaAesUser(const std::string& pass) {
  SnmpUsmParams u;
  u.user = "nvshaaes";
  u.authProtocol = SnmpUsmParams::kAuthSha1;
  u.authPassphrase = pass;
  u.privProtocol = SnmpUsmParams::kPrivAes128;
  u.privPassphrase = pass;
  return u;
}

void BM_GetV3ShaAes(benchmark::State& state) {
  const Agent& a = TheAgent();
  if (!a.ok) {
    state.SkipWithError("no snmpd test agent");
    return;
  }
  const SnmpUsmParams u = ShaAesUser(a.pass);
  for (auto _ : state) {
    SnmpVarbindList out;
    SnmpV3Get(a.host, a.port, u, 1000, {{1, 3, 6, 1, 2, 1, 1, 3, 0}}, &out);
  }
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_GetV3ShaAes)->Threads(1)->Threads(16)->UseRealTime();

// One flight of state.range(0) GETs of sysUpTime.0 to host:port.
int64_t Flight(benchmark::State& state, const std::string& host, int port, const std::string& community,
               const SnmpUsmParams* user, std::vector<SnmpGetItem>* items) {
  items->resize(static_cast<size_t>(state.range(0)));
  for (SnmpGetItem& item : *items) {
    item.host = host;
    item.port = port;
    item.timeoutMs = 1000;
    if (user) {
      item.user = *user;
    } else {
      item.community = community;
    }
    item.oids = {{1, 3, 6, 1, 2, 1, 1, 3, 0}};
  }
  SnmpGetInFlight(items);
  int64_t failed = 0;
  for (const SnmpGetItem& item : *items)
    if (item.rc != 0) ++failed;
  return failed;
}

void GetsInFlight(benchmark::State& state, bool v3) {
  const Agent& a = TheAgent();
  if (!a.ok) {
    state.SkipWithError("no snmpd test agent");
    return;
  }
  const SnmpUsmParams u = ShaAesUser(a.pass);
  std::vector<SnmpGetItem> items;
  int64_t failed = 0;
  for (auto _ : state) failed += Flight(state, a.host, a.port, a.community, v3 ? &u : nullptr, &items);
  state.SetItemsProcessed(state.iterations() * state.range(0));
  state.counters["failed"] = static_cast<double>(failed);
}
void BM_GetV2cInFlight(benchmark::State& state) { GetsInFlight(state, false); }
void BM_GetV3ShaAesInFlight(benchmark::State& state) { GetsInFlight(state, true); }
BENCHMARK(BM_GetV2cInFlight)->Arg(16)->UseRealTime();
BENCHMARK(BM_GetV3ShaAesInFlight)->Arg(16)->UseRealTime();

struct Agents {
  std::vector<std::string> hosts;
  std::string community;
  std::string pass;
};

const Agents& TheAgents() {
  static Agents a = [] {
    Agents x;
    const char* list = getenv("NV_BENCH_SNMP_AGENTS");
    const char* c = getenv("NV_BENCH_SNMP_COMMUNITY");
    const char* p = getenv("NV_BENCH_SNMP_PASS");
    if (list && c && p) {
      std::stringstream in(list);
      for (std::string host; std::getline(in, host, ',');) {
        if (!host.empty()) x.hosts.push_back(host);
      }
      x.community = c;
      x.pass = p;
    }
    return x;
  }();
  return a;
}

double ProcessCpuSeconds() {
  rusage u{};
  getrusage(RUSAGE_SELF, &u);
  return static_cast<double>(u.ru_utime.tv_sec + u.ru_stime.tv_sec) +
         static_cast<double>(u.ru_utime.tv_usec + u.ru_stime.tv_usec) / 1e6;
}

// Every thread walks the agents round-robin from its own starting point.
// Threads run the same number of iterations between the start and stop
// barriers, so thread 0 sees the whole run's CPU time.
template <typename GetFn>
void RunAcrossAgents(benchmark::State& state, GetFn get) {
  const Agents& a = TheAgents();
  if (a.hosts.empty()) {
    state.SkipWithError("no agents (run bench/snmp/agents32.sh)");
    return;
  }
  size_t next = static_cast<size_t>(state.thread_index()) * 2;
  int64_t failed = 0;
  double cpuStart = 0;
  for (auto _ : state) {
    if (cpuStart == 0 && state.thread_index() == 0) cpuStart = ProcessCpuSeconds();
    if (get(a, a.hosts[next++ % a.hosts.size()]) != 0) ++failed;
  }
  state.SetItemsProcessed(state.iterations());
  state.counters["failed"] = static_cast<double>(failed);
  if (state.thread_index() == 0) {
    const double cpu = ProcessCpuSeconds() - cpuStart;
    const double gets = static_cast<double>(state.iterations()) * state.threads();
    state.counters["gets_per_cpu_s"] = cpu > 0 ? gets / cpu : 0;
    state.counters["agents"] = static_cast<double>(a.hosts.size());
  }
}

void BM_GetV2cAcrossAgents(benchmark::State& state) {
  RunAcrossAgents(state, [](const Agents& a, const std::string& host) {
    SnmpVarbindList out;
    return SnmpGet(host, 161, a.community.c_str(), 1000, {{1, 3, 6, 1, 2, 1, 1, 3, 0}}, &out);
  });
}
BENCHMARK(BM_GetV2cAcrossAgents)->Threads(16)->UseRealTime();

void BM_GetV3ShaAesAcrossAgents(benchmark::State& state) {
  RunAcrossAgents(state, [](const Agents& a, const std::string& host) {
    SnmpVarbindList out;
    return SnmpV3Get(host, 161, ShaAesUser(a.pass), 1000, {{1, 3, 6, 1, 2, 1, 1, 3, 0}}, &out);
  });
}
BENCHMARK(BM_GetV3ShaAesAcrossAgents)->Threads(16)->UseRealTime();

// A device's GETs in flight together: each iteration one flight to the next
// agent.
void InFlightAcrossAgents(benchmark::State& state, bool v3) {
  const Agents& a = TheAgents();
  if (a.hosts.empty()) {
    state.SkipWithError("no agents (run bench/snmp/agents32.sh)");
    return;
  }
  const SnmpUsmParams u = ShaAesUser(a.pass);
  std::vector<SnmpGetItem> items;
  size_t next = static_cast<size_t>(state.thread_index());
  int64_t failed = 0;
  double cpuStart = 0;
  for (auto _ : state) {
    if (cpuStart == 0 && state.thread_index() == 0) cpuStart = ProcessCpuSeconds();
    failed += Flight(state, a.hosts[next++ % a.hosts.size()], 161, a.community, v3 ? &u : nullptr, &items);
  }
  state.SetItemsProcessed(state.iterations() * state.range(0));
  state.counters["failed"] = static_cast<double>(failed);
  if (state.thread_index() == 0) {
    const double cpu = ProcessCpuSeconds() - cpuStart;
    const double gets = static_cast<double>(state.iterations() * state.range(0)) * state.threads();
    state.counters["gets_per_cpu_s"] = cpu > 0 ? gets / cpu : 0;
    state.counters["agents"] = static_cast<double>(a.hosts.size());
  }
}
void BM_GetV2cInFlightAcrossAgents(benchmark::State& state) { InFlightAcrossAgents(state, false); }
void BM_GetV3ShaAesInFlightAcrossAgents(benchmark::State& state) { InFlightAcrossAgents(state, true); }
BENCHMARK(BM_GetV2cInFlightAcrossAgents)->Arg(8)->Threads(16)->UseRealTime();
BENCHMARK(BM_GetV3ShaAesInFlightAcrossAgents)->Arg(8)->Threads(16)->UseRealTime();

}  // namespace

// What --help prints.
constexpr char kBenchUsage[] =
    "usage: bench_snmp [benchmark options]\n"
    "SNMP engine speed: a GETBULK walk beside snmpbulkwalk and GETs per second against the test agent.\n"
    "NV_TEST_SNMP_PORT, NV_TEST_SNMP_COMMUNITY and NV_TEST_SNMP_PASS name the test agent (scripts/services.d/snmpd.sh).\n"
    "NV_BENCH_SNMP_AGENTS (bench/snmp/agents32.sh) spreads the GETs over many agents.\n";

NV_BENCH_MAIN(kBenchUsage);
