// The availability report with its extras (rows, groups, days, alert clock
// and the JSON body) over a generated year (report_year.h) of DEVICES
// devices with one sensor each, about two availability events per device a
// week in a real event store and 20,000 alerts: cold (a fresh coverage
// snapshot) and cached; then the CSV body and the sensors report (limit
// 500), whole and as the console makes it in slices of 1 s a request
// (goal: no request over 2 s); and the peak memory. Goals: cold <= 1.2 s,
// cached <= 0.6 s, peak <= 200 MB. Not a Google Benchmark: one long run.
//   bench_report_api [DEVICES DAYS STEP_S]   (default 1000 365 300)
// The year is generated in NV_REPORT_BENCH_DIR when set (and kept there),
// else in a fresh folder under the system temporary folder, removed at the end.
// NV_REPORT_BENCH_ANSWERS names a folder where the cold answer's JSON and the
// cached one's CSV are written (availability.json, availability.csv), to
// compare the answers of two builds.
#include <sys/resource.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "bench/common/bench_scratch.h"
#include "bench/common/bench_usage.h"
#include "bench/reports/report_year.h"
#include "history/coverage/watch_coverage_cache.h"
#include "reports/api/report_answer.h"
#include "reports/data/report_data.h"
#include "reports/data/sensors_report_jobs.h"
#include "reports/helpers/inventory/device_group_names.h"
#include "storage/dbu/dbu.h"
#include "storage/tsdb/tsdb_store_set.h"
#include "telemetry/event_store.h"
#include "telemetry/telemetry_receiver.h"

namespace fs = std::filesystem;

namespace {

double MsSince(std::chrono::steady_clock::time_point start) {
  return std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count();
}

// Rows, groups, days, clock and the JSON body of one availability answer.
size_t AvailabilityAnswerBytes(CDBU* db, CTsdbStoreSet* stores, CEventStore* events, int64_t from, int64_t to,
                               int64_t now, std::string* csv, std::string* json = nullptr) {
  AvailabilityAnswer a;
  a.from = from;
  a.to = to;
  a.extras = true;
  AvailabilityByDevice(db, events, from, to, &a.rows, stores, 0, now);
  WatchGapSummary(db, stores, events, from, to, now, 0, &a.watch);
  LoadDeviceGroupNames(db, &a.groups);
  DailyAvailability(db, events, from, to, &a.days, stores, 0, now);
  AlertClock(db, &a.clock, from, to);
  if (csv) *csv = AvailabilityCsv(a);
  const std::string body = AvailabilityJson(a);
  if (json) *json = body;
  return body.size();
}

}  // namespace

// What --help prints.
constexpr char kBenchUsage[] =
    "usage: bench_report_api [DEVICES DAYS STEP_S]\n"
    "The availability report, its CSV and the sensors report over a generated year (default 1000 365 300).\n"
    "NV_REPORT_BENCH_DIR names a folder where the year is made once and kept.\n"
    "NV_REPORT_BENCH_ANSWERS names a folder that takes the answers (availability.json, availability.csv).\n";

