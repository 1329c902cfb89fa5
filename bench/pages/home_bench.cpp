// One home dashboard refresh (GatherHomeSnapshot and HomePanelsJson) over
// 10,000 devices with 100,000 sensors (ping on 3,000 devices), 5,000 open
// and 50,000 cleared incidents, a day of run history and 300 time-series
// stores with a day of 30 s ping samples and 10 minutes of utilisation, on
// SQLite and on the MariaDB server named by NV_TEST_MYSQL_* (skipped
// without): the median of 20 refreshes, the last of 10 concurrent ones, and
// the two largest parts alone (the device roll-up and the time-series pass);
// and every statement one refresh runs, with its count and time, slowest
// first, and the same statements run by the sqlite3 and mariadb clients in
// the same run (the ratio ours/theirs says whether the time is the SQL's or
// ours). Goals: a refresh under 100 ms, the last of 10 concurrent under
// 400 ms (each printed beside its figure at the end). NV_HOME_BENCH_NOW (a Unix time) pins the
// fleet's instant and NV_HOME_BENCH_JSON (a path prefix) keeps one answer
// per dialect, so the answers of two builds can be compared.
// NV_HOME_BENCH_DIR names a folder where the SQLite fleet is made once and
// kept, to be reused (with its instant) by later runs, e.g. under a profiler.
#include <benchmark/benchmark.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <filesystem>
#include <map>
#include <memory>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "bench/common/bench_scratch.h"
#include "bench/common/bench_usage.h"
#include "bench/common/bench_database.h"
#include "inventory/status/device_status.h"
#include "pages/dashboards/dashboard_layout.h"
#include "pages/dashboards/dashboard_render.h"
#include "pages/home/home_panels.h"
#include "pages/home/home_refresh_share.h"
#include "pages/home/home_snapshot.h"
#include "storage/dbu/dbu.h"
#include "storage/schema.h"
#include "storage/tsdb/tsdb_device_store.h"
#include "storage/tsdb/tsdb_store_set.h"

