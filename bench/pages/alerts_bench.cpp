// The alerts page over 55,000 incidents on 1,000 devices (5,000 open,
// 40,000 cleared, 10,000 archived), on SQLite and on the MariaDB server
// named by NV_TEST_MYSQL_* (skipped without): the page's rows read and
// rendered (AlertsPanelLoad, AlertsPanelHtml), the archive
// list (the newest 500 of the 10,000 archived with the total, as JSON), and
// a bulk acknowledge of 500 open incidents (BulkAcknowledgeAlerts, the
// handler's own path: one statement per id and the audit row). Goals: the
// page under 50 ms, the bulk acknowledge under 1 s.
#include <benchmark/benchmark.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <filesystem>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "bench/common/bench_scratch.h"
#include "bench/common/bench_usage.h"
#include "bench/common/bench_database.h"
#include "pages/index/alert_actions.h"
#include "pages/index/alert_archive.h"
#include "pages/index/alerts_page.h"
#include "storage/dbu/dbu.h"
#include "storage/schema.h"

namespace {

constexpr int kDevices = 1000;
constexpr int kOpen = 5000;
constexpr int kCleared = 40000;
constexpr int kArchived = 10000;

struct Fleet {
  std::filesystem::path dir;
  std::unique_ptr<CDBU> db;
  std::string why;
  std::string dbName;
  int64_t now = 0;
  int64_t uid = 0;
  int64_t nextOpen = 1;  // the first open incident not acknowledged yet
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
  return OpenBenchDatabase(dialect, dir, "nvt_bench_alerts_", why, dbName);
}

Fleet* MakeFleet(int dialect) {
  auto* f = new Fleet();
  f->dir = BenchScratchFolder("alerts");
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
  Run(db, "INSERT INTO nrvn_s_user (username, display_name, email, password_hash, is_active, created_at, tier, "
          "is_ldap) VALUES ('bench', '', '', 'x', 1, 1, 'senior', 0)");
  Batch dev{db, "INSERT INTO nrvn_s_device (guid, display_name, primary_address, status, is_monitored, is_custom, "
                "parent_device_id) VALUES "};
  for (int d = 1; d <= kDevices; ++d) {
    dev.Add("('a" + S(d) + "','dev-" + S(d) + "','10.1." + S(d / 250) + "." + S(d % 250) + "','monitored',1,0,0)");
  }
  dev.Flush();
  // Open incidents get the lowest ids, so the bulk acknowledge walks them.
  Batch al{db, "INSERT INTO nrvn_s_alert (did, dpid, severity, state, message, raised_at, cleared_at, archived) "
               "VALUES "};
  for (int i = 0; i < kOpen + kCleared + kArchived; ++i) {
    const int d = 1 + i % kDevices;
    const char* sev = i % 3 == 0 ? "critical" : (i % 3 == 1 ? "warning" : "info");
    const bool open = i < kOpen;
    const bool archived = i >= kOpen + kCleared;
    al.Add("(" + S(d) + ",0,'" + sev + "','" + (open ? "active" : "cleared") + "','Threshold crossed on dev-" +
           S(d) + "'," + S(now - 60 - i) + "," + (open ? std::string("0") : S(now - 30 - i)) + "," +
           (archived ? "1" : "0") + ")");
  }
  al.Flush();
  if (sqlite) Run(db, "COMMIT");
  CDBU::SelectFirstInt64(db, "SELECT uid FROM nrvn_s_user WHERE username='bench'", &f->uid);
  CDBU::SelectFirstInt64(db, "SELECT MIN(aid) FROM nrvn_s_alert", &f->nextOpen);
  return f;
}

std::map<int, Fleet*>& Fleets() {
  static std::map<int, Fleet*> fleets;
  return fleets;
}

void DropFleets() {
  for (auto& [dialect, f] : Fleets()) {
    if (f->db && dialect == CDBU::kMysql) f->db->Update(("DROP DATABASE IF EXISTS " + f->dbName).c_str(), -1);
    f->db.reset();
    std::error_code ec;
    std::filesystem::remove_all(f->dir, ec);
  }
}

Fleet* FleetFor(int dialect) {
  std::map<int, Fleet*>& fleets = Fleets();
  auto it = fleets.find(dialect);
  if (it != fleets.end()) return it->second;
  return fleets[dialect] = MakeFleet(dialect);
}

void BM_AlertsPage(benchmark::State& state) {
  Fleet* f = FleetFor(static_cast<int>(state.range(0)));
  if (!f->db) return state.SkipWithError(f->why.c_str());
  size_t bytes = 0, rows = 0;
  for (auto _ : state) {
    nv_alerts_panel_t model;
    if (AlertsPanelLoad(f->db.get(), &model, f->now) != 0) return state.SkipWithError("the panel could not be read");
    const std::string html = AlertsPanelHtml(model, f->now) + AlertsSummaryText(model.rows);
    bytes = html.size();
    rows = model.rows.size();
  }
  state.counters["rows"] = static_cast<double>(rows);
  state.counters["html_bytes"] = static_cast<double>(bytes);
}

void BM_AlertArchiveList(benchmark::State& state) {
  Fleet* f = FleetFor(static_cast<int>(state.range(0)));
  if (!f->db) return state.SkipWithError(f->why.c_str());
  size_t bytes = 0, shown = 0;
  int64_t total = 0;
  for (auto _ : state) {
    std::vector<nv_archived_alert_t> rows;
    if (LoadArchivedAlerts(f->db.get(), &rows, &total) != 0) return state.SkipWithError("archive not read");
    bytes = ArchivedAlertsJson(rows, total).size();
    shown = rows.size();
  }
  state.counters["shown"] = static_cast<double>(shown);
  state.counters["total"] = static_cast<double>(total);
  state.counters["json_bytes"] = static_cast<double>(bytes);
}

// Each repetition acknowledges the next 500 open incidents: the five
// repetitions take 2,500 of the 5,000, so every id changes a row.
void BM_AlertBulkAck500(benchmark::State& state) {
  Fleet* f = FleetFor(static_cast<int>(state.range(0)));
  if (!f->db) return state.SkipWithError(f->why.c_str());
  int64_t done = 0, failed = 0;
  for (auto _ : state) {
    state.PauseTiming();
    std::string aids;
    for (int i = 0; i < 500; ++i) aids += (i ? "," : "") + std::to_string(f->nextOpen + i);
    f->nextOpen += 500;
    state.ResumeTiming();
    BulkAcknowledgeAlerts(f->db.get(), aids, f->uid, f->now, &done, &failed);
  }
  state.counters["acked"] = static_cast<double>(done);
  state.counters["failed"] = static_cast<double>(failed);
}

BENCHMARK(BM_AlertsPage)->Arg(CDBU::kSqlite)->Arg(CDBU::kMysql)->Iterations(1)->Repetitions(10)
    ->ReportAggregatesOnly(true)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_AlertArchiveList)->Arg(CDBU::kSqlite)->Arg(CDBU::kMysql)->Iterations(1)->Repetitions(10)
    ->ReportAggregatesOnly(true)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_AlertBulkAck500)->Arg(CDBU::kSqlite)->Arg(CDBU::kMysql)->Iterations(1)->Repetitions(5)
    ->ReportAggregatesOnly(true)->Unit(benchmark::kMillisecond);

}  // namespace

// What --help prints.
constexpr char kBenchUsage[] =
    "usage: bench_alerts_page [benchmark options]\n"
    "The alerts page, the archive list and a bulk acknowledge over 55,000 incidents, on SQLite and MariaDB.\n"
    "NV_TEST_MYSQL_HOST, _PORT, _USER and _PASSWORD name a MariaDB server (scripts/services.d/mariadb.sh start prints them); without them its cases are skipped.\n";

int main(int argc, char** argv) {
  BenchInitialize(&argc, argv, kBenchUsage);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  DropFleets();
  return 0;
}
