// The Linux probe's package around a 60 MB program: BuildProbeZip alone
// (milliseconds and MB/s of input), and the whole "/probe/download?format=zip"
// request through a console on loopback (a senior token, SQLite: the secret
// minted, the configuration, the zip, the audit row and the answer read to
// its end); beside them, in the same run, `zip -0 -q` storing the same four
// files. Prints the rates and the ratio. Goal: at least 1.0x zip's rate and
// the request under 1 s.
#include <benchmark/benchmark.h>
#include <civetweb.h>
#include <stdlib.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <memory>
#include <random>
#include <string>

#include "bench/common/bench_scratch.h"
#include "bench/common/bench_usage.h"
#include "pages/settings/probes/probes_controller.h"
#include "pages/settings/probes/probes_routes.h"
#include "probes/central/registry/enroll_tokens.h"
#include "probes/central/registry/probe_registry.h"
#include "probes/packaging/probe_package.h"
#include "service/buffer/string_buffer.h"
#include "storage/dbu/dbu.h"
#include "storage/schema.h"
#include "tests/web/web_http_client.h"
#include "web/access/accounts/api_token.h"
#include "web/access/request_gate.h"
#include "web/server/web_server.h"

namespace {

constexpr size_t kProgramBytes = 60u << 20;
const std::string kCa(1200, 'C');

struct Setup {
  std::string dir, config, readme, token;
  std::unique_ptr<CDBU> db;
  std::unique_ptr<CEnrollTokenStore> tokens;
  std::unique_ptr<CProbeRegistry> registry;
  CWGUIModelViewControllerNV_Probes probes{nullptr};
  nv_console_gate_t gate;
  CWebServer server;
  int port = 0;

