// The ticket pages over 50,000 incidents (1,000 open, the rest cleared) on
// 1,000 devices with a sensor each and a note on every tenth incident, on
// SQLite and on the MariaDB server named by NV_TEST_MYSQL_* (skipped
// without): the CSV export, streamed in pieces as the console sends it and
// gathered whole (time, its size, and the peak memory it takes
// beyond what the process held before), beside the sqlite3 shell running
// the same SELECT with -csv in the same run (the ratio of the two times);
// the queue page; and the list answer of every unarchived incident.
// Goals: the CSV under 2 s with extra memory under three times its size;
// the queue page under 200 ms.
#include <benchmark/benchmark.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <map>
#include <memory>
#include <string>

#include "bench/common/bench_scratch.h"
#include "bench/common/bench_usage.h"
#include "bench/common/bench_database.h"
#include "pages/tickets/tickets_api.h"
#include "pages/tickets/tickets_page.h"
#include "storage/dbu/dbu.h"
#include "storage/schema.h"

namespace {

constexpr int kIncidents = 50000;
constexpr int kOpen = 1000;
constexpr int kDevices = 1000;

struct Set {
  std::filesystem::path dir;
  std::unique_ptr<CDBU> db;
  std::string why;
  std::string dbName;
  int64_t now = 0;
};

void Run(CDBU* db, const std::string& sql) {
  if (db->Update(sql.c_str(), static_cast<int32_t>(sql.size())) < 0) {
    fprintf(stderr, "seed failed: %.200s: %s\n", sql.c_str(), db->LastErrorText());
    abort();
  }
}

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
  return OpenBenchDatabase(dialect, dir, "nvt_bench_tickets_", why, dbName);
}

Set* MakeSet(int dialect) {
  auto* f = new Set();
  f->dir = BenchScratchFolder("tickets");
  f->db = Open(dialect, f->dir.string(), &f->why, &f->dbName);
  if (!f->db) return f;
  CDBU* db = f->db.get();
  CreateAllTablesIfNeeded(db);
  CreateAllIndexesIfNeeded(db);
  f->now = static_cast<int64_t>(time(nullptr));
  const int64_t now = f->now;
  auto S = [](long long v) { return std::to_string(v); };
  const bool sqlite = dialect == CDBU::kSqlite;
  if (sqlite) Run(db, "BEGIN");
  Run(db, "INSERT INTO nrvn_s_parameter_def (pid, code, pname, mid, value_type, unit, is_builtin, "
          "default_poll_interval) VALUES (1, 'cpu', 'CPU load', 0, 'float', '%', 1, 60)");
  Run(db, "INSERT INTO nrvn_s_user (username, display_name, email, password_hash, is_active, created_at, tier, "
          "is_ldap) VALUES ('ann', 'Ann, on call', '', '', 1, 1, 'mid', 0)");
  Batch dev{db, "INSERT INTO nrvn_s_device (did, guid, display_name, primary_address, status, is_monitored, "
                "is_custom, parent_device_id) VALUES "};
  for (int d = 1; d <= kDevices; ++d)
    dev.Add("(" + S(d) + ",'b" + S(d) + "','dev-" + S(d) + "','10.0." + S(d / 250) + "." + S(d % 250) +
            "','monitored',1,0,0)");
  dev.Flush();
  Batch par{db, "INSERT INTO nrvn_s_device_parameter (dpid, did, pid, enabled, poll_interval, primary_dpid) VALUES "};
  for (int d = 1; d <= kDevices; ++d) par.Add("(" + S(d) + "," + S(d) + ",1,1,60,0)");
  par.Flush();
  Batch al{db, "INSERT INTO nrvn_s_alert (did, dpid, severity, state, triggered_value, message, raised_at, "
               "cleared_at, assigned_to, suppressed_by) VALUES "};
  for (int i = 0; i < kIncidents; ++i) {
    const int d = 1 + i % kDevices;
    const char* sev = i % 3 == 0 ? "critical" : (i % 3 == 1 ? "warning" : "info");
    const bool open = i < kOpen;
    al.Add("(" + S(d) + "," + S(d) + ",'" + sev + "','" + (open ? (i % 2 ? "active" : "acknowledged") : "cleared") +
           "','" + S(50 + i % 50) + ".5','Threshold crossed on dev-" + S(d) + ", again'," + S(now - 60 - i * 30) + "," +
           (open ? std::string("NULL") : S(now - 30 - i * 30)) + "," + (i % 4 == 0 ? "1" : "NULL") + ",NULL)");
  }
  al.Flush();
  Batch notes{db, "INSERT INTO nrvn_s_alert_comment (aid, author, body, created_at) VALUES "};
  for (int i = 1; i <= kIncidents; i += 10) notes.Add("(" + S(i) + ",'ann','looked at it'," + S(now - i) + ")");
  notes.Flush();
  if (sqlite) Run(db, "COMMIT");
  return f;
}

