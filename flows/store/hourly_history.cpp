// The hourly history: each completed hour is rolled, in one transaction,
// from the minute tables and the remote probes' summaries into the five hour
// tables, and the hour rows older than the kept days are pruned in batches.
// The marks rollup_since and rollup_until bound the rolled hours.
#include <sqlite3.h>

#include <chrono>
#include <cstdio>
#include <thread>

#include "flows/flow_store.h"
#include "service/log/log.h"

const char* const FlowStore::kHourTables[5] = {"nv_flow_hour_iface", "nv_flow_hour_exporter", "nv_flow_hour_dscp",
                                               "nv_flow_hour_talker", "nv_flow_hour_app"};

namespace {

bool Stopped(const std::atomic<bool>* stop) { return stop && stop->load(); }

std::string Num(int64_t v) { return std::to_string(v); }

// The database's message, or the fallback when it has none.
std::string ErrorOf(sqlite3* db, const char* fallback) {
  const char* m = db ? sqlite3_errmsg(db) : nullptr;
  if (m && *m && std::string(m) != "not an error") return m;
  return fallback;
}

}  // namespace

void FlowStore::BuildHourStatements(int topN, std::vector<std::string>* out, int64_t hourStart,
                                    int64_t summaryLimit) {
  const std::string h = Num(hourStart);
  const std::string w1 = " WHERE bucket_ts >= " + h + " AND bucket_ts < " + Num(hourStart + 3600);
  const std::string w2 = " AND period_start >= " + h + " AND period_start < " + Num(hourStart + 3600) +
                         " AND period_start + period_s <= " + Num(summaryLimit);
  const std::string m = "MIN(60, COUNT(DISTINCT period_start) * MAX(period_s) / 60)";
  const std::string n = Num(topN < 1 ? 1 : topN);
  for (const char* table : kHourTables) out->push_back(std::string("DELETE FROM ") + table + " WHERE bucket_ts = " + h);
  const std::string ifaceHead =
      "INSERT INTO nv_flow_hour_iface (bucket_ts, pbid, src, exporter_ip, if_index, in_bytes, out_bytes, minutes, "
      "period_s) SELECT " + h;
  const std::string exporterHead =
      "INSERT INTO nv_flow_hour_exporter (bucket_ts, pbid, src, exporter_ip, bytes, packets, minutes, period_s) "
      "SELECT " + h;
  const std::string dscpHead =
      "INSERT INTO nv_flow_hour_dscp (bucket_ts, pbid, src, exporter_ip, dscp, bytes, packets, minutes, period_s) "
      "SELECT " + h;
  const std::string talkerHead =
      "INSERT INTO nv_flow_hour_talker (bucket_ts, pbid, src, exporter_ip, addr, bytes, packets, minutes, period_s) "
      "SELECT " + h;
  out->push_back(ifaceHead +
                 ", pbid, 0, exporter_ip, if_index, SUM(in_bytes), SUM(out_bytes), COUNT(DISTINCT bucket_ts), 60 "
                 "FROM nv_flow_iface" + w1 + " GROUP BY pbid, exporter_ip, if_index");
  out->push_back(exporterHead +
                 ", pbid, 0, exporter_ip, SUM(bytes), SUM(packets), COUNT(DISTINCT bucket_ts), 60 FROM nv_flow_dscp" +
                 w1 + " GROUP BY pbid, exporter_ip");
  out->push_back(dscpHead +
                 ", pbid, 0, exporter_ip, dscp, SUM(bytes), SUM(packets), COUNT(DISTINCT bucket_ts), 60 FROM "
                 "nv_flow_dscp" + w1 + " GROUP BY pbid, exporter_ip, dscp");
  out->push_back(talkerHead +
                 ", pbid, 0, exporter_ip, addr, b, p, m, 60 FROM (SELECT pbid, exporter_ip, addr, SUM(bytes) AS b, "
                 "SUM(packets) AS p, COUNT(DISTINCT bucket_ts) AS m, ROW_NUMBER() OVER (PARTITION BY pbid ORDER BY "
                 "SUM(bytes) DESC, exporter_ip, addr) AS rn FROM nv_flow_talker" + w1 +
                 " GROUP BY pbid, exporter_ip, addr) WHERE rn <= " + n);
  out->push_back("INSERT INTO nv_flow_hour_app (bucket_ts, pbid, src, exporter_ip, proto, port, app, cls, bytes, "
                 "packets, minutes, period_s) SELECT " + h +
                 ", pbid, 0, exporter_ip, proto, port, app, cls, SUM(bytes), SUM(packets), COUNT(DISTINCT "
                 "bucket_ts), 60 FROM nv_flow_app" + w1 + " GROUP BY pbid, exporter_ip, proto, port, app, cls");
  out->push_back(ifaceHead + ", pbid, 1, exporter_ip, if_index, SUM(bytes), SUM(out_bytes), " + m +
                 ", MAX(period_s) FROM nv_flow_summary WHERE kind = 3" + w2 + " GROUP BY pbid, exporter_ip, if_index");
  out->push_back(exporterHead + ", pbid, 1, exporter_ip, SUM(bytes), 0, " + m +
                 ", MAX(period_s) FROM nv_flow_summary WHERE kind = 3" + w2 + " GROUP BY pbid, exporter_ip");
  out->push_back(dscpHead + ", pbid, 1, exporter_ip, dscp, SUM(bytes), SUM(packets), " + m +
                 ", MAX(period_s) FROM nv_flow_summary WHERE kind = 4" + w2 + " GROUP BY pbid, exporter_ip, dscp");
  out->push_back(talkerHead + ", pbid, 1, exporter_ip, a, b, p, m, ps FROM (SELECT pbid, exporter_ip, a, "
                 "SUM(bytes) AS b, SUM(packets) AS p, " + m +
                 " AS m, MAX(period_s) AS ps, ROW_NUMBER() OVER (PARTITION BY pbid ORDER BY SUM(bytes) DESC, "
                 "exporter_ip, a) AS rn FROM nv_flow_summary WHERE kind = 1" + w2 +
                 " GROUP BY pbid, exporter_ip, a) WHERE rn <= " + n);
  out->push_back("INSERT OR REPLACE INTO nv_flow_meta (k, v) VALUES ('rollup_until', " + Num(hourStart + 3600) + ")");
}

