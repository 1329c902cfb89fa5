// Generating the year: device stores written by a few threads, one block
// per day, and the run-history rows in one transaction.
#include "bench/reports/report_year.h"

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <cmath>
#include <exception>
#include <map>
#include <mutex>
#include <thread>
#include <vector>

#include "storage/dbu/dbu.h"
#include "storage/dbu/dbu_transaction.h"
#include "storage/schema.h"
#include "storage/tsdb/tsdb_device_store.h"
#include "storage/tsdb/tsdb_store_set.h"

namespace {

void WriteDeviceYear(uint32_t did, const std::string& folder, const ReportYearOptions& o) {
  CTsdbDeviceStore store(did, folder, CTsdbStoreSet::kSegmentSpan);
  std::map<std::string, double> row = {{"icmp_rtt", 0.0}};
  // devices join over the first weeks, so that first-data times differ
  const int64_t joined = o.start + static_cast<int64_t>(did % 30) * 86400;
  const int64_t end = o.start + static_cast<int64_t>(o.days) * 86400;
  for (int64_t day = joined - (joined - o.start) % 86400; day < end; day += 86400) {
    for (int64_t t = std::max(day, joined); t < day + 86400 && t < end; t += o.step_s) {
      row["icmp_rtt"] = 2.0 + std::fmod(static_cast<double>(t / o.step_s + did), 17.0) * 0.25;
      store.Write(t, row);
    }
    store.FlushWithLock();
  }
}

}  // namespace

int GenerateReportHistory(CDBU* db, const ReportYearOptions& o, std::string* reason) {
  if (CreateAllTablesIfNeeded(db) != 0) {
    *reason = std::string("tables not created: ") + db->LastErrorText();
    return -1;
  }
  std::vector<std::string> statements;
  const int64_t end = o.start + static_cast<int64_t>(o.days) * 86400;
  const int64_t run = static_cast<int64_t>(o.restart_every_days) * 86400;
  int restarts = 0;
  for (int64_t t = o.start; t < end; t += run, ++restarts) {
    // each run stops 10 minutes before the next start; one in a few ends
    // with an hour of network-blind cycles
    const int64_t stop = std::min(t + run - 600, end);
    const bool blind = o.blind_every_restarts > 0 && restarts % o.blind_every_restarts == o.blind_every_restarts - 1;
    const int64_t judged = blind ? stop - 3600 : stop;
    statements.push_back("INSERT INTO nrvn_s_watch_span (started_at, last_seen_at, tick_s, kind, cycles) VALUES (" +
                         std::to_string(t) + ", " + std::to_string(judged - 30) + ", 30, 0, 1)");
    if (blind)
      statements.push_back("INSERT INTO nrvn_s_watch_span (started_at, last_seen_at, tick_s, kind, cycles) VALUES (" +
                           std::to_string(judged) + ", " + std::to_string(stop - 30) + ", 30, 1, 1)");
  }
  for (int d = 1; d <= o.devices; ++d) {
    char name[32];
    snprintf(name, sizeof name, "device-%04d", d);
    statements.push_back(
        "INSERT INTO nrvn_s_device (did, guid, display_name, primary_address, status, is_monitored, is_custom) VALUES (" +
        std::to_string(d) + ", 'bench-" + std::to_string(d) + "', '" + name + "', '10." + std::to_string(d / 65536 % 256) +
        "." + std::to_string(d / 256 % 256) + "." + std::to_string(d % 256) + "', 'up', 1, 0)");
  }
  CDBUTransaction transaction(db);
  if (transaction.Begin() < 0) {
    *reason = transaction.FailureText();
    return -1;
  }
  for (const std::string& sql : statements) {
    if (transaction.Update(sql, "generated row") < 0) {
      *reason = transaction.FailureText();
      return -1;
    }
  }
  if (transaction.Commit() < 0) {
    *reason = transaction.FailureText();
    return -1;
  }
  return 0;
}

int GenerateReportYear(const std::string& folder, CDBU* db, const ReportYearOptions& o, std::string* reason) {
  if (GenerateReportHistory(db, o, reason) != 0) return -1;
  std::atomic<int> next{1};
  std::mutex failureLock;
  std::string failure;
  std::vector<std::thread> workers;
  for (int w = 0; w < std::max(o.threads, 1); ++w) {
    workers.emplace_back([&] {
      for (int did = next++; did <= o.devices; did = next++) {
        try {
          WriteDeviceYear(static_cast<uint32_t>(did), folder, o);
        } catch (const std::exception& e) {
          std::lock_guard<std::mutex> hold(failureLock);
          if (failure.empty()) failure = "device " + std::to_string(did) + ": " + e.what();
          next = o.devices + 1;
        }
      }
    });
  }
  for (std::thread& t : workers) t.join();
  if (!failure.empty()) {
    *reason = failure;
    return -1;
  }
  return 0;
}
