// The Linux probe's package around a 60 MB program: the zip planned and
// written alone (milliseconds and MB/s of input), and the whole
// "/probe/download?format=zip" request through a console on loopback (a
// senior token, SQLite: the secret minted, the configuration, the zip, the
// audit row and the answer read to its end by a client that keeps none of
// it); beside them, in the same run, `zip -0 -q` storing the same four
// files. Then the request's peak memory (the process's peak resident size
// during it, less its size before) for a 60 MB and a 320 MB program,
// beside the archive's size. Prints the rates, the ratio and the memory.
// Goals: at least 1.0x zip's rate, the request under 1 s, and the
// request's memory at most 64 MB whatever the archive's size.
#include <benchmark/benchmark.h>
#include <civetweb.h>
#include <stdlib.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "bench/common/bench_scratch.h"
#include "bench/common/bench_usage.h"
#include "pages/settings/probes/probes_controller.h"
#include "pages/settings/probes/probes_routes.h"
#include "probes/central/registry/enroll_tokens.h"
#include "probes/central/registry/probe_registry.h"
#include "probes/packaging/probe_package.h"
#include "storage/dbu/dbu.h"
#include "storage/schema.h"
#include "tests/web/web_http_client.h"
#include "web/access/accounts/api_token.h"
#include "web/access/request_gate.h"
#include "web/server/web_server.h"