  bool Make() {
    dir = BenchScratchFolder("zip");
    std::mt19937 gen(1);
    std::string program(kProgramBytes, '\0');
    for (char& c : program) c = static_cast<char>(gen());
    std::ofstream(dir + "/norvand", std::ios::binary) << program;
    if (PackageProbeConfig("10.0.0.5", 8444, std::string(64, 'a'), "", &config, 1) != 0) return false;
    readme = ProbeZipReadme("10.0.0.5", 8444);
    std::ofstream(dir + "/norvand.cnf", std::ios::binary) << config;
    std::ofstream(dir + "/ca.pem", std::ios::binary) << kCa;
    std::ofstream(dir + "/README.txt", std::ios::binary) << readme;
    db = std::make_unique<CDBU>(CDBU::kSqlite);
    if (db->ConnectToDBServer((dir + "/bench.db").c_str()) != 0) return false;
    CreateAllTablesIfNeeded(db.get());
    db->Update("INSERT INTO nrvn_s_user (username, display_name, email, password_hash, is_active, created_at, tier, "
               "is_ldap) VALUES ('bench', '', '', 'x', 1, 1, 'senior', 0)", -1);
    int64_t uid = 0, atid = 0;
    CDBU::SelectFirstInt64(db.get(), "SELECT uid FROM nrvn_s_user WHERE username='bench'", &uid);
    if (CreateApiToken(db.get(), "bench", uid, false, 0, 1, &token, &atid) != 0) return false;
    tokens = std::make_unique<CEnrollTokenStore>(db.get());
    registry = std::make_unique<CProbeRegistry>(db.get());
    probes.SetDatabaseSource([](void* c) { return static_cast<CDBU*>(c); }, db.get());
    probes.SetGateway(tokens.get(), registry.get(), nullptr, nullptr, 8444, dir + "/ca.pem");
    probes.SetProgramPath(dir + "/norvand");
    gate.database = [](void* c) { return static_cast<CDBU*>(c); };
    gate.context = db.get();
    if (server.ListeningPortsText("127.0.0.1", 0, false) != 0 || server.Start() != 0) return false;
    mg_server_port sp[2];
    mg_get_server_ports(server.Context(), 2, sp);
    port = sp[0].port;
    server.SetGate(ConsoleGate, &gate);
    const nv_probes_route_t* route = FindProbesRoute("/probe/download");
    server.AddHandler(route->uri, &probes, ProbesRouteAccess(*route));
    return true;
  }
  ~Setup() {
    std::error_code ec;
    if (!dir.empty()) std::filesystem::remove_all(dir, ec);
  }
  double Megabytes() const {
    return static_cast<double>(kProgramBytes + config.size() + kCa.size() + readme.size()) / 1e6;
  }
};

Setup* g_setup = nullptr;
double g_buildSeconds = 0, g_requestSeconds = 0, g_zipSeconds = 0;

double Now() { return std::chrono::duration<double>(std::chrono::steady_clock::now().time_since_epoch()).count(); }

void BM_BuildProbeZip(benchmark::State& state) {
  const std::string program = g_setup->dir + "/norvand";
  double total = 0;
  int64_t n = 0;
  for (auto _ : state) {
    CStringBuffer out;
    const double t0 = Now();
    const int rc = BuildProbeZip(program.c_str(), g_setup->config, kCa.data(), static_cast<int>(kCa.size()),
                                 g_setup->readme, &out);
    total += Now() - t0;
    ++n;
    if (rc != 0) state.SkipWithError("BuildProbeZip failed");
    benchmark::DoNotOptimize(out.Data());
  }
  g_buildSeconds = total / static_cast<double>(n);
  state.counters["ms_per_zip"] = g_buildSeconds * 1e3;
  state.counters["MB_per_s"] = g_setup->Megabytes() / g_buildSeconds;
}

void BM_DownloadRequest(benchmark::State& state) {
  const std::string request = "GET /probe/download?format=zip HTTP/1.1\r\nHost: 10.0.0.5:8443\r\nConnection: close\r\n"
                              "Authorization: Bearer " + g_setup->token + "\r\n\r\n";
  double total = 0;
  int64_t n = 0;
  for (auto _ : state) {
    const double t0 = Now();
    const nv_http_reply_t r = HttpExchange(g_setup->port, request, size_t{1} << 28);
    total += Now() - t0;
    ++n;
    if (r.status != 200 || r.body.size() < kProgramBytes) return state.SkipWithError("the download did not answer");
  }
  g_requestSeconds = total / static_cast<double>(n);
  state.counters["ms_per_request"] = g_requestSeconds * 1e3;
  state.counters["MB_per_s"] = g_setup->Megabytes() / g_requestSeconds;
}

void BM_ZipStored(benchmark::State& state) {
  const std::string cmd = "cd " + g_setup->dir + " && rm -f out.zip && zip -0 -q out.zip norvand norvand.cnf ca.pem "
                          "README.txt";
  double total = 0;
  int64_t n = 0;
  for (auto _ : state) {
    const double t0 = Now();
    const int rc = system(cmd.c_str());
    total += Now() - t0;
    ++n;
    if (rc != 0) state.SkipWithError("zip failed (is zip installed?)");
  }
  g_zipSeconds = total / static_cast<double>(n);
  state.counters["ms_per_zip"] = g_zipSeconds * 1e3;
  state.counters["MB_per_s"] = g_setup->Megabytes() / g_zipSeconds;
}

BENCHMARK(BM_BuildProbeZip)->Iterations(10)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_DownloadRequest)->Iterations(10)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_ZipStored)->Iterations(10)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace

// What --help prints.
constexpr char kBenchUsage[] =
    "usage: bench_probe_download [benchmark options]\n"
    "The Linux probe's zip around a 60 MB program and its download request, beside zip -0.\n";

int main(int argc, char** argv) {
  BenchInitialize(&argc, argv, kBenchUsage);
  Setup setup;
  if (!setup.Make()) return 1;
  g_setup = &setup;
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  if (g_buildSeconds > 0 && g_requestSeconds > 0 && g_zipSeconds > 0) {
    const double mb = setup.Megabytes();
    std::printf("probe zip: BuildProbeZip %.1f ms (%.0f MB/s), whole request %.1f ms (%.0f MB/s); zip -0 %.1f ms "
                "(%.0f MB/s); ratio %.2fx build, %.2fx request (goal: at least 1.0x and the request under 1000 ms)\n",
                g_buildSeconds * 1e3, mb / g_buildSeconds, g_requestSeconds * 1e3, mb / g_requestSeconds,
                g_zipSeconds * 1e3, mb / g_zipSeconds, g_zipSeconds / g_buildSeconds, g_zipSeconds / g_requestSeconds);
  }
  return 0;
}
