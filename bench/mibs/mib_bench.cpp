// MIB compiler and store speed over the Debian MIB set (third_party/mibs):
// the compile with its counts and the unresolved names by module with their
// reason, the same set copied into 50 vendor folders, and the longest-prefix
// look-up of 10,000 walked OIDs beside snmptranslate -m ALL naming the same
// OIDs (a sample one call each, its load included, and all in one call).
// Also lists every name that only the store or only snmptranslate -Tz holds.
#include <benchmark/benchmark.h>
#include <sqlite3.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <map>
#include <regex>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "bench/common/bench_scratch.h"
#include "bench/common/bench_usage.h"
#include "mibs/compile/mib_compiler.h"
#include "mibs/parse/mib_files.h"
#include "mibs/parse/mib_parser.h"
#include "mibs/resolve/mib_resolver.h"
#include "mibs/resolve/mib_source_attrs.h"
#include "mibs/store/mib_oid_key.h"
#include "mibs/store/mib_store.h"

namespace fs = std::filesystem;

namespace {

const std::string kSet = NV_MIB_SET_DIR;

fs::path WorkDir() {
  static const fs::path dir = [] {
    return fs::path(BenchScratchFolder("mibs"));
  }();
  return dir;
}

std::string Output(const std::string& command) {
  std::string out;
  FILE* p = popen(command.c_str(), "r");
  if (!p) return out;
  char buf[65536];
  size_t n;
  while ((n = fread(buf, 1, sizeof buf, p)) > 0) out.append(buf, n);
  pclose(p);
  return out;
}

std::string Translate() {
  std::string folders = kSet;
  for (const auto& e : fs::recursive_directory_iterator(kSet))
    if (e.is_directory()) folders += ":" + e.path().string();
  return "snmptranslate -M '" + folders + "' -m ALL ";
}

int64_t Meta(sqlite3* db, const char* key) {
  sqlite3_stmt* st = nullptr;
  int64_t v = -1;
  if (sqlite3_prepare_v2(db, "SELECT value FROM nrvn_s_mib_meta WHERE key = ?", -1, &st, nullptr) == SQLITE_OK) {
    sqlite3_bind_text(st, 1, key, -1, SQLITE_STATIC);
    if (sqlite3_step(st) == SQLITE_ROW) v = sqlite3_column_int64(st, 0);
  }
  sqlite3_finalize(st);
  return v;
}

// The unresolved definitions of the set by module, each with why: the
// module its first name is imported from is not in the set, it is a type
// (types have no identifier), or the name it hangs below does not resolve.
void ReportUnresolved() {
  std::vector<std::string> paths;
  FindMibFiles(kSet, &paths, 0);
  std::sort(paths.begin(), paths.end());
  std::set<std::string> modules;
  std::vector<MibDefinition> all;
  MibImportMaps imports;
  std::map<std::string, int32_t> vendors, folders;
  for (const std::string& p : paths) {
    std::string text, module;
    if (!ReadMibFile(p, &text) || text.empty()) continue;
    std::vector<MibDefinition> defs;
    MibImportMap map;
    ParseMibModule(text, &module, &defs, &map);
    const std::string relative = p.substr(kSet.size());
    const int32_t vendor = vendors.emplace(MibVendorFolder(relative), static_cast<int32_t>(vendors.size() + 1)).first->second;
    const int32_t folder = folders.emplace(MibFolderPath(relative), static_cast<int32_t>(folders.size() + 1)).first->second;
    for (MibDefinition& d : defs) {
      d.vendor_folder_id = vendor;
      d.folder_id = folder;
    }
    modules.insert(module);
    for (const auto& [symbol, from] : map) imports[module][symbol] = from;
    if (!defs.empty()) imports[MibModuleHashKey(module, defs[0].text_hash)] = map;
    all.insert(all.end(), defs.begin(), defs.end());
  }
  std::vector<MibObjectRow> rows;
  int32_t resolved = 0, unresolved = 0;
  ResolveMibOids(all, {}, &rows, &resolved, &unresolved, imports);
  std::vector<bool> done(all.size(), false);
  for (const MibObjectRow& r : rows) done[r.definition_index] = true;
  std::map<std::string, std::map<std::string, std::vector<std::string>>> byModule;  // module, reason, names
  for (size_t i = 0; i < all.size(); ++i) {
    if (done[i]) continue;
    const MibDefinition& d = all[i];
    std::string reason;
    if (d.is_type) {
      reason = "types have no identifier";
    } else if (!d.components.empty() && d.components[0].arc == MibOidComponent::kReference) {
      const std::string& first = d.components[0].name;
      const MibImportMap& map = imports[d.module];
      auto m = map.find(first);
      if (m != map.end() && !modules.count(m->second))
        reason = m->second + " (" + first + ") is not in the set";
      else
        reason = "below " + first + ", which does not resolve";
    } else {
      reason = "its value does not read";
    }
    byModule[d.module][reason].push_back(d.name);
  }
  std::printf("[unresolved] %d resolved, %d unresolved\n", resolved, unresolved);
  for (const auto& [module, reasons] : byModule)
    for (const auto& [reason, names] : reasons) {
      std::string list;
      for (size_t i = 0; i < names.size() && i < 6; ++i) list += (i ? ", " : "") + names[i];
      if (names.size() > 6) list += ", ...";
      std::printf("  %s: %zu, %s: %s\n", module.c_str(), names.size(), reason.c_str(), list.c_str());
    }
}

// Names only one side holds, against snmptranslate -Tz.
void ReportAgainstSnmptranslate(const fs::path& store) {
  std::map<std::string, std::set<std::string>> tz;
  std::istringstream lines(Output(Translate() + "-Tz 2>/dev/null"));
  const std::regex row("^\"([^\"]+)\"\\s+\"([0-9.]+)\"$");
  for (std::string line; std::getline(lines, line);) {
    std::smatch m;
    if (std::regex_match(line, m, row)) tz[m[1]].insert(m[2]);
  }
  std::map<std::string, std::set<std::string>> ours;
  sqlite3* db = OpenMibStoreReadOnly(store.c_str());
  sqlite3_stmt* st = nullptr;
  sqlite3_prepare_v2(db, "SELECT name, oid FROM nrvn_s_mib_object", -1, &st, nullptr);
  while (st && sqlite3_step(st) == SQLITE_ROW)
    ours[reinterpret_cast<const char*>(sqlite3_column_text(st, 0))].insert(
        reinterpret_cast<const char*>(sqlite3_column_text(st, 1)));
  sqlite3_finalize(st);
  MibStoreClose(db);
  size_t both = 0, differ = 0;
  for (const auto& [n, oids] : ours) {
    auto it = tz.find(n);
    if (it == tz.end()) {
      std::printf("  only in the store: %s\n", n.c_str());
      continue;
    }
    ++both;
    for (const std::string& o : oids)
      if (!it->second.count(o)) {
        ++differ;
        std::printf("  different identifier: %s %s\n", n.c_str(), o.c_str());
      }
  }
  std::printf("[against snmptranslate -Tz] %zu names there, %zu here, %zu in both, %zu different\n", tz.size(),
              ours.size(), both, differ);
  for (const auto& [n, oids] : tz)
    if (!ours.count(n))
      std::printf("  only in snmptranslate: %s %s (%s)\n", n.c_str(), oids.begin()->c_str(),
                  n == "snmp#" ? "its own node for the v1 trap prefix"
                               : "shares its identifier with another object of its file; the first is kept");
}

void BM_CompileDebianSet(benchmark::State& state) {
  if (!fs::is_directory(kSet + "/libsnmp-base")) {
    state.SkipWithError("third_party/mibs is missing: run scripts/prepare.d/mibs.sh");
    return;
  }
  const fs::path store = WorkDir() / "debian.db";
  MibCompileStats stats;
  for (auto _ : state) benchmark::DoNotOptimize(CompileMibStore(store.c_str(), kSet.c_str(), nullptr, &stats));
  sqlite3* db = OpenMibStoreReadOnly(store.c_str());
  state.counters["objects"] = static_cast<double>(Meta(db, "objects"));
  state.counters["modules"] = static_cast<double>(Meta(db, "modules"));
  state.counters["types"] = static_cast<double>(Meta(db, "types"));
  MibStoreClose(db);
  state.counters["store_kB"] = static_cast<double>(fs::file_size(store)) / 1024.0;
  state.counters["resolved"] = stats.resolved;
  state.counters["unresolved"] = stats.unresolved;
  static bool reported = false;
  if (!reported) {
    reported = true;
    ReportUnresolved();
    ReportAgainstSnmptranslate(store);
  }
}
BENCHMARK(BM_CompileDebianSet)->Unit(benchmark::kMillisecond)->Iterations(5);

void BM_CompileFiftyVendorCopies(benchmark::State& state) {
  if (!fs::is_directory(kSet + "/libsnmp-base")) {
    state.SkipWithError("third_party/mibs is missing");
    return;
  }
  const fs::path src = WorkDir() / "fifty";
  if (!fs::exists(src))
    for (int i = 0; i < 50; ++i) fs::create_directories(src / ("vendor" + std::to_string(i)));
  if (fs::is_empty(src / "vendor0"))
    for (int i = 0; i < 50; ++i) fs::copy(kSet, src / ("vendor" + std::to_string(i)), fs::copy_options::recursive);
  const fs::path store = WorkDir() / "fifty.db";
  MibCompileStats stats;
  for (auto _ : state) benchmark::DoNotOptimize(CompileMibStore(store.c_str(), src.c_str(), nullptr, &stats));
  sqlite3* db = OpenMibStoreReadOnly(store.c_str());
  state.counters["objects"] = static_cast<double>(Meta(db, "objects"));
  state.counters["modules"] = static_cast<double>(Meta(db, "modules"));
  MibStoreClose(db);
  state.counters["resolved"] = stats.resolved;
  state.counters["unresolved"] = stats.unresolved;
}
BENCHMARK(BM_CompileFiftyVendorCopies)->Unit(benchmark::kMillisecond)->Iterations(1);

// 10,000 walked OIDs: the store's objects with instance suffixes.
std::vector<std::string> WalkedOids(sqlite3* db) {
  std::vector<std::string> objects;
  sqlite3_stmt* st = nullptr;
  sqlite3_prepare_v2(db, "SELECT oid, is_column FROM nrvn_s_mib_object", -1, &st, nullptr);
  std::vector<int> columns;
  while (st && sqlite3_step(st) == SQLITE_ROW) {
    objects.emplace_back(reinterpret_cast<const char*>(sqlite3_column_text(st, 0)));
    columns.push_back(sqlite3_column_int(st, 1));
  }
  sqlite3_finalize(st);
  std::vector<std::string> out;
  for (size_t i = 0; out.size() < 10000 && !objects.empty(); ++i) {
    const size_t k = i % objects.size();
    out.push_back(objects[k] + (columns[k] ? "." + std::to_string(1 + i % 48) + ".7" : ".0"));
  }
  return out;
}

void BM_LookupWalkedOids(benchmark::State& state) {
  const fs::path store = WorkDir() / "debian.db";
  if (!fs::exists(store)) CompileMibStore(store.c_str(), kSet.c_str(), nullptr, nullptr);
  sqlite3* db = OpenMibStoreReadOnly(store.c_str());
  if (!db) {
    state.SkipWithError("no store");
    return;
  }
  const std::vector<std::string> oids = WalkedOids(db);
  size_t found = 0;
  for (auto _ : state) {
    found = 0;
    std::string name, suffix;
    for (const std::string& oid : oids)
      found += MibStoreLookupPrefix(oid.c_str(), db, &name, &suffix, nullptr, nullptr, nullptr, nullptr);
  }
  state.counters["oids"] = static_cast<double>(oids.size());
  state.counters["found"] = static_cast<double>(found);
  state.counters["per_oid_us"] =
      benchmark::Counter(static_cast<double>(oids.size()) * 1e-6, benchmark::Counter::kIsIterationInvariantRate |
                                                                      benchmark::Counter::kInvert);

  // snmptranslate naming the same OIDs: a sample of 100, one call each (its
  // load included), and all 10,000 in one call.
  static bool compared = false;
  if (compared) {
    MibStoreClose(db);
    return;
  }
  compared = true;
  auto o0 = std::chrono::steady_clock::now();
  std::string name, suffix;
  for (const std::string& oid : oids) MibStoreLookupPrefix(oid.c_str(), db, &name, &suffix, nullptr, nullptr, nullptr, nullptr);
  const double ours = std::chrono::duration<double, std::micro>(std::chrono::steady_clock::now() - o0).count() /
                      static_cast<double>(oids.size());
  MibStoreClose(db);
  const std::string translate = Translate();
  auto t0 = std::chrono::steady_clock::now();
  for (size_t i = 0; i < 100; ++i) Output(translate + "-Ir -OS " + oids[i * oids.size() / 100] + " 2>/dev/null");
  auto t1 = std::chrono::steady_clock::now();
  // The OIDs are too many for one shell word: xargs hands them all to one
  // snmptranslate (its command buffer raised to the system's limit).
  const fs::path list = WorkDir() / "oids.txt";
  {
    std::ofstream out(list);
    for (const std::string& oid : oids) out << oid << "\n";
  }
  t1 = std::chrono::steady_clock::now();
  const std::string all = Output("xargs -a '" + list.string() + "' -s 2000000 " + translate + "-Ir -OS 2>/dev/null");
  auto t2 = std::chrono::steady_clock::now();
  const double each = std::chrono::duration<double, std::micro>(t1 - t0).count() / 100.0;
  const double inOne = std::chrono::duration<double, std::micro>(t2 - t1).count() / static_cast<double>(oids.size());
  size_t named = 0;
  std::istringstream lines(all);
  for (std::string line; std::getline(lines, line);) named += !line.empty();
  std::printf("[look-up of %zu walked OIDs] store %.2f us per OID; snmptranslate one call each %.0f us per OID "
              "(%.0fx), all in one call %.2f us per OID (%.1fx, %zu lines)\n",
              oids.size(), ours, each, each / ours, inOne, inOne / ours, named);
}
BENCHMARK(BM_LookupWalkedOids)->Unit(benchmark::kMillisecond)->Iterations(5);

}  // namespace

// What --help prints.
constexpr char kBenchUsage[] =
    "usage: bench_mibs [benchmark options]\n"
    "The MIB compiler over the Debian MIB set (third_party/mibs) and the store's look-up beside snmptranslate.\n";

int main(int argc, char** argv) {
  BenchInitialize(&argc, argv, kBenchUsage);
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  fs::remove_all(WorkDir());
  return 0;
}
