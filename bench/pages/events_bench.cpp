// The Events page and the events CSV over 2,000 received events, 10,000
// incidents each with one delivery, 10,000 devices and a year of run history,
// on SQLite and on the MariaDB server the environment names
// (NV_TEST_MYSQL_*): the time to build and render one answer in process.
// Goal: under 1 s each.
#include <benchmark/benchmark.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <filesystem>
#include <memory>
#include <string>

#include "bench/common/bench_database.h"
#include "bench/common/bench_scratch.h"
#include "bench/common/bench_usage.h"
#include "bench/reports/report_year.h"
#include "pages/events/event_timeline.h"
#include "pages/events/events_csv.h"
#include "pages/events/events_page.h"
#include "storage/dbu/dbu.h"
#include "storage/schema.h"
#include "telemetry/event_store.h"

namespace {

constexpr int kDevices = 10000;
constexpr int kIncidents = 10000;
constexpr int kEvents = 2000;

struct nv_events_bench_t {
  std::filesystem::path dir;
  std::string database;
  std::unique_ptr<CDBU> admin;
  std::unique_ptr<CDBU> db;
  std::unique_ptr<CEventStore> store;
  int64_t now = 0;
  bool ready = false;
};

void Run(CDBU* db, const std::string& sql) {
  if (db->Update(sql.c_str(), static_cast<int32_t>(sql.size())) < 0) {
    fprintf(stderr, "seed failed: %.200s: %s\n", sql.c_str(), db->LastErrorText());
    abort();
  }
}

// Rows of VALUES lists in batches of 1,000, the same on both dialects.
template <typename RowFn>
void InsertRows(CDBU* db, const std::string& head, int count, RowFn row) {
  for (int at = 0; at < count; at += 1000) {
    std::string sql = head;
    for (int i = at; i < count && i < at + 1000; ++i) sql += (i == at ? "" : ",") + row(i);
    Run(db, sql);
  }
}

bool ConnectMariadb(nv_events_bench_t* x) {
  const char* host = getenv("NV_TEST_MYSQL_HOST");
  const char* port = getenv("NV_TEST_MYSQL_PORT");
  const char* user = getenv("NV_TEST_MYSQL_USER");
  const char* password = getenv("NV_TEST_MYSQL_PASSWORD");
  if (!host || !port || !user || !password) return false;
  x->database = "nvt_bench_events_" + std::to_string(getpid());
  BenchDropDatabaseAtEnd(x->database);
  x->admin = std::make_unique<CDBU>(CDBU::kMysql);
  for (CDBU* c : {x->admin.get(), x->db.get()}) {
    c->SetPort(atoi(port));
    c->SetCredentials(user, password);
    c->SetUtf8Mode(1);
  }
  if (x->admin->ConnectToDBServer(host) != 0) return false;
  x->admin->Update(("DROP DATABASE IF EXISTS " + x->database).c_str(), -1);
  if (x->admin->Update(("CREATE DATABASE " + x->database + " CHARACTER SET utf8mb4").c_str(), -1) < 0) return false;
  x->db->SetDatabaseName(x->database.c_str());
  return x->db->ConnectToDBServer(host) == 0;
}

nv_events_bench_t* Make(int dialect) {
  auto* x = new nv_events_bench_t();
  x->dir = BenchScratchFolder("events-" + std::to_string(dialect));
  x->db = std::make_unique<CDBU>(dialect);
  CDBU* db = x->db.get();
  if (dialect == CDBU::kSqlite) {
    if (db->ConnectToDBServer((x->dir / "bench.db").c_str()) != 0) return x;
  } else if (!ConnectMariadb(x)) {
    return x;
  }
  if (CreateAllTablesIfNeeded(db) != 0 || CreateAllIndexesIfNeeded(db) != 0) abort();
  ReportYearOptions year;
  year.devices = kDevices;
  year.start = static_cast<int64_t>(time(nullptr)) - 365 * 86400;
  std::string reason;
  if (GenerateReportHistory(db, year, &reason) != 0) {
    fprintf(stderr, "run history: %s\n", reason.c_str());
    abort();
  }
  x->now = static_cast<int64_t>(time(nullptr));
  const int64_t from = x->now - 150000;
  Run(db, "INSERT INTO nrvn_s_notification_channel (ncid, ntype, ncname, enabled) VALUES (1, 'email', 'ops', 1)");
  InsertRows(db, "INSERT INTO nrvn_s_alert (aid, did, dpid, severity, state, message, raised_at, cleared_at) VALUES ",
             kIncidents, [&](int i) {
               const int64_t raised = from + (i + 1) * 10;
               return "(" + std::to_string(i + 1) + "," + std::to_string(1 + ((i + 1) % kDevices)) +
                      ",0,'warning','cleared','CPU high'," + std::to_string(raised) + "," +
                      std::to_string(raised + 300) + ")";
             });
  InsertRows(db, "INSERT INTO nrvn_s_notification_log (aid, ncid, sent_at, nstatus, ndetail) VALUES ", kIncidents,
             [&](int i) {
               return "(" + std::to_string(i + 1) + ",1," + std::to_string(from + (i + 1) * 10 + 5) + ",'sent','')";
             });
  x->store = std::make_unique<CEventStore>();
  if (x->store->Open((x->dir / "events.db").c_str()) != 0) abort();
  for (int i = 0; i < kEvents; ++i) {
    TelemetryEvent e;
    e.kind = 1 + (i % 2);
    e.ts_unix = x->now - 60 - i * 30;
    e.source_ip = "192.0.2.1";
    e.did = 1 + (i % kDevices);
    e.severity = i % 8;
    e.message = "interface " + std::to_string(i) + " changed state";
    x->store->Consume(e);
  }
  x->store->Control(kTelemetryControlFlush);
  x->ready = true;
  return x;
}

nv_events_bench_t& Data(int dialect) {
  static nv_events_bench_t* sqlite = nullptr;
  static nv_events_bench_t* mariadb = nullptr;
  // At exit the server's database is dropped and the folders removed.
  static struct nv_cleanup_t {
    ~nv_cleanup_t() {
      for (nv_events_bench_t* x : {sqlite, mariadb}) {
        if (!x) continue;
        if (x->store) x->store->Close();
        x->db.reset();
        if (x->admin && !x->database.empty()) x->admin->Update(("DROP DATABASE IF EXISTS " + x->database).c_str(), -1);
        std::error_code ignored;
        std::filesystem::remove_all(x->dir, ignored);
      }
    }
  } cleanup;
  nv_events_bench_t*& slot = dialect == CDBU::kSqlite ? sqlite : mariadb;
  if (!slot) slot = Make(dialect);
  return *slot;
}

void BM_EventsPage(benchmark::State& state) {
  nv_events_bench_t& d = Data(static_cast<int>(state.range(0)));
  if (!d.ready) {
    state.SkipWithError("no database (for MariaDB: NV_TEST_MYSQL_* not set or not reachable)");
    return;
  }
  const std::string templ = "<main>{{SUMMARY}}{{CONTENT}}</main>";
  EventFilter f;
  f.range = 172800;
  size_t bytes = 0;
  for (auto _ : state) {
    std::string html;
    nv_events_page_options_t options;
    if (RenderEventsPage(d.db.get(), d.store.get(), templ, f, options, &html) != 0) state.SkipWithError("render");
    bytes = html.size();
  }
  state.counters["bytes"] = static_cast<double>(bytes);
}
BENCHMARK(BM_EventsPage)->Arg(CDBU::kSqlite)->Arg(CDBU::kMysql)->Unit(benchmark::kMillisecond)->Iterations(5);

void BM_EventsCsv(benchmark::State& state) {
  nv_events_bench_t& d = Data(static_cast<int>(state.range(0)));
  if (!d.ready) {
    state.SkipWithError("no database (for MariaDB: NV_TEST_MYSQL_* not set or not reachable)");
    return;
  }
  EventFilter f;
  f.range = 172800;
  size_t bytes = 0;
  for (auto _ : state) {
    std::vector<EventStreamRow> rows;
    EventTimelineSummary summary;
    if (BuildEventTimeline(d.db.get(), d.store.get(), f, static_cast<int64_t>(time(nullptr)), &rows, &summary) != 0) {
      state.SkipWithError("build");
    }
    std::string csv;
    WriteEventsCsv(&csv, rows, summary);
    bytes = csv.size();
  }
  state.counters["bytes"] = static_cast<double>(bytes);
}
BENCHMARK(BM_EventsCsv)->Arg(CDBU::kSqlite)->Arg(CDBU::kMysql)->Unit(benchmark::kMillisecond)->Iterations(5);

}  // namespace
// What --help prints.
constexpr char kBenchUsage[] =
    "usage: bench_events_page [benchmark options]\n"
    "The Events page and the events CSV over a year of history, on SQLite and MariaDB.\n"
    "NV_TEST_MYSQL_HOST, _PORT, _USER and _PASSWORD name a MariaDB server (scripts/services.d/mariadb.sh start prints them); without them its cases are skipped.\n";

NV_BENCH_MAIN(kBenchUsage);
