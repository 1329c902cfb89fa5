// The coverage snapshot over a generated year (report_year.h): the cold
// GetWatchCoverage build (the process's first walk of the folder), whose
// first-data walk opens every day segment's index file; that walk and the
// run-history read timed apart afterwards; the cached
// call; ObservedSeconds of 10,000 devices from one snapshot; and the peak
// memory. Goals: cold build <= 0.5 s; cached call plus 10,000 devices
// <= 20 ms. Not a Google Benchmark: one long run.
//   bench_report_coverage [DEVICES DAYS STEP_S]   (default 1000 365 300)
// The year is generated in NV_REPORT_BENCH_DIR when set (and kept there to
// be reused by the next run), else in a fresh folder under the system
// temporary folder that is removed at the end.
#include <sys/resource.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "bench/common/bench_scratch.h"
#include "bench/common/bench_usage.h"
#include "bench/reports/report_year.h"
#include "history/coverage/watch_coverage_cache.h"
#include "storage/dbu/dbu.h"
#include "storage/tsdb/tsdb_store_set.h"
#include "telemetry/event_store.h"

namespace fs = std::filesystem;

namespace {

double MsSince(std::chrono::steady_clock::time_point start) {
  return std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count();
}

double Median(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  return v.empty() ? 0 : v[v.size() / 2];
}

}  // namespace

// What --help prints.
constexpr char kBenchUsage[] =
    "usage: bench_report_coverage [DEVICES DAYS STEP_S]\n"
    "The coverage snapshot over a generated year (default 1000 devices, 365 days, a reading every 300 s).\n"
    "NV_REPORT_BENCH_DIR names a folder where the year is made once and kept.\n";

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
    folder = BenchScratchFolder("report");
  }
  const std::string tsdb = folder + "/tsdb";
  const std::string dbPath = folder + "/year.db";
  const std::string marker = folder + "/generated";
  std::unique_ptr<CDBU> db(new CDBU(CDBU::kSqlite));
  const bool reuse = fs::exists(marker);
  if (db->ConnectToDBServer(dbPath.c_str()) != 0) {
    fprintf(stderr, "database %s not opened: %s\n", dbPath.c_str(), db->LastErrorText());
    return 1;
  }
  if (!reuse) {
    fs::create_directories(tsdb);
    const auto start = std::chrono::steady_clock::now();
    std::string reason;
    if (GenerateReportYear(tsdb, db.get(), options, &reason) != 0) {
      fprintf(stderr, "year not generated: %s\n", reason.c_str());
      return 1;
    }
    FILE* f = fopen(marker.c_str(), "w");
    if (f) fclose(f);
    printf("generated %d devices x %d days, a reading every %d s, in %.1f s (%s)\n", options.devices, options.days,
           options.step_s, MsSince(start) / 1000, folder.c_str());
  } else {
    printf("reusing the year in %s\n", folder.c_str());
  }
  const int64_t now = options.start + static_cast<int64_t>(options.days) * 86400 + 60;
  {
    // The cold build comes first, on a store set that has walked nothing:
    // a walk before it would leave the index files it opens read (and the
    // store set's own state warm) and time a warm build as cold.
    CTsdbStoreSet stores(tsdb);
    CEventStore events;
    ForgetCachedWatchCoverage();
    WatchCoverage cold;
    auto start = std::chrono::steady_clock::now();
    GetWatchCoverage(db.get(), &stores, &events, now, &cold);
    const double coldMs = MsSince(start);
    printf("cold GetWatchCoverage (the first walk of the folder): %.1f ms, %zu spans goal <= 500 ms\n", coldMs,
           cold.spans.size());

    // Its two parts again, on a second store set: the first-data walk and
    // the run-history read, now with the files read once.
    {
      CTsdbStoreSet again(tsdb);
      start = std::chrono::steady_clock::now();
      std::map<uint32_t, TsdbTimeRange> ranges;
      again.DeviceTimeRanges(&ranges);
      const double walkMs = MsSince(start);
      start = std::chrono::steady_clock::now();
      WatchCoverage history;
      history.Load(db.get(), 0);
      const double loadMs = MsSince(start);
      printf("its parts, second time: first-data walk %.1f ms over %zu devices, run history %.1f ms\n", walkMs,
             ranges.size(), loadMs);
    }

    std::vector<double> cachedMs, devicesMs;
    int64_t total = 0;
    for (int round = 0; round < 15; ++round) {
      start = std::chrono::steady_clock::now();
      WatchCoverage c;
      GetWatchCoverage(db.get(), &stores, &events, now + 1, &c);
      cachedMs.push_back(MsSince(start));
      start = std::chrono::steady_clock::now();
      for (int i = 0; i < 10000; ++i) {
        const int64_t did = 1 + i % options.devices;
        // the last 30 days, and the whole year, in turn
        const int64_t from = i % 2 ? now - 30 * 86400 : options.start;
        total += c.ObservedSeconds(FirstDataTime(c, did), from, now, now, 0);
      }
      devicesMs.push_back(MsSince(start));
    }
    printf("cached GetWatchCoverage: %.3f ms; ObservedSeconds of 10,000 devices: %.3f ms; together %.3f ms"
           " goal <= 20 ms (median of 15; checksum %lld)\n",
           Median(cachedMs), Median(devicesMs), Median(cachedMs) + Median(devicesMs), static_cast<long long>(total));
  }
  struct rusage usage;
  getrusage(RUSAGE_SELF, &usage);
  printf("peak memory: %.1f MB\n", static_cast<double>(usage.ru_maxrss) / 1024.0);
  db.reset();
  if (!keep) {
    std::error_code ec;
    fs::remove_all(folder, ec);
  }
  return 0;
}
