// The Events page and the events CSV over 2,000 received events, 10,000
// incidents each with one delivery, 10,000 devices and a year of run history
// (SQLite): the time to build and render one answer in process.
// Goal: under 1 s each.
#include <benchmark/benchmark.h>
#include <unistd.h>

#include <cstdio>
#include <ctime>
#include <filesystem>
#include <memory>
#include <string>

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
  std::unique_ptr<CDBU> db;
  std::unique_ptr<CEventStore> store;
  int64_t now = 0;
};

void Run(CDBU* db, const std::string& sql) {
  if (db->Update(sql.c_str(), static_cast<int32_t>(sql.size())) < 0) {
    fprintf(stderr, "seed failed: %s: %s\n", sql.c_str(), db->LastErrorText());
    abort();
  }
}

nv_events_bench_t& Data() {
  static nv_events_bench_t* b = [] {
    auto* x = new nv_events_bench_t();
    x->dir = std::filesystem::temp_directory_path() / ("nv-bench-events-" + std::to_string(getpid()));
    std::filesystem::create_directories(x->dir);
    x->db = std::make_unique<CDBU>(CDBU::kSqlite);
    CDBU* db = x->db.get();
    if (db->ConnectToDBServer((x->dir / "bench.db").c_str()) != 0 || CreateAllTablesIfNeeded(db) != 0 ||
        CreateAllIndexesIfNeeded(db) != 0) {
      abort();
    }
    ReportYearOptions year;
    year.devices = kDevices;
    year.start = static_cast<int64_t>(time(nullptr)) - 365 * 86400;
    std::string reason;
    if (GenerateReportHistory(db, year, &reason) != 0) {
      fprintf(stderr, "run history: %s\n", reason.c_str());
      abort();
    }
    x->now = static_cast<int64_t>(time(nullptr));
    const std::string from = std::to_string(x->now - 150000);
    Run(db, "BEGIN");
    Run(db, "INSERT INTO nrvn_s_notification_channel (ncid, ntype, ncname, enabled) VALUES (1, 'email', 'ops', 1)");
    Run(db, "WITH RECURSIVE a(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM a WHERE i < " + std::to_string(kIncidents) +
                ") INSERT INTO nrvn_s_alert (aid, did, dpid, severity, state, message, raised_at, cleared_at) SELECT i, "
                "1 + (i % " + std::to_string(kDevices) + "), 0, 'warning', 'cleared', 'CPU high', " + from +
                " + i * 10, " + from + " + i * 10 + 300 FROM a");
    Run(db, "INSERT INTO nrvn_s_notification_log (aid, ncid, sent_at, nstatus, ndetail) SELECT aid, 1, raised_at + 5, "
            "'sent', '' FROM nrvn_s_alert");
    Run(db, "COMMIT");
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
    return x;
  }();
  return *b;
}

void BM_EventsPage(benchmark::State& state) {
  nv_events_bench_t& d = Data();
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
BENCHMARK(BM_EventsPage)->Unit(benchmark::kMillisecond)->Iterations(5);

void BM_EventsCsv(benchmark::State& state) {
  nv_events_bench_t& d = Data();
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
BENCHMARK(BM_EventsCsv)->Unit(benchmark::kMillisecond)->Iterations(5);

}  // namespace
BENCHMARK_MAIN();