namespace {

constexpr size_t kProgramBytes = 60u << 20;
constexpr size_t kLargeProgramBytes = 320u << 20;
const std::string kCa(1200, 'C');

// A program of random bytes (stored, so incompressible bytes cost nothing more).
void WriteProgram(const std::string& path, size_t bytes) {
  std::mt19937_64 gen(1);
  std::vector<uint64_t> block(1u << 17);
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  for (size_t done = 0; done < bytes;) {
    for (uint64_t& w : block) w = gen();
    const size_t n = std::min(bytes - done, block.size() * sizeof(uint64_t));
    out.write(reinterpret_cast<const char*>(block.data()), static_cast<std::streamsize>(n));
    done += n;
  }
}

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
    WriteProgram(dir + "/norvand", kProgramBytes);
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

bool Discard(void*, const char*, size_t) { return true; }

void BM_ProbeZip(benchmark::State& state) {
  const std::string program = g_setup->dir + "/norvand";
  double total = 0;
  int64_t n = 0;
  for (auto _ : state) {
    const double t0 = Now();
    CZipStream zip;
    ProbeProgramFile_t file;
    std::string reason;
    int rc = PlanProbeZip(program.c_str(), g_setup->config, kCa.data(), static_cast<int>(kCa.size()),
                          g_setup->readme, &file, &zip);
    if (rc == 0) rc = zip.Write(Discard, nullptr, &reason);
    total += Now() - t0;
    ++n;
    if (rc != 0) state.SkipWithError("the probe zip failed");
  }
  g_buildSeconds = total / static_cast<double>(n);
  state.counters["ms_per_zip"] = g_buildSeconds * 1e3;
  state.counters["MB_per_s"] = g_setup->Megabytes() / g_buildSeconds;
}

// The whole request, its answer read and counted, nothing kept: the
// status and the body's bytes (-1 when it could not connect).
int64_t DownloadDiscarding(int port, const std::string& request, int* status) {
  const int fd = LoopbackConnect(port);
  if (fd < 0) return -1;
  if (send(fd, request.data(), request.size(), MSG_NOSIGNAL) != static_cast<ssize_t>(request.size())) {
    close(fd);
    return -1;
  }
  std::vector<char> buf(1 << 16);
  std::string head;
  int64_t body = 0;
  bool inBody = false;
  for (;;) {
    const ssize_t got = recv(fd, buf.data(), buf.size(), 0);
    if (got <= 0) break;
    if (inBody) {
      body += got;
      continue;
    }
    head.append(buf.data(), static_cast<size_t>(got));
    const size_t end = head.find("\r\n\r\n");
    if (end != std::string::npos) {
      inBody = true;
      body += static_cast<int64_t>(head.size() - end - 4);
      head.resize(end);
    }
  }
  close(fd);
  *status = head.size() > 12 ? std::atoi(head.c_str() + 9) : 0;
  return body;
}

int64_t StatusKb(const char* field) {
  std::ifstream in("/proc/self/status");
  std::string line;
  const size_t n = strlen(field);
  while (std::getline(in, line))
    if (line.compare(0, n, field) == 0) return std::atoll(line.c_str() + n);
  return -1;
}

std::string DownloadRequest() {
  return "GET /probe/download?format=zip HTTP/1.1\r\nHost: 10.0.0.5:8443\r\nConnection: close\r\n"
         "Authorization: Bearer " + g_setup->token + "\r\n\r\n";
}

// The request's peak memory for a program of that size: the process's peak
// resident size (reset first) during the request less its size before.
void PeakOfDownload(size_t programBytes, int64_t* archive, int64_t* extraKb) {
  const std::string program = g_setup->dir + "/norvand-" + std::to_string(programBytes);
  WriteProgram(program, programBytes);
  g_setup->probes.SetProgramPath(program);
  std::ofstream("/proc/self/clear_refs") << "5";  // the peak starts again from now
  const int64_t before = StatusKb("VmRSS:");
  int status = 0;
  *archive = DownloadDiscarding(g_setup->port, DownloadRequest(), &status);
  *extraKb = status == 200 ? StatusKb("VmHWM:") - before : -1;
  g_setup->probes.SetProgramPath(g_setup->dir + "/norvand");
  std::remove(program.c_str());
}

void BM_DownloadRequest(benchmark::State& state) {
  const std::string request = DownloadRequest();
  double total = 0;
  int64_t n = 0;
  for (auto _ : state) {
    const double t0 = Now();
    int status = 0;
    const int64_t body = DownloadDiscarding(g_setup->port, request, &status);
    total += Now() - t0;
    ++n;
    if (status != 200 || body < static_cast<int64_t>(kProgramBytes))
      return state.SkipWithError("the download did not answer");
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

BENCHMARK(BM_ProbeZip)->Iterations(10)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_DownloadRequest)->Iterations(10)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_ZipStored)->Iterations(10)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace

// What --help prints.
constexpr char kBenchUsage[] =
    "usage: bench_probe_download [benchmark options]\n"
    "The Linux probe's zip around a 60 MB program and its download request, beside zip -0; the request's\n"
    "peak memory for a 60 MB and a 320 MB program.\n";

int main(int argc, char** argv) {
  BenchInitialize(&argc, argv, kBenchUsage);
  Setup setup;
  if (!setup.Make()) return 1;
  g_setup = &setup;
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  if (g_buildSeconds > 0 && g_requestSeconds > 0 && g_zipSeconds > 0) {
    const double mb = setup.Megabytes();
    std::printf("probe zip: planned and written %.1f ms (%.0f MB/s), whole request %.1f ms (%.0f MB/s); zip -0 %.1f ms "
                "(%.0f MB/s); ratio %.2fx build, %.2fx request (goal: at least 1.0x and the request under 1000 ms)\n",
                g_buildSeconds * 1e3, mb / g_buildSeconds, g_requestSeconds * 1e3, mb / g_requestSeconds,
                g_zipSeconds * 1e3, mb / g_zipSeconds, g_zipSeconds / g_buildSeconds, g_zipSeconds / g_requestSeconds);
  }
  for (const size_t bytes : {kProgramBytes, kLargeProgramBytes}) {
    int64_t archive = 0, extraKb = 0;
    PeakOfDownload(bytes, &archive, &extraKb);
    std::printf("probe download of a %zu MB program: archive %.1f MB, the request's peak memory %.1f MB beyond the "
                "process's before it (goal: at most 64 MB)\n",
                bytes >> 20, static_cast<double>(archive) / 1048576.0, static_cast<double>(extraKb) / 1024.0);
  }
  return 0;
}