int main(int argc, char** argv) {
  if (BenchHelpAsked(argc, argv, kBenchUsage)) return 0;
  ReportYearOptions options;
  if (argc > 1) options.devices = std::max(1, atoi(argv[1]));
  if (argc > 2) options.days = std::max(1, atoi(argv[2]));
  if (argc > 3) options.step_s = std::max(1, atoi(argv[3]));
  const char* env = getenv("NV_REPORT_BENCH_DIR");
  const bool keep = env && *env;
  std::string folder;
  if (keep) {
    folder = env;
  } else {
    folder = BenchScratchFolder("report-api");
  }
  const std::string tsdb = folder + "/tsdb";
  const std::string marker = folder + "/generated-api";
  std::unique_ptr<CDBU> db(new CDBU(CDBU::kSqlite));
  const bool reuse = fs::exists(marker);
  if (db->ConnectToDBServer((folder + "/year.db").c_str()) != 0) {
    fprintf(stderr, "database not opened: %s\n", db->LastErrorText());
    return 1;
  }
  CEventStore events;
  if (events.Open((folder + "/events.db").c_str()) != 0) {
    fprintf(stderr, "event store not opened\n");
    return 1;
  }
  const int64_t end = options.start + static_cast<int64_t>(options.days) * 86400;
  if (!reuse) {
    fs::create_directories(tsdb);
    const auto start = std::chrono::steady_clock::now();
    std::string reason;
    if (GenerateReportYear(tsdb, db.get(), options, &reason) != 0) {
      fprintf(stderr, "year not generated: %s\n", reason.c_str());
      return 1;
    }
    // about two availability events per device a week: down and up again
    for (int d = 1; d <= options.devices; ++d) {
      for (int64_t t = options.start + 3600 * (d % 97); t + 900 < end; t += 7 * 86400) {
        for (int k = 0; k < 2; ++k) {
          TelemetryEvent e;
          e.kind = 4;
          e.ts_unix = t + k * 600;
          e.did = d;
          e.severity = k ? 6 : 2;
          e.msgid = k ? "device.up" : "device.down";
          events.Consume(e);
        }
      }
    }
    events.Control(kTelemetryControlFlush);
    // 20,000 alerts across the year
    db->Update("BEGIN", -1);
    for (int i = 0; i < 20000; ++i) {
      const int64_t raised = options.start + static_cast<int64_t>(i) * (end - options.start) / 20000;
      const std::string sql = "INSERT INTO nrvn_s_alert (did, dpid, severity, state, raised_at, acknowledged_at, "
                              "cleared_at) VALUES (" + std::to_string(1 + i % options.devices) + ", 0, '" +
                              (i % 3 == 0 ? "critical" : i % 3 == 1 ? "warning" : "error") + "', 'cleared', " +
                              std::to_string(raised) + ", " + std::to_string(raised + 60 + i % 900) + ", " +
                              std::to_string(raised + 1200 + i % 3600) + ")";
      db->Update(sql.c_str(), -1);
    }
    db->Update("COMMIT", -1);
    FILE* f = fopen(marker.c_str(), "w");
    if (f) fclose(f);
    printf("generated %d devices x %d days, a reading every %d s, events and 20000 alerts in %.1f s (%s)\n",
           options.devices, options.days, options.step_s, MsSince(start) / 1000, folder.c_str());
  } else {
    printf("reusing the year in %s\n", folder.c_str());
  }
  const int64_t now = end + 60;
  const int64_t from = options.start, to = end;
  {
    CTsdbStoreSet stores(tsdb);
    ForgetCachedWatchCoverage();
    auto start = std::chrono::steady_clock::now();
    std::string csv, json;
    const size_t jsonBytes = AvailabilityAnswerBytes(db.get(), &stores, &events, from, to, now, nullptr, &json);
    const double coldMs = MsSince(start);
    start = std::chrono::steady_clock::now();
    AvailabilityAnswerBytes(db.get(), &stores, &events, from, to, now + 1, &csv);
    const double cachedMs = MsSince(start);
    printf("availability JSON with extras over %d days: cold %.1f ms (goal <= 1200 ms: %s), cached %.1f ms (goal <= "
           "600 ms: %s) (%zu bytes)\n",
           options.days, coldMs, coldMs <= 1200 ? "met" : "not met", cachedMs, cachedMs <= 600 ? "met" : "not met",
           jsonBytes);
    printf("availability CSV: %zu bytes\n", csv.size());
    if (const char* answers = getenv("NV_REPORT_BENCH_ANSWERS"); answers && *answers) {
      fs::create_directories(answers);
      std::ofstream(std::string(answers) + "/availability.json", std::ios::binary) << json;
      std::ofstream(std::string(answers) + "/availability.csv", std::ios::binary) << csv;
    }
    start = std::chrono::steady_clock::now();
    std::vector<SensorRow> rows;
    SensorsReport(db.get(), &stores, 0, from, to, 500, &rows);
    const std::string sensors = SensorsJson(from, to, rows, "");
    printf("sensors report (limit 500), whole in one call: %.1f ms, %zu rows, %zu bytes\n", MsSince(start),
           rows.size(), sensors.size());
    // As the console answers it: requests of one slice each (the first
    // ones say it is being prepared) until one has the rows; the slowest
    // request is what holds a console worker.
    ForgetSensorsReportJobs();
    start = std::chrono::steady_clock::now();
    double slowest = 0;
    int requests = 0;
    std::vector<SensorRow> sliced;
    for (int done = 0; done == 0 && requests < 1000; ++requests) {
      const auto ask = std::chrono::steady_clock::now();
      done = SensorsReportInSlices(db.get(), &stores, 0, from, to, 500, kSensorsReportSliceMs, &sliced);
      slowest = std::max(slowest, MsSince(ask));
      if (done < 0) break;
    }
    printf("sensors report (limit 500) in slices: %d request(s), slowest %.1f ms goal <= 2000 ms, all %.1f ms, "
           "%zu rows (%s the whole report)\n",
           requests, slowest, MsSince(start), sliced.size(), sliced.size() == rows.size() ? "as" : "NOT as");
  }
  struct rusage usage;
  getrusage(RUSAGE_SELF, &usage);
  printf("peak memory: %.1f MB goal <= 200 MB\n", static_cast<double>(usage.ru_maxrss) / 1024.0);
  events.Close();
  if (!keep) {
    std::error_code ec;
    fs::remove_all(folder, ec);
  }
  return 0;
}
