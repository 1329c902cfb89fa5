// MIB naming speed (bench_mib_naming) against the snmpd test agent (scripts/services.d/snmpd.sh;
// NV_TEST_SNMP_* in the environment): a GETBULK walk of .1.3.6.1 named
// through all four sources (product rows, the uploaded store, the shipped
// store compiled from the Debian MIB set, the built-in table) with each
// value's text, beside net-snmp's snmpbulkwalk -Cr25 -m ALL over the same
// MIB folders in the same run; the ratio is printed at the end. Also the
// upload of the Debian set as one ZIP with the recompile that follows it.
#include <benchmark/benchmark.h>
#include <sqlite3.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

#include "collectors/mgmt/snmp/snmp_requests.h"
#include "mibs/compile/mib_compiler.h"
#include "mibs/naming/mib_walk_naming.h"
#include "mibs/store/mib_store.h"
#include "mibs/upload/mib_upload.h"

namespace {

namespace fs = std::filesystem;

struct Setup {
  bool ok = false;
  int port = 0;
  std::string community, set, dirs, shipped, uploaded, work;
};

const Setup& TheSetup() {
  static Setup s = [] {
    Setup x;
    const char* p = getenv("NV_TEST_SNMP_PORT");
    const char* c = getenv("NV_TEST_SNMP_COMMUNITY");
    x.set = std::string(NV_SOURCE_DIR) + "/third_party/mibs";
    if (!p || !c || !fs::is_directory(x.set)) return x;
    x.port = atoi(p);
    x.community = c;
    for (const auto& e : fs::directory_iterator(x.set)) x.dirs += (x.dirs.empty() ? "" : ":") + e.path().string();
    x.work = (fs::temp_directory_path() / ("nv-mib-bench-" + std::to_string(getpid()))).string();
    fs::create_directories(x.work + "/up");
    x.shipped = x.work + "/mibdefault.db";
    x.uploaded = x.work + "/miblocal.db";
    std::ofstream(x.work + "/up/BENCH-MIB.txt")
        << "BENCH-MIB DEFINITIONS ::= BEGIN\nIMPORTS enterprises FROM SNMPv2-SMI;\n"
           "benchRoot OBJECT IDENTIFIER ::= { enterprises 8072 9999 }\nEND\n";
    x.ok = CompileMibStore(x.shipped.c_str(), x.set.c_str(), nullptr, nullptr) > 0 &&
           CompileMibStore(x.uploaded.c_str(), (x.work + "/up").c_str(), nullptr, nullptr) > 0;
    atexit([] { fs::remove_all(TheSetup().work); });
    return x;
  }();
  return s;
}

double nvNamedMs = 0, toolMs = 0;

void BM_NamedBulkWalk(benchmark::State& state) {
  const Setup& s = TheSetup();
  if (!s.ok) {
    state.SkipWithError("no snmpd test agent or no third_party/mibs");
    return;
  }
  std::vector<MibObjectRow> product(1);
  product[0].oid = "1.3.6.1.4.1.8072.9998";
  product[0].name = "productRow";
  size_t rows = 0, named = 0;
  for (auto _ : state) {
    auto t0 = std::chrono::steady_clock::now();
    sqlite3* shipped = OpenMibStoreReadOnly(s.shipped.c_str());
    sqlite3* uploaded = OpenMibStoreReadOnly(s.uploaded.c_str());
    SnmpVarbindList list;
    SnmpBulkWalk("127.0.0.1", s.port, s.community.c_str(), 2000, {1, 3, 6, 1}, 1000000, 25, &list, 0);
    named = 0;
    for (const auto& vb : list) {
      std::string oid, name, suffix, enums, base;
      for (size_t i = 0; i < vb.name.size(); ++i) oid += (i ? "." : "") + std::to_string(vb.name[i]);
      bool column = false;
      if (MibLookupForWalk(oid.c_str(), product, &name, &suffix, &column, &enums, &base, shipped, uploaded)) ++named;
      benchmark::DoNotOptimize(MibWalkValueText(vb));
    }
    rows = list.size();
    MibStoreClose(shipped);
    MibStoreClose(uploaded);
    nvNamedMs = std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - t0).count();
  }
  state.counters["varbinds"] = static_cast<double>(rows);
  state.counters["named"] = static_cast<double>(named);
}
BENCHMARK(BM_NamedBulkWalk)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(5);

void BM_SnmpbulkwalkNamed(benchmark::State& state) {
  const Setup& s = TheSetup();
  if (!s.ok || system("command -v snmpbulkwalk >/dev/null 2>&1") != 0) {
    state.SkipWithError("no snmpd test agent, no third_party/mibs or no snmpbulkwalk");
    return;
  }
  const std::string cmd = "snmpbulkwalk -v2c -Cr25 -c " + s.community + " -M '" + s.dirs + "' -m ALL 127.0.0.1:" +
                          std::to_string(s.port) + " .1.3.6.1 2>/dev/null | wc -l";
  int rows = 0;
  for (auto _ : state) {
    auto t0 = std::chrono::steady_clock::now();
    FILE* f = popen(cmd.c_str(), "r");
    if (f == nullptr || fscanf(f, "%d", &rows) != 1) rows = -1;
    if (f) pclose(f);
    toolMs = std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - t0).count();
  }
  state.counters["varbinds"] = rows;
}
BENCHMARK(BM_SnmpbulkwalkNamed)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(5);

void BM_UploadDebianSetZipAndRecompile(benchmark::State& state) {
  const Setup& s = TheSetup();
  if (!s.ok) {
    state.SkipWithError("no third_party/mibs");
    return;
  }
  const std::string zip = s.work + "/set.zip";
  if (system(("cd '" + s.set + "' && zip -q -r '" + zip + "' . >/dev/null 2>&1").c_str()) != 0) {
    state.SkipWithError("zip failed");
    return;
  }
  std::ifstream in(zip, std::ios::binary);
  std::stringstream ss;
  ss << in.rdbuf();
  const std::string bytes = ss.str();
  int stored = 0;
  for (auto _ : state) {
    state.PauseTiming();
    fs::remove_all(s.work + "/local");
    fs::create_directories(s.work + "/local");
    state.ResumeTiming();
    stored = MibUpload(bytes.data(), bytes.size(), "set.zip", s.work + "/local", nullptr, nullptr);
    CompileMibStore((s.work + "/local.db").c_str(), (s.work + "/local").c_str(), nullptr, nullptr);
  }
  state.counters["files"] = stored;
}
BENCHMARK(BM_UploadDebianSetZipAndRecompile)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(5);

}  // namespace

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  if (nvNamedMs > 0 && toolMs > 0)
    printf("named walk / snmpbulkwalk -m ALL (last runs): %.1f ms / %.1f ms = %.2fx (goal: at most 1.0x)\n", nvNamedMs,
           toolMs, nvNamedMs / toolMs);
  return 0;
}
