// The same WQL query (SELECT Name, State FROM Win32_Service, 10 rows)
// against the scripted WS-Management endpoint (tests/peers/winrm_peer.py on
// 127.0.0.1, a certificate of the test CA, Basic login): through our
// WS-Management backend on its kept connection, and through Debian's
// python3-winrm (bench/collectors/pywinrm_query.py). Both give queries/s
// and CPU per query of the client alone, and the endpoint's CPU per query
// (its bench mode: stateless answers rendered once per request shape, so
// that it does not set the pace).
#include <benchmark/benchmark.h>

#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <cstdlib>
#include <string>
#include <vector>

#include "bench/common/bench_scratch.h"
#include "bench/common/bench_usage.h"
#include "platform/wmi/winrm/winrm_client.h"
#include "platform/wmi/wmi_text.h"
#include "tests/protocols/http/test_peers.h"
#include "tests/protocols/wmi/winrm_peer.h"
#include "tests/service/source_tree.h"

namespace {

const char kUser[] = "bench";
const char kPassword[] = "bench-pw-1";
const char kWql[] = "SELECT Name, State FROM Win32_Service";
CWinRmPeer* g_peer = nullptr;

// The endpoint process's CPU seconds so far.
double PeerCpuSeconds() {
  FILE* f = std::fopen(("/proc/" + std::to_string(g_peer->Pid()) + "/stat").c_str(), "r");
  if (!f) return 0;
  char buf[1024] = {0};
  const size_t n = std::fread(buf, 1, sizeof buf - 1, f);
  std::fclose(f);
  const char* p = std::strrchr(buf, ')');
  if (!p || n == 0) return 0;
  unsigned long utime = 0, stime = 0;
  // Fields after the command: state, then 10 numbers, then utime and stime.
  if (std::sscanf(p + 2, "%*c %*d %*d %*d %*d %*d %*u %*u %*u %*u %*u %lu %lu", &utime, &stime) != 2) return 0;
  return static_cast<double>(utime + stime) / static_cast<double>(sysconf(_SC_CLK_TCK));
}

std::string Config() {
  std::string rows;
  for (int i = 0; i < 10; ++i)
    rows += std::string(i ? "," : "") + "{\"Name\": \"svc" + std::to_string(i) + "\", \"State\": \"Running\"}";
  return std::string("{\"user\": \"") + kUser + "\", \"password\": \"" + kPassword +
         "\", \"namespaces\": {\"root\\\\cimv2\": {\"Win32_Service\": {\"instances\": [" + rows + "]}}}}";
}

void BM_OurBackend(benchmark::State& state) {
  std::shared_ptr<IWmiServices> services;
  const WmiConnectTexts texts{"https://localhost:" + std::to_string(g_peer->Port()), "root\\cimv2", kUser, kPassword};
  if (WinRmWmiClient()->ConnectServer(texts, &services, nullptr) != 0) {
    state.SkipWithError("no connection to the endpoint");
    return;
  }
  size_t rows = 0;
  const double peerCpu = PeerCpuSeconds();
  for (auto _ : state) {
    std::shared_ptr<IWmiEnumObjects> e;
    if (services->ExecQuery(u"WQL", Utf8ToWide(kWql), WBEM_FLAG_FORWARD_ONLY, &e) != 0) {
      state.SkipWithError("the query failed");
      return;
    }
    std::vector<std::shared_ptr<IWmiObject>> got;
    while (e->Next(1000, 64, &got) == WMI_S_OK) {
    }
    rows = got.size();
  }
  state.counters["rows"] = static_cast<double>(rows);
  state.counters["endpoint_cpu_us/query"] =
      (PeerCpuSeconds() - peerCpu) * 1e6 / static_cast<double>(std::max<int64_t>(state.iterations(), 1));
  state.counters["queries/s"] =
      benchmark::Counter(static_cast<double>(state.iterations()), benchmark::Counter::kIsRate);
}

void BM_PyWinRm(benchmark::State& state) {
  const int count = 500;
  const std::string cmd = "/usr/bin/python3 " + nvtest::SourceFile("bench/collectors/pywinrm_query.py") +
                          " https://localhost:" + std::to_string(g_peer->Port()) + "/wsman " + kUser + " " +
                          kPassword + " " + CTestCerts::Get().File("ca.pem") + " " + std::to_string(count) + " '" +
                          kWql + "'";
  double seconds = 0, cpu = 0;
  int rows = 0;
  double peerCpu = 0;
  for (auto _ : state) {
    const double before = PeerCpuSeconds();
    FILE* p = popen(cmd.c_str(), "r");
    if (!p) {
      state.SkipWithError("python3 did not start");
      return;
    }
    int n = 0;
    const int got = fscanf(p, "queries %d seconds %lf cpu %lf rows %d", &n, &seconds, &cpu, &rows);
    pclose(p);
    peerCpu = PeerCpuSeconds() - before;
    if (got != 4) {
      state.SkipWithError("python3-winrm gave no figures (is python3-winrm installed?)");
      return;
    }
  }
  state.counters["rows"] = rows;
  state.counters["py_queries/s"] = count / seconds;
  state.counters["py_cpu_us/query"] = cpu * 1e6 / count;
  state.counters["endpoint_cpu_us/query"] = peerCpu * 1e6 / count;
}

}  // namespace

// Medians of three runs each.
BENCHMARK(BM_OurBackend)
    ->Unit(benchmark::kMicrosecond)
    ->UseRealTime()
    ->MinTime(2.0)
    ->Repetitions(3)
    ->ReportAggregatesOnly(true);
BENCHMARK(BM_PyWinRm)
    ->Unit(benchmark::kMillisecond)
    ->Iterations(1)
    ->UseRealTime()
    ->Repetitions(3)
    ->ReportAggregatesOnly(true);

// What --help prints.
constexpr char kBenchUsage[] =
    "usage: bench_winrm_query [benchmark options]\n"
    "One WQL query against the scripted WS-Management endpoint (tests/peers/winrm_peer.py) through our\n"
    "backend and through Debian's python3-winrm.\n";

int main(int argc, char** argv) {
  BenchInitialize(&argc, argv, kBenchUsage);
  // The test certificates' folder goes with the program.
  BenchScratchAdopt(CTestCerts::Get().dir);
  setenv("SSL_CERT_FILE", CTestCerts::Get().File("ca.pem").c_str(), 1);
  CWinRmPeer peer;
  const CTestCerts& certs = CTestCerts::Get();
  if (!peer.Start(Config(), certs.File("server.pem"), certs.File("server.key"), "127.0.0.1", 0, -1, true)) {
    std::fprintf(stderr, "the scripted WS-Management endpoint did not start\n");
    return 1;
  }
  g_peer = &peer;
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  std::fprintf(stderr, "endpoint: %d requests, %d answered 401, %d rendered\n", peer.Count("requests"),
               peer.Count("unauthorized"), peer.Count("rendered"));
  return 0;
}