int FlowStore::RollupRange(int64_t from, int64_t to, int64_t summaryLimit, const std::atomic<bool>* stop,
                           int maxHours, std::string* error) {
  if (error) error->clear();
  const int n = topN_.load();
  int64_t h = FloorToHour(from);
  if (h + 3600 > to) return 0;
  int rolled = 0;
  // the WAL is copied between the hours on a connection of the pass's own,
  // not by a commit under the writer lock
  RetentionPass pass(this);
  while (rolled < maxHours && !Stopped(stop)) {
    if (h >= rollupUntil_.load()) {
      std::vector<std::string> statements;
      BuildHourStatements(n, &statements, h, summaryLimit);
      const bool first = rollupSince_.load() <= 0;
      if (first) statements.push_back("INSERT OR REPLACE INTO nv_flow_meta (k, v) VALUES ('rollup_since', " + Num(h) +
                                      ")");
      std::string failure;
      {
        TimedWriterLock lock(this);
        if (!db_) return rolled;
        if (sqlite3_exec(db_, "BEGIN", nullptr, nullptr, nullptr) != SQLITE_OK) {
          failure = ErrorOf(db_, "BEGIN failed");
          sqlite3_exec(db_, "ROLLBACK", nullptr, nullptr, nullptr);
        } else {
          for (const std::string& sql : statements) {
            if (sqlite3_exec(db_, sql.c_str(), nullptr, nullptr, nullptr) != SQLITE_OK) {
              failure = ErrorOf(db_, "a statement failed");
              break;
            }
          }
          if (failure.empty() && sqlite3_exec(db_, "COMMIT", nullptr, nullptr, nullptr) != SQLITE_OK) {
            failure = ErrorOf(db_, "COMMIT failed");
          }
          if (!failure.empty()) sqlite3_exec(db_, "ROLLBACK", nullptr, nullptr, nullptr);
        }
        if (failure.empty()) {
          rollupUntil_.store(h + 3600);
          if (first) rollupSince_.store(h);
        }
      }
      if (!failure.empty()) {
        if (error) *error = failure;
        return -1;
      }
      rolled += 1;
      pass.Checkpoint();
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    h += 3600;
    if (h + 3600 > to) return rolled;
  }
  return rolled;
}

int FlowStore::PruneHourTable(int index, int64_t cutoff) {
  if (index < 0 || index >= 5) return 0;
  RetentionPass pass(this);
  return DeleteInBatches(kHourTables[index], "bucket_ts", cutoff, &pass);
}

int FlowStore::RollupHours(int64_t now, const std::atomic<bool>* stop) {
  if (hourlyDays_.load() <= 0 || Stopped(stop) || !IsOpen()) return 0;
  const int retention = retentionDays_.load();
  int64_t margin = static_cast<int64_t>(retention - 1) * 86400;
  if (margin < 3900) margin = 3900;
  const int64_t to = FloorToHour(now - margin);

  int64_t start = 0;
  const int64_t until = rollupUntil_.load();
  const int64_t floor = minuteFloor_.load();
  if (until > 0 && floor > until) {
    LogPrintf("[flows] hourly history: %lld hour(s) before %s could not be rolled (the minute rows were already "
              "removed)\n",
              static_cast<long long>((floor - until) / 3600), UtcMinuteText(floor).c_str());
    {
      TimedWriterLock lock(this);
      if (SetMeta("rollup_until", floor) && SetMeta("rollup_since", floor)) {
        rollupUntil_.store(floor);
        rollupSince_.store(floor);
      }
    }
    start = floor;
  } else if (until > 0) {
    start = until;
  } else {
    start = CeilToHour(now - static_cast<int64_t>(retention) * 86400);
    if (floor > start) start = floor;
  }

  std::string error;
  const int rolled = RollupRange(start, to, now, stop, 720, &error);
  rollupRanAt_.store(now);
  if (rolled < 0) {
    int64_t zero = 0;
    rollupFailingSince_.compare_exchange_strong(zero, now);
    if (error != lastRollupError_) {
      lastRollupError_ = error;
      LogPrintf("[flows] hourly history: could not be written: %s\n", error.c_str());
    }
  } else {
    rollupFailingSince_.store(0);
    if (rolled > 0) lastRollupError_.clear();
    if (rolled > 24) LogPrintf("[flows] hourly history: rolled %d hour(s) from %s\n", rolled, UtcMinuteText(start).c_str());
  }

  const int hourly = hourlyDays_.load();
  const int keep = retention > hourly ? retention : hourly;
  const int64_t cutoff = FloorToHour(now - static_cast<int64_t>(keep) * 86400);
  int pruned = 0;
  for (int index = 0; index < 5; ++index) {
    if (Stopped(stop)) break;
    pruned += PruneHourTable(index, cutoff);
  }
  {
    TimedWriterLock lock(this);
    if (db_) {
      const int64_t since = rollupSince_.load();
      if (since > 0 && since < cutoff && SetMeta("rollup_since", cutoff)) rollupSince_.store(cutoff);
      const int64_t minuteFloor = minuteFloor_.load();
      if (minuteFloor > minuteFloorWritten_ && SetMeta("minute_floor", minuteFloor)) minuteFloorWritten_ = minuteFloor;
    }
  }
  if (pruned > 0) LogPrintf("[flows] hourly history: %d row(s) older than %d day(s) pruned\n", pruned, keep);
  return rolled < 0 ? -1 : rolled;
}

int64_t FlowStore::HourlyHistoryStart() {
  const int64_t until = rollupUntil_.load();
  const int64_t since = rollupSince_.load();
  if (until <= 0 || since <= 0 || since >= until) return 0;
  int64_t start = since;
  const int64_t floor = minuteFloor_.load();
  if (floor > 0 && floor < start) start = floor;
  const int64_t ceiling = ceilingFloor_.load();
  return start > ceiling ? start : ceiling;
}