std::map<int, Set*>& Sets() {
  static std::map<int, Set*> sets;
  return sets;
}

void DropSets() {
  for (auto& [dialect, f] : Sets()) {
    if (f->db && dialect == CDBU::kMysql) f->db->Update(("DROP DATABASE IF EXISTS " + f->dbName).c_str(), -1);
    f->db.reset();
    std::error_code ec;
    std::filesystem::remove_all(f->dir, ec);
  }
}

Set* SetFor(int dialect) {
  auto it = Sets().find(dialect);
  if (it != Sets().end()) return it->second;
  return Sets()[dialect] = MakeSet(dialect);
}

// Kilobytes of a /proc/self/status line ("VmRSS", "VmHWM").
long StatusKb(const char* key) {
  std::ifstream in("/proc/self/status");
  std::string line;
  const size_t n = strlen(key);
  while (std::getline(in, line)) {
    if (line.compare(0, n, key) == 0 && line.size() > n && line[n] == ':') return atol(line.c_str() + n + 1);
  }
  return -1;
}

// The peak resident size starts again from the current one.
void ResetPeak() {
  std::ofstream("/proc/self/clear_refs") << "5";
}

double SqliteShellSeconds(const Set* f) {
  const std::string sqlFile = (f->dir / "csv.sql").string();
  std::ofstream(sqlFile) << TicketsCsvQuery() << ";\n";
  const std::string cmd =
      "sqlite3 -csv '" + (f->dir / "bench.db").string() + "' < '" + sqlFile + "' > /dev/null 2>&1";
  const auto start = std::chrono::steady_clock::now();
  if (system(cmd.c_str()) != 0) return -1;
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

void BM_TicketsCsv(benchmark::State& state) {
  const int dialect = static_cast<int>(state.range(0));
  Set* f = SetFor(dialect);
  if (!f->db) return state.SkipWithError(f->why.c_str());
  size_t bytes = 0;
  long extraKb = 0;
  double seconds = 0;
  for (auto _ : state) {
    ResetPeak();
    const long before = StatusKb("VmRSS");
    const auto start = std::chrono::steady_clock::now();
    std::string csv;
    if (ReadTicketsCsv(f->db.get(), &csv) != 0) return state.SkipWithError("the CSV could not be read");
    seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    bytes = csv.size();
    extraKb = StatusKb("VmHWM") - before;
  }
  state.counters["csv_bytes"] = static_cast<double>(bytes);
  state.counters["peak_extra_bytes"] = static_cast<double>(extraKb) * 1024;
  state.counters["extra_per_csv_byte"] = bytes ? static_cast<double>(extraKb) * 1024 / static_cast<double>(bytes) : 0;
  if (dialect == CDBU::kSqlite) {
    const double shell = SqliteShellSeconds(f);
    state.counters["sqlite3_shell_ms"] = shell * 1000;
    state.counters["ratio_to_shell"] = shell > 0 ? seconds / shell : 0;
  }
}

// The export as the console sends it: pieces streamed to a writer that only
// counts them, so the extra memory is what the export itself holds.
int CountCsvBytes(void* context, const char*, size_t length, bool) {
  *static_cast<size_t*>(context) += length;
  return 0;
}

void BM_TicketsCsvStreamed(benchmark::State& state) {
  const int dialect = static_cast<int>(state.range(0));
  Set* f = SetFor(dialect);
  if (!f->db) return state.SkipWithError(f->why.c_str());
  size_t bytes = 0;
  long extraKb = 0;
  double seconds = 0;
  for (auto _ : state) {
    ResetPeak();
    const long before = StatusKb("VmRSS");
    const auto start = std::chrono::steady_clock::now();
    bytes = 0;
    if (StreamTicketsCsv(f->db.get(), CountCsvBytes, &bytes) != 0) return state.SkipWithError("the CSV could not be read");
    seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    extraKb = StatusKb("VmHWM") - before;
  }
  state.counters["csv_bytes"] = static_cast<double>(bytes);
  state.counters["peak_extra_bytes"] = static_cast<double>(extraKb) * 1024;
  state.counters["extra_per_csv_byte"] = bytes ? static_cast<double>(extraKb) * 1024 / static_cast<double>(bytes) : 0;
  if (dialect == CDBU::kSqlite) {
    const double shell = SqliteShellSeconds(f);
    state.counters["sqlite3_shell_ms"] = shell * 1000;
    state.counters["ratio_to_shell"] = shell > 0 ? seconds / shell : 0;
  }
}

void BM_TicketsQueuePage(benchmark::State& state) {
  Set* f = SetFor(static_cast<int>(state.range(0)));
  if (!f->db) return state.SkipWithError(f->why.c_str());
  nv_ticket_page_t page;
  page.filter = state.range(1) ? "all" : "active";
  size_t bytes = 0;
  for (auto _ : state) {
    std::string html;
    RenderTicketsPage(f->db.get(), "{{SUMMARY}}{{TABSTRIP}}{{CONTENT}}", page, &html, f->now);
    bytes = html.size();
  }
  state.counters["page_bytes"] = static_cast<double>(bytes);
}

void BM_TicketsListAll(benchmark::State& state) {
  Set* f = SetFor(static_cast<int>(state.range(0)));
  if (!f->db) return state.SkipWithError(f->why.c_str());
  size_t bytes = 0;
  for (auto _ : state) {
    std::string json;
    BuildTicketsJson(f->db.get(), "all", &json);
    bytes = json.size();
  }
  state.counters["json_bytes"] = static_cast<double>(bytes);
}

}  // namespace