namespace {

constexpr int kDevices = 10000;
constexpr int kSensorsPerDevice = 10;
constexpr int kPingDevices = 3000;
constexpr int kOpen = 5000;
constexpr int kCleared = 50000;
constexpr int kStores = 300;

struct Fleet {
  std::filesystem::path dir;
  std::unique_ptr<CDBU> db;
  std::unique_ptr<CTsdbStoreSet> stores;
  std::string why;
  std::string dbName;
  int64_t now = 0;
  bool kept = false;  // the folder of NV_HOME_BENCH_DIR: not removed
};

void Run(CDBU* db, const std::string& sql) {
  if (db->Update(sql.c_str(), static_cast<int32_t>(sql.size())) < 0) {
    fprintf(stderr, "seed failed: %.200s: %s\n", sql.c_str(), db->LastErrorText());
    abort();
  }
}

// Rows appended as multi-row INSERTs of 1,000.
struct Batch {
  CDBU* db;
  std::string head, rows;
  int n = 0;
  void Add(const std::string& row) {
    rows += (n ? "," : "") + row;
    if (++n == 1000) Flush();
  }
  void Flush() {
    if (n) Run(db, head + rows);
    rows.clear();
    n = 0;
  }
};

std::unique_ptr<CDBU> Open(int dialect, const std::string& dir, std::string* why, std::string* dbName) {
  return OpenBenchDatabase(dialect, dir, "nvt_bench_home_", why, dbName);
}

Fleet* MakeFleet(int dialect) {
  auto* f = new Fleet();
  const char* keep = getenv("NV_HOME_BENCH_DIR");
  const bool kept = dialect == CDBU::kSqlite && keep && *keep;
  const std::filesystem::path marker = kept ? std::filesystem::path(keep) / "made-at" : std::filesystem::path();
  if (kept) {
    f->kept = true;
    f->dir = keep;
    std::filesystem::create_directories(f->dir);
  } else {
    f->dir = BenchScratchFolder("home");
  }
  f->db = Open(dialect, f->dir.string(), &f->why, &f->dbName);
  if (!f->db) return f;
  CDBU* db = f->db.get();
  if (kept && std::filesystem::exists(marker)) {
    FILE* in = fopen(marker.c_str(), "r");
    long long at = 0;
    if (!in || fscanf(in, "%lld", &at) != 1 || at <= 0) abort();
    fclose(in);
    f->now = at;
    // A set lists the stores it opened: open them as the writes did.
    f->stores.reset(new CTsdbStoreSet((f->dir / "tsdb").string()));
    for (uint32_t d = 1; d <= kStores; ++d) f->stores->GetOrOpen(d);
    return f;
  }
  CreateAllTablesIfNeeded(db);
  CreateAllIndexesIfNeeded(db);
  // NV_HOME_BENCH_NOW pins the instant, so two builds' answers can be compared.
  const char* pinned = getenv("NV_HOME_BENCH_NOW");
  f->now = pinned && *pinned ? atoll(pinned) : static_cast<int64_t>(time(nullptr));
  const int64_t now = f->now;
  auto S = [](long long v) { return std::to_string(v); };
  const bool sqlite = dialect == CDBU::kSqlite;
  if (sqlite) Run(db, "BEGIN");
  Run(db, "INSERT INTO nrvn_s_parameter_def (code, pname, mid, value_type, is_builtin, default_poll_interval) VALUES "
          "('icmp_rtt','Ping',0,'float',1,30),('icmp_loss','Ping loss',0,'float',1,30),('cpu','CPU',0,'float',1,60)");
  Run(db, "INSERT INTO nrvn_s_probe (guid, pbname, is_local, status) VALUES ('p1','Branch A',0,'online'),"
          "('p2','Branch B',0,'online')");
  Batch dev{db, "INSERT INTO nrvn_s_device (guid, display_name, primary_address, status, is_monitored, is_custom, "
                "parent_device_id, monitored_by_probe_id) VALUES "};
  for (int d = 1; d <= kDevices; ++d)
    dev.Add("('b" + S(d) + "','dev-" + S(d) + "','10.0." + S(d / 250) + "." + S(d % 250) + "','monitored',1,0,0," +
            S(d % 3) + ")");
  dev.Flush();
  Batch par{db, "INSERT INTO nrvn_s_device_parameter (did, pid, enabled, last_status, last_polled_at, poll_interval, "
                "last_value, primary_dpid) VALUES "};
  for (int d = 1; d <= kDevices; ++d)
    for (int s = 0; s < kSensorsPerDevice; ++s) {
      const bool ping = d <= kPingDevices && s < 2;
      const std::string status = (d % 97 == 0) ? "error" : (d % 53 == 0 ? "warning" : "ok");
      par.Add("(" + S(d) + "," + (ping ? S(s + 1) : std::string("3")) + ",1,'" + status + "'," + S(now - 20) +
              ",30,'" + S(5 + d % 40) + "',0)");
    }
  par.Flush();
  Batch al{db, "INSERT INTO nrvn_s_alert (did, dpid, severity, state, message, raised_at) VALUES "};
  for (int i = 0; i < kOpen + kCleared; ++i) {
    const int d = 1 + i % kDevices;
    const char* sev = i % 3 == 0 ? "critical" : (i % 3 == 1 ? "warning" : "info");
    al.Add("(" + S(d) + "," + S((d - 1) * kSensorsPerDevice + 1) + ",'" + sev + "','" +
           (i < kOpen ? (i % 2 ? "active" : "acknowledged") : "cleared") + "','Threshold crossed on dev-" + S(d) +
           "'," + S(now - 60 - i) + ")");
  }
  al.Flush();
  Batch ws{db, "INSERT INTO nrvn_s_watch_span (started_at, last_seen_at, tick_s, kind, cycles) VALUES "};
  for (int h = 0; h < 24; ++h)
    ws.Add("(" + S(now - 86400 + h * 3600) + "," + S(now - 86400 + h * 3600 + 3000) + ",30,2,100)");
  ws.Flush();
  if (sqlite) Run(db, "COMMIT");

  f->stores.reset(new CTsdbStoreSet((f->dir / "tsdb").string()));
  for (uint32_t d = 1; d <= kStores; ++d) {
    CTsdbDeviceStore* store = f->stores->GetOrOpen(d);
    for (int64_t t = now - 86400 + 15; t < now; t += 30) {
      std::map<std::string, double> v = {{"icmp_rtt", 5.0 + (d + t / 30) % 50}, {"icmp_loss", (t / 30) % 17 ? 0 : 1}};
      if (t > now - 600) {
        v["if_in_util:eth0"] = static_cast<double>((d * 7 + t) % 100);
        v["if_out_util:eth0"] = static_cast<double>((d * 3 + t) % 100);
      }
      store->Write(t, v);
    }
  }
  f->stores->FlushEveryStore();
  if (kept) {
    FILE* out = fopen(marker.c_str(), "w");
    if (!out) abort();
    fprintf(out, "%lld\n", static_cast<long long>(f->now));
    fclose(out);
  }
  return f;
}

std::map<int, Fleet*>& Fleets() {
  static std::map<int, Fleet*> fleets;
  return fleets;
}

// The scratch folders and the MariaDB database go at the end of the run.
void DropFleets() {
  for (auto& [dialect, f] : Fleets()) {
    if (f->db && dialect == CDBU::kMysql) f->db->Update(("DROP DATABASE IF EXISTS " + f->dbName).c_str(), -1);
    f->stores.reset();
    f->db.reset();
    std::error_code ec;
    if (!f->kept) std::filesystem::remove_all(f->dir, ec);
  }
}

Fleet* FleetFor(int dialect) {
  std::map<int, Fleet*>& fleets = Fleets();
  auto it = fleets.find(dialect);
  if (it != fleets.end()) return it->second;
  return fleets[dialect] = MakeFleet(dialect);
}

// As "/api/dashboard" answers it.
std::string RefreshJson(Fleet* f) {
  return *SharedHomeRefreshJson(f->db.get(), f->stores.get(), nullptr, "latency", f->now);
}

size_t Refresh(Fleet* f) { return RefreshJson(f).size(); }

// Each dialect's refresh times and its last of 10 concurrent, for the
// figures printed beside their goals at the end.
std::map<int, std::vector<double>>& RefreshTimes() {
  static std::map<int, std::vector<double>> times;
  return times;
}
std::map<int, double>& LastOfTen() {
  static std::map<int, double> last;
  return last;
}

void BM_HomeRefresh(benchmark::State& state) {
  Fleet* f = FleetFor(static_cast<int>(state.range(0)));
  if (!f->db) return state.SkipWithError(f->why.c_str());
  size_t bytes = 0;
  for (auto _ : state) {
    const auto start = std::chrono::steady_clock::now();
    bytes = Refresh(f);
    RefreshTimes()[static_cast<int>(state.range(0))].push_back(
        std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count());
  }
  state.counters["json_bytes"] = static_cast<double>(bytes);
  // NV_HOME_BENCH_JSON names a file prefix for the answer of each dialect.
  const char* dump = getenv("NV_HOME_BENCH_JSON");
  if (dump && *dump) {
    const std::string json = RefreshJson(f);
    const std::string path = std::string(dump) + (state.range(0) == CDBU::kSqlite ? ".sqlite" : ".mariadb");
    if (FILE* out = fopen(path.c_str(), "w")) {
      fwrite(json.data(), 1, json.size(), out);
      fclose(out);
    }
  }
}

void BM_HomeRefreshTenConcurrent(benchmark::State& state) {
  Fleet* f = FleetFor(static_cast<int>(state.range(0)));
  if (!f->db) return state.SkipWithError(f->why.c_str());
  double lastMs = 0;
  for (auto _ : state) {
    const auto start = std::chrono::steady_clock::now();
    std::vector<std::thread> threads;
    for (int i = 0; i < 10; ++i) threads.emplace_back([f] { Refresh(f); });
    for (auto& t : threads) t.join();
    lastMs = std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count();
  }
  state.counters["last_of_10_ms"] = lastMs;
  LastOfTen()[static_cast<int>(state.range(0))] = lastMs;
}

void BM_DeviceRollup(benchmark::State& state) {
  Fleet* f = FleetFor(static_cast<int>(state.range(0)));
  if (!f->db) return state.SkipWithError(f->why.c_str());
  for (auto _ : state) {
    std::vector<DeviceStatusRow> rows;
    LoadDeviceStatuses(f->db.get(), &rows, false);
    benchmark::DoNotOptimize(rows.size());
  }
}

void BM_SeriesPass(benchmark::State& state) {
  Fleet* f = FleetFor(static_cast<int>(state.range(0)));
  if (!f->db) return state.SkipWithError(f->why.c_str());
  for (auto _ : state) {
    nv_home_snapshot_t s;
    HomeSnapshotInit(&s);
    nv_home_series_input_t in;
    in.now = f->now;
    HomeSeriesPass(f->db.get(), f->stores.get(), in, &s);
    benchmark::DoNotOptimize(s.heat_sites.size());
  }
}

// One refresh's statements in the order they ran, each with its time.
struct StatementRun {
  std::string sql;
  bool bound = false;
  double ms = 0;
};

void RecordStatement(void* user, std::string_view sql, bool bound, double ms) {
  static_cast<std::vector<StatementRun>*>(user)->push_back({std::string(sql), bound, ms});
}

double SecondsSince(std::chrono::steady_clock::time_point start) {
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

double Median(std::vector<double> v) {
  if (v.empty()) return 0;
  std::sort(v.begin(), v.end());
  return v[v.size() / 2];
}

// The median wall time of the dialect's command-line client running the
// statements in file, less that of the client running "SELECT 1;" alone
// (start-up and connect), over rounds runs of each; a negative time when the
// client failed. The MariaDB password goes in an option file of mode 0600,
// never on the command line.
double ClientSeconds(Fleet* f, int dialect, const std::string& file, int rounds, std::string* why) {
  std::string command;
  const std::string empty = (f->dir / "select1.sql").string();
  if (FILE* out = fopen(empty.c_str(), "w")) {
    fputs("SELECT 1;\n", out);
    fclose(out);
  }
  std::string options;
  if (dialect == CDBU::kSqlite) {
    command = "sqlite3 -batch '" + (f->dir / "bench.db").string() + "'";
  } else {
    options = (f->dir / "client.cnf").string();
    FILE* cnf = fopen(options.c_str(), "w");
    if (!cnf) return *why = "option file not written", -1;
    fchmod(fileno(cnf), 0600);
    fprintf(cnf, "[client]\nuser=%s\npassword=%s\nhost=%s\nport=%s\n", getenv("NV_TEST_MYSQL_USER"),
            getenv("NV_TEST_MYSQL_PASSWORD"), getenv("NV_TEST_MYSQL_HOST"), getenv("NV_TEST_MYSQL_PORT"));
    fclose(cnf);
    command = "mariadb --defaults-extra-file='" + options + "' --batch --skip-column-names '" + f->dbName + "'";
  }
  auto run = [&](const std::string& input) {
    const auto start = std::chrono::steady_clock::now();
    const int rc = system((command + " < '" + input + "' > /dev/null 2>&1").c_str());
    return rc == 0 ? SecondsSince(start) : -1.0;
  };
  std::vector<double> bases, alls;
  bool failed = false;
  for (int i = 0; i < rounds && !failed; ++i) {
    bases.push_back(run(empty));
    alls.push_back(run(file));
    failed = bases.back() < 0 || alls.back() < 0;
  }
  if (!options.empty()) unlink(options.c_str());
  unlink(empty.c_str());
  if (failed) return *why = "the command-line client failed on the statements", -1;
  return std::max(0.0, Median(alls) - Median(bases));
}

// Every statement of a refresh, grouped by text with its median time over
// five refreshes, slowest first; and the statements without bound values
// run again by the command-line client (the median of five runs).
void BM_HomeStatements(benchmark::State& state) {
  constexpr int kRounds = 5;
  const int dialect = static_cast<int>(state.range(0));
  Fleet* f = FleetFor(dialect);
  if (!f->db) return state.SkipWithError(f->why.c_str());
  std::vector<std::vector<StatementRun>> refreshes;
  // One refresh first, so that ours runs on a warm cache as the client's does.
  Refresh(f);
  for (auto _ : state) {
    refreshes.emplace_back();
    f->db->SetStatementObserver(RecordStatement, &refreshes.back());
    Refresh(f);
    f->db->SetStatementObserver(nullptr, nullptr);
  }
  struct Group {
    std::string sql;
    bool bound = false;
    int count = 0;               // in one refresh
    std::vector<double> totals;  // ms, one a refresh
    double ms = 0;               // their median
  };
  std::vector<Group> groups;
  std::map<std::string, size_t> index;
  std::vector<double> oursTotals, replayedTotals;
  for (size_t r = 0; r < refreshes.size(); ++r) {
    double ours = 0, replayed = 0;
    for (const StatementRun& run : refreshes[r]) {
      auto [it, added] = index.emplace(run.sql, groups.size());
      if (added) groups.push_back({run.sql, run.bound, 0, {}, 0});
      Group& g = groups[it->second];
      if (r == 0) ++g.count;
      g.totals.resize(r + 1);
      g.totals[r] += run.ms;
      ours += run.ms;
      if (!run.bound) replayed += run.ms;
    }
    oursTotals.push_back(ours);
    replayedTotals.push_back(replayed);
  }
  // The file the client runs: the first refresh's statements in their order.
  const std::string file = (f->dir / "statements.sql").string();
  FILE* out = fopen(file.c_str(), "w");
  if (!out) return state.SkipWithError("statement file not written");
  for (const StatementRun& run : refreshes.front())
    if (!run.bound) fprintf(out, "%s;\n", run.sql.c_str());
  fclose(out);
  for (Group& g : groups) g.ms = Median(g.totals);
  std::sort(groups.begin(), groups.end(), [](const Group& a, const Group& b) { return a.ms > b.ms; });
  const char* name = dialect == CDBU::kSqlite ? "SQLite" : "MariaDB";
  const double oursMs = Median(oursTotals), replayedMs = Median(replayedTotals);
  printf("\nStatements of a home refresh on %s: %zu runs of %zu texts, %.1f ms together (median of %zu refreshes;"
         " slowest first)\n",
         name, refreshes.front().size(), groups.size(), oursMs, refreshes.size());
  printf("%9s %6s %9s  %s\n", "total_ms", "count", "each_ms", "statement");
  for (const Group& g : groups) {
    std::string text = g.sql;
    std::replace(text.begin(), text.end(), '\n', ' ');
    if (text.size() > 160) text = text.substr(0, 157) + "...";
    printf("%9.2f %6d %9.3f  %s%s\n", g.ms, g.count, g.count ? g.ms / g.count : 0, g.bound ? "[bound] " : "",
           text.c_str());
  }
  std::string why;
  const double client = ClientSeconds(f, dialect, file, kRounds, &why);
  unlink(file.c_str());
  state.counters["statements"] = static_cast<double>(refreshes.front().size());
  state.counters["texts"] = static_cast<double>(groups.size());
  state.counters["ours_sql_ms"] = oursMs;
  if (client < 0) {
    printf("%s client: %s\n", name, why.c_str());
    return;
  }
  const double ratio = client > 0 ? replayedMs / (client * 1000) : 0;
  printf("The same %s statements (those without bound values) in the %s client: %.1f ms; ours %.1f ms; "
         "ratio ours/client %.2f (medians of %d)\n",
         name, dialect == CDBU::kSqlite ? "sqlite3" : "mariadb", client * 1000, replayedMs, ratio, kRounds);
  state.counters["client_ms"] = client * 1000;
  state.counters["ours_replayed_ms"] = replayedMs;
  state.counters["ratio_ours_client"] = ratio;
}

// A custom dashboard of 256 widgets: reading the stored layout text (every
// field found by its own path from the start), and rendering it into the
// page without a database (labels and flow widgets: the page work alone).
std::string LargeLayout() {
  std::vector<nv_dash_widget_t> widgets;
  for (int i = 0; i < 256; ++i) {
    nv_dash_widget_t w;
    w.type = i % 3 == 0 ? "label" : (i % 3 == 1 ? "toptalkers" : "flowheat");
    w.slot = i % 2 ? "rail" : "left";
    w.title = "Widget " + std::to_string(i) + " <title> \"quoted\"";
    w.text = "Some body text for widget " + std::to_string(i);
    w.did = i + 1;
    widgets.push_back(w);
  }
  return WriteDashboardLayout(widgets);
}

void BM_DashboardLayoutParse256(benchmark::State& state) {
  const std::string text = LargeLayout();
  std::vector<nv_dash_widget_t> widgets;
  for (auto _ : state) {
    ParseDashboardLayout(text, &widgets, nullptr);
    benchmark::DoNotOptimize(widgets.data());
  }
  state.counters["widgets"] = static_cast<double>(widgets.size());
  state.counters["bytes"] = static_cast<double>(text.size());
}

void BM_DashboardRender256(benchmark::State& state) {
  nv_dashboard_t row;
  row.dbid = 2;
  row.dname = "Large";
  row.layout = LargeLayout();
  std::string page;
  for (auto _ : state) {
    FillDashboardPage(nullptr, nullptr, nullptr, nullptr, row, 0, "<main>{{WIDGETS}}</main>", "Norvane", "bench", "",
                      "", "", &page);
    benchmark::DoNotOptimize(page.data());
  }
  state.counters["page_bytes"] = static_cast<double>(page.size());
}

}  // namespace

BENCHMARK(BM_HomeRefresh)->Arg(CDBU::kSqlite)->Arg(CDBU::kMysql)->Iterations(1)->Repetitions(20)
    ->ReportAggregatesOnly(true)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_HomeRefreshTenConcurrent)->Arg(CDBU::kSqlite)->Arg(CDBU::kMysql)->Iterations(1)
    ->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_HomeStatements)->Arg(CDBU::kSqlite)->Arg(CDBU::kMysql)->Iterations(5)->Unit(benchmark::kMillisecond)
    ->UseRealTime();
