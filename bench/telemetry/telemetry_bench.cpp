// The event store's speed: events through the real sink chain (event-alert
// sink, then the store) committed per event beside committed in groups, with
// the sqlite3 program importing the same rows in one transaction as the
// anchor (vs_cli: the store's rate over the program's); and the reads of the
// events pages over a 1,000,000-row, 7-day store: a 48-hour list of
// 2,000 rows, a count with a search text and a device's availability
// timeline. Goals: 50,000 events/s grouped; list and timeline under 50 ms; a
// text count under 1 s. cpu_us_per_event is the whole process's CPU time per
// event (the caller's thread and the store's writer).
#include <benchmark/benchmark.h>
#include <sqlite3.h>
#include <sys/resource.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include "bench/common/bench_scratch.h"
#include "bench/common/bench_usage.h"
#include "alerts/event_alert_sink.h"
#include "storage/dbu/dbu.h"
#include "storage/schema.h"
#include "telemetry/event_store.h"
#include "telemetry/event_store_files.h"

namespace {

constexpr int64_t kNow = 1718270000;
constexpr int kRows = 1000000;
constexpr int kDevices = 500;
constexpr int kImportRows = 100000;


// Event i of the fixtures: 90% syslog, 5% traps, 5% availability, spread
// over 7 days and 500 devices; one in a hundred an authentication failure.
TelemetryEvent Nth(int64_t i, int64_t rows, int64_t span) {
  TelemetryEvent e;
  const int64_t did = i % kDevices + 1;
  e.ts_unix = kNow - span + i * span / rows;
  e.did = did;
  e.source_ip = "10.0." + std::to_string(did / 256) + "." + std::to_string(did % 256);
  e.severity = static_cast<int32_t>(i % 8);
  e.facility = static_cast<int32_t>(i % 24);
  e.host = "host-" + std::to_string(did);
  const int64_t k = i % 20;
  if (k == 0) {
    e.kind = 4;
    e.msgid = (i / 20) % 2 ? "device.up" : "device.down";
    e.message = "device host-" + std::to_string(did) + ((i / 20) % 2 ? " up" : " down");
  } else if (k == 1) {
    e.kind = 2;
    e.app = "snmptrap";
    e.msgid = "linkDown";
    e.message = "ifIndex=" + std::to_string(i % 48) + " ifOperStatus=down";
  } else {
    e.kind = 1;
    e.app = i % 100 == 7 ? "sshd" : "kernel";
    e.message = i % 100 == 7 ? "authentication failure for user admin from 192.0.2." + std::to_string(i % 250)
                              : "interface GigabitEthernet0/" + std::to_string(i % 48) + " changed state to up";
  }
  return e;
}

// The CPU time of the whole process (every thread: the caller's and the
// store's writer), in seconds; beside the wall-clock rate it shows the cost
// of an event when other work shares the cores.
double ProcessCpuSeconds() {
  rusage u{};
  getrusage(RUSAGE_SELF, &u);
  return static_cast<double>(u.ru_utime.tv_sec + u.ru_stime.tv_sec) +
         static_cast<double>(u.ru_utime.tv_usec + u.ru_stime.tv_usec) / 1e6;
}

void SetCpuPerEvent(benchmark::State& state, double cpu0, int64_t events) {
  if (events > 0) state.counters["cpu_us_per_event"] = (ProcessCpuSeconds() - cpu0) * 1e6 / static_cast<double>(events);
}

std::string Quoted(const std::string& s) {
  std::string q = "'";
  for (char c : s) q += c == '\'' ? std::string("''") : std::string(1, c);
  return q + "'";
}

// The sqlite3 program importing rows into a fresh events.db (the store's
// schema and indexes) in one transaction: events per second.
double CliImportRate() {
  static double rate = 0;
  if (rate > 0) return rate;
  const std::string dir = BenchScratchFolder("cli");
  const std::string file = dir + "/events.db";
  {
    CEventStore store;
    store.Open(file.c_str());
  }
  const std::string sql = dir + "/import.sql";
  {
    std::ofstream out(sql);
    out << "PRAGMA journal_mode=WAL;\nPRAGMA synchronous=NORMAL;\nBEGIN;\n";
    for (int64_t i = 0; i < kImportRows; ++i) {
      const TelemetryEvent e = Nth(i, kImportRows, 3600);
      out << "INSERT INTO nv_event (eid, kind, ts_unix, source_ip, did, severity, facility, host, app, msgid, "
             "message, structured) VALUES ("
          << i + 1 << "," << e.kind << "," << e.ts_unix << "," << Quoted(e.source_ip) << "," << e.did << ","
          << e.severity << ","
          << e.facility << "," << Quoted(e.host) << "," << Quoted(e.app) << "," << Quoted(e.msgid) << ","
          << Quoted(e.message) << ",'');\n";
    }
    out << "COMMIT;\n";
  }
  const std::string cmd = std::string(NV_SQLITE3_PROGRAM) + " -batch '" + file + "' < '" + sql + "' > /dev/null";
  const auto t0 = std::chrono::steady_clock::now();
  const int rc = system(cmd.c_str());
  const double s = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
  std::error_code ec;
  std::filesystem::remove_all(dir, ec);
  rate = rc == 0 && s > 0 ? kImportRows / s : 0;
  return rate;
}

// The chain of the service: the event-alert sink (no rules, a floor that
// raises nothing, a product database for its device lookups) before the
// store.
struct Chain {
  explicit Chain(const char* tag) : dir(BenchScratchFolder(tag)), db(CDBU::kSqlite) {
    db.ConnectToDBServer((dir + "/product.db").c_str());
    CreateAllTablesIfNeeded(&db);
    store.Open((dir + "/events.db").c_str());
    sink.Init(&store, &db, -1);
  }
  ~Chain() {
    store.Close();
    db.DisconnectFromDBServer();
    std::error_code ec;
    std::filesystem::remove_all(dir, ec);
  }
  std::string dir;
  CDBU db;
  CEventStore store;
  CEventAlertSink sink;
};

void ConsumeThroughChain(benchmark::State& state, bool perEvent) {
  Chain chain(perEvent ? "per-event" : "grouped");
  const int batch = perEvent ? 500 : 10000;
  std::vector<TelemetryEvent> events;
  for (int i = 0; i < batch; ++i) events.push_back(Nth(i, batch, 3600));
  int failed = 0;
  const double cpu0 = ProcessCpuSeconds();
  for (auto _ : state) {
    for (const TelemetryEvent& e : events) {
      if (chain.sink.Consume(e) != 0) ++failed;
      if (perEvent) chain.sink.Control(kTelemetryControlFlush);
    }
    chain.sink.Control(kTelemetryControlFlush);
  }
  SetCpuPerEvent(state, cpu0, static_cast<int64_t>(state.iterations()) * batch);
  state.SetItemsProcessed(state.iterations() * batch);
  state.counters["events_per_s"] =
      benchmark::Counter(static_cast<double>(state.iterations() * batch), benchmark::Counter::kIsRate);
  const double cli = CliImportRate();
  if (cli > 0)
    state.counters["vs_cli"] = benchmark::Counter(static_cast<double>(state.iterations() * batch) / cli,
                                                  benchmark::Counter::kIsRate);
  if (failed) state.SkipWithError("a Consume failed");
}

void BM_ConsumeGrouped(benchmark::State& state) { ConsumeThroughChain(state, false); }

// The store alone, for the share of the chain's first link.
void BM_ConsumeStoreOnly(benchmark::State& state) {
  Chain chain("store-only");
  std::vector<TelemetryEvent> events;
  for (int i = 0; i < 10000; ++i) events.push_back(Nth(i, 10000, 3600));
  const double cpu0 = ProcessCpuSeconds();
  for (auto _ : state) {
    for (const TelemetryEvent& e : events) chain.store.Consume(e);
    chain.store.Control(kTelemetryControlFlush);
  }
  SetCpuPerEvent(state, cpu0, static_cast<int64_t>(state.iterations()) * 10000);
  state.counters["events_per_s"] =
      benchmark::Counter(static_cast<double>(state.iterations() * 10000), benchmark::Counter::kIsRate);
}
void BM_ConsumePerEvent(benchmark::State& state) { ConsumeThroughChain(state, true); }

// The 1,000,000-row, 7-day store, built once per run over the files a new
// store makes, as its writers leave them: runs of 4,096 ids (a full group)
// handed to the files in turn, each file filled in one transaction.
struct BigFile {
  BigFile() : dir(BenchScratchFolder("events")) {
    const std::string file = dir + "/events.db";
    {
      CEventStore fresh;
      fresh.Open(file.c_str());
    }
    const std::vector<std::string> files = EventStoreFiles(file);
    for (size_t k = 0; k < files.size(); ++k) {
      sqlite3* db = nullptr;
      sqlite3_open(files[k].c_str(), &db);
      sqlite3_exec(db, "PRAGMA journal_mode=WAL; PRAGMA synchronous=NORMAL; BEGIN;", nullptr, nullptr, nullptr);
      sqlite3_stmt* st = nullptr;
      sqlite3_prepare_v2(db,
                         "INSERT INTO nv_event (eid, kind, ts_unix, source_ip, did, severity, facility, host, app, "
                         "msgid, message, structured) VALUES (?,?,?,?,?,?,?,?,?,?,?,'')",
                         -1, &st, nullptr);
      for (int64_t i = 0; i < kRows; ++i) {
        if (static_cast<size_t>(i / 4096) % files.size() != k) continue;
        const TelemetryEvent e = Nth(i, kRows, 7 * 86400);
        sqlite3_reset(st);
        sqlite3_bind_int64(st, 1, i + 1);
        sqlite3_bind_int(st, 2, e.kind);
        sqlite3_bind_int64(st, 3, e.ts_unix);
        sqlite3_bind_text(st, 4, e.source_ip.c_str(), -1, SQLITE_TRANSIENT);
        sqlite3_bind_int64(st, 5, e.did);
        sqlite3_bind_int(st, 6, e.severity);
        sqlite3_bind_int(st, 7, e.facility);
        sqlite3_bind_text(st, 8, e.host.c_str(), -1, SQLITE_TRANSIENT);
        sqlite3_bind_text(st, 9, e.app.c_str(), -1, SQLITE_TRANSIENT);
        sqlite3_bind_text(st, 10, e.msgid.c_str(), -1, SQLITE_TRANSIENT);
        sqlite3_bind_text(st, 11, e.message.c_str(), -1, SQLITE_TRANSIENT);
        sqlite3_step(st);
      }
      sqlite3_finalize(st);
      sqlite3_exec(db, "COMMIT; ANALYZE;", nullptr, nullptr, nullptr);
      sqlite3_close(db);
    }
    store.Open(file.c_str());
  }
  ~BigFile() {
    store.Close();
    std::error_code ec;
    std::filesystem::remove_all(dir, ec);
  }
  std::string dir;
  CEventStore store;
};

CEventStore& Big() {
  static BigFile big;
  return big.store;
}

void BM_ListEvents48h(benchmark::State& state) {
  CEventStore& store = Big();
  std::vector<TelemetryEvent> out;
  int got = 0;
  for (auto _ : state) got = store.ListEvents(-1, "", kNow - 48 * 3600, 2000, &out);
  state.counters["rows"] = got;
  if (got != 2000) state.SkipWithError("the list did not fill");
}

void BM_CountEventsWithText(benchmark::State& state) {
  CEventStore& store = Big();
  int64_t n = 0;
  for (auto _ : state) n = store.CountEvents(0, -1, 7, 0, "", "authentication failure");
  state.counters["matches"] = static_cast<double>(n);
  if (n <= 0) state.SkipWithError("nothing counted");
}

void BM_EventTimeline(benchmark::State& state) {
  CEventStore& store = Big();
  std::vector<EventTimelineRow> rows;
  int prior = 0;
  int rc = 0;
  for (auto _ : state) rc = store.EventTimeline(41, "10.0.0.41", kNow - 7 * 86400 + 3600, &prior, &rows);
  state.counters["changes"] = static_cast<double>(rows.size());
  if (rc != 0 || rows.empty()) state.SkipWithError("no timeline");
}

BENCHMARK(BM_ConsumeGrouped)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_ConsumeStoreOnly)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_ConsumePerEvent)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_ListEvents48h)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_CountEventsWithText)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_EventTimeline)->Unit(benchmark::kMillisecond);

}  // namespace

// What --help prints.
constexpr char kBenchUsage[] =
    "usage: bench_telemetry [benchmark options]\n"
    "The event store's writes beside the sqlite3 program and the events pages' reads over 1,000,000 events.\n";

NV_BENCH_MAIN(kBenchUsage);