BENCHMARK(BM_TicketsCsvStreamed)->Arg(CDBU::kSqlite)->Arg(CDBU::kMysql)->Iterations(1)->Repetitions(3)
    ->Unit(benchmark::kMillisecond);
BENCHMARK(BM_TicketsCsv)->Arg(CDBU::kSqlite)->Arg(CDBU::kMysql)->Iterations(1)->Repetitions(3)
    ->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_TicketsQueuePage)->Args({CDBU::kSqlite, 0})->Args({CDBU::kSqlite, 1})->Args({CDBU::kMysql, 0})
    ->Args({CDBU::kMysql, 1})->Iterations(5)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_TicketsListAll)->Arg(CDBU::kSqlite)->Arg(CDBU::kMysql)->Iterations(3)->Unit(benchmark::kMillisecond)
    ->UseRealTime();

// What --help prints.
constexpr char kBenchUsage[] =
    "usage: bench_tickets [benchmark options]\n"
    "The ticket pages and the tickets CSV over 50,000 incidents beside sqlite3 -csv, on SQLite and MariaDB.\n"
    "NV_TEST_MYSQL_HOST, _PORT, _USER and _PASSWORD name a MariaDB server (scripts/services.d/mariadb.sh start prints them); without them its cases are skipped.\n";

int main(int argc, char** argv) {
  BenchInitialize(&argc, argv, kBenchUsage);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  DropSets();
  return 0;
}