BENCHMARK(BM_DeviceRollup)->Arg(CDBU::kSqlite)->Arg(CDBU::kMysql)->Iterations(5)->Unit(benchmark::kMillisecond)
    ->UseRealTime();
BENCHMARK(BM_DashboardLayoutParse256)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_DashboardRender256)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_SeriesPass)->Arg(CDBU::kSqlite)->Iterations(5)->Unit(benchmark::kMillisecond)->UseRealTime();

// What --help prints.
constexpr char kBenchUsage[] =
    "usage: bench_home [benchmark options]\n"
    "One home dashboard refresh over 10,000 devices, on SQLite and MariaDB, with its statements beside the\n"
    "sqlite3 and mariadb clients.\n"
    "NV_TEST_MYSQL_HOST, _PORT, _USER and _PASSWORD name a MariaDB server (scripts/services.d/mariadb.sh start prints them); without them its cases are skipped.\n"
    "NV_HOME_BENCH_NOW pins the fleet's time, NV_HOME_BENCH_JSON keeps the answers, NV_HOME_BENCH_DIR\n"
    "keeps the SQLite fleet for the next run.\n";

int main(int argc, char** argv) {
  BenchInitialize(&argc, argv, kBenchUsage);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  for (auto& [dialect, times] : RefreshTimes()) {
    const char* name = dialect == CDBU::kSqlite ? "SQLite" : "MariaDB";
    const double median = Median(times);
    printf("home refresh on %s: median %.1f ms (goal under 100 ms: %s)\n", name, median,
           median < 100 ? "met" : "not met");
    const auto last = LastOfTen().find(dialect);
    if (last != LastOfTen().end())
      printf("home refresh on %s: the last of 10 concurrent %.1f ms (goal under 400 ms: %s)\n", name, last->second,
             last->second < 400 ? "met" : "not met");
  }
  DropFleets();
  return 0;
}
