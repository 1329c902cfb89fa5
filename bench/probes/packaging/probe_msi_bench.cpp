// The probe installer for a 20 MB program, a configuration text and a CA
// file: milliseconds per package and MB/s of input; beside it, in the same
// run, gcab writing a stored (uncompressed) cabinet of the same three files,
// which is only the cabinet step of the installer. Prints both rates and
// their ratio. Goal: a package in under 0.5 s, at least gcab's rate.
#include <benchmark/benchmark.h>
#include <stdlib.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <random>
#include <string>

#include "bench/common/bench_scratch.h"
#include "bench/common/bench_usage.h"
#include "probes/packaging/probe_msi.h"
#include "service/buffer/string_buffer.h"

namespace {

constexpr size_t kProgramBytes = 20u << 20;
const std::string kConfig = "probeName=site-a\ncentral=198.51.100.7:23570\nprobelistenport=0\n";
const std::string kCa(1200, 'C');

struct Inputs {
  std::string dir;
  Inputs() {
    dir = BenchScratchFolder("msi");
    std::mt19937 gen(1);
    std::string program(kProgramBytes, '\0');
    for (char& c : program) c = static_cast<char>(gen());
    std::ofstream(dir + "/F_Exe", std::ios::binary) << program;
    std::ofstream(dir + "/F_Conf", std::ios::binary) << kConfig;
    std::ofstream(dir + "/F_Cert", std::ios::binary) << kCa;
  }
  ~Inputs() {
    std::error_code ec;
    if (!dir.empty()) std::filesystem::remove_all(dir, ec);
  }
  double Megabytes() const { return static_cast<double>(kProgramBytes + kConfig.size() + kCa.size()) / 1e6; }
};

Inputs* g_inputs = nullptr;
double g_msiSeconds = 0, g_gcabSeconds = 0;

double Now() {
  return std::chrono::duration<double>(std::chrono::steady_clock::now().time_since_epoch()).count();
}

void BM_BuildProbeMsi(benchmark::State& state) {
  const std::string program = g_inputs->dir + "/F_Exe";
  double total = 0;
  int64_t n = 0;
  for (auto _ : state) {
    CStringBuffer out;
    const double t0 = Now();
    const int rc = BuildProbeMsi(program.c_str(), kConfig, kCa.data(), static_cast<int>(kCa.size()), "1.0.0", &out);
    total += Now() - t0;
    ++n;
    if (rc != 0) state.SkipWithError("BuildProbeMsi failed");
    benchmark::DoNotOptimize(out.Data());
  }
  g_msiSeconds = total / static_cast<double>(n);
  state.counters["ms_per_package"] = g_msiSeconds * 1e3;
  state.counters["MB_per_s"] = g_inputs->Megabytes() / g_msiSeconds;
}

void BM_GcabStoredCabinet(benchmark::State& state) {
  const std::string cmd = "cd " + g_inputs->dir + " && gcab -c -n out.cab F_Exe F_Conf F_Cert";
  double total = 0;
  int64_t n = 0;
  for (auto _ : state) {
    const double t0 = Now();
    const int rc = system(cmd.c_str());
    total += Now() - t0;
    ++n;
    if (rc != 0) state.SkipWithError("gcab failed (is gcab installed?)");
  }
  g_gcabSeconds = total / static_cast<double>(n);
  state.counters["ms_per_cabinet"] = g_gcabSeconds * 1e3;
  state.counters["MB_per_s"] = g_inputs->Megabytes() / g_gcabSeconds;
}

BENCHMARK(BM_BuildProbeMsi)->Iterations(10)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_GcabStoredCabinet)->Iterations(10)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace

// What --help prints.
constexpr char kBenchUsage[] =
    "usage: bench_probe_packaging [benchmark options]\n"
    "The probe installer for a 20 MB program beside gcab writing the same cabinet.\n";

int main(int argc, char** argv) {
  BenchInitialize(&argc, argv, kBenchUsage);
  Inputs inputs;
  if (inputs.dir.empty()) return 1;
  g_inputs = &inputs;
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  if (g_msiSeconds > 0 && g_gcabSeconds > 0) {
    const double mb = inputs.Megabytes();
    std::printf("probe installer: %.1f ms per package, %.0f MB/s; gcab stored cabinet: %.1f ms, %.0f MB/s; "
                "ratio %.2fx (goal: under 500 ms and at least 1.0x)\n",
                g_msiSeconds * 1e3, mb / g_msiSeconds, g_gcabSeconds * 1e3, mb / g_gcabSeconds,
                g_gcabSeconds / g_msiSeconds);
  }
  return 0;
}
