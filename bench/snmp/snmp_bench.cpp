// SNMP engine speed against the snmpd test agent (scripts/services.d/
// snmpd.sh; NV_TEST_SNMP_* in the environment): a GETBULK walk of .1.3.6.1
// with 25 repetitions beside net-snmp's snmpbulkwalk -Cr25 of the same tree,
// and GETs per second for v2c and SHA+AES (keys cached per engine ID).
#include <benchmark/benchmark.h>

#include <cstdio>
#include <cstdlib>
#include <string>

#include "collectors/mgmt/snmp/snmp_requests.h"
#include "collectors/mgmt/snmp/snmp_v3.h"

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

void BM_GetV3ShaAes(benchmark::State& state) {
  const Agent& a = TheAgent();
  if (!a.ok) {
    state.SkipWithError("no snmpd test agent");
    return;
  }
  SnmpUsmParams u;
  u.user = "nvshaaes";
  u.authProtocol = SnmpUsmParams::kAuthSha1;
  u.authPassphrase = a.pass;
  u.privProtocol = SnmpUsmParams::kPrivAes128;
  u.privPassphrase = a.pass;
  for (auto _ : state) {
    SnmpVarbindList out;
    SnmpV3Get(a.host, a.port, u, 1000, {{1, 3, 6, 1, 2, 1, 1, 3, 0}}, &out);
  }
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_GetV3ShaAes)->Threads(1)->Threads(16)->UseRealTime();

}  // namespace

BENCHMARK_MAIN();
