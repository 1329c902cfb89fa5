// The flow heat maps on the flow figures' generated day: 1,000,000 flows
// (100,000 sources in a Zipf spread, 10 exporters, 50 ports) stored through
// FlowStore::AddRecord yesterday, and four weeks of hour rows of the ten
// exporters before it (busier in working hours) with the minute floor at
// the day's start, as the hourly history leaves them. BuildFlowHeatMap of
// each kind over the last day at its default step ("addr" on the busiest
// source), and the week profile over 28 days, each with its coverage, clock
// and device join, against the plain statement a user would run with the
// sqlite3 program on a copy of flows.db for the same figure at the same
// step (the week over nv_flow_hour_exporter by weekday and hour), in the
// same run: best of three wall times each, the ratio (ours over the
// statement's) and the cells. Goals: each answer within 1.5x of its
// statement and under 300 ms.
#include <sqlite3.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "bench/common/bench_scratch.h"
#include "bench/common/bench_usage.h"
#include "bench/flows/flow_day.h"
#include "flows/apps/flow_apps.h"
#include "flows/flow_store.h"
#include "pages/flows/flow_heat_map.h"
#include "storage/dbu/dbu.h"
#include "storage/schema.h"

namespace {

constexpr int64_t kDay = 86400;
constexpr int kWeeks = 4;

using flowbench::BestOfThree;
using flowbench::Shell;

// The hour rows of the 27 days before the day and the marks of the hourly
// history, written beside the store's own rows.
bool WriteHourRows(const std::string& file, int64_t day) {
  sqlite3* db = nullptr;
  if (sqlite3_open(file.c_str(), &db) != SQLITE_OK) return false;
  const int64_t since = (day + kDay - kWeeks * 7 * kDay + 3599) / 3600 * 3600;
  bool ok = sqlite3_exec(db, "BEGIN", nullptr, nullptr, nullptr) == SQLITE_OK;
  sqlite3_stmt* st = nullptr;
  ok = ok && sqlite3_prepare_v2(db, "INSERT INTO nv_flow_hour_exporter (bucket_ts, pbid, src, exporter_ip, bytes, "
                                    "packets, minutes, period_s) VALUES (?, 0, 0, ?, ?, ?, 60, 3600)",
                                -1, &st, nullptr) == SQLITE_OK;
  for (int64_t t = since; ok && t + 3600 <= day; t += 3600) {
    const int64_t h = t % kDay / 3600;
    for (int e = 0; ok && e < flowbench::kExporters; ++e) {
      const std::string exporter = "127.0.0." + std::to_string(11 + e);
      const int64_t bytes = (h >= 8 && h < 18 ? 50000000 : 5000000) + (t / 3600 % 7) * 1000 + e;
      sqlite3_bind_int64(st, 1, t);
      sqlite3_bind_text(st, 2, exporter.c_str(), -1, SQLITE_TRANSIENT);
      sqlite3_bind_int64(st, 3, bytes);
      sqlite3_bind_int64(st, 4, bytes / 1000);
      ok = sqlite3_step(st) == SQLITE_DONE;
      sqlite3_reset(st);
    }
  }
  sqlite3_finalize(st);
  const std::string marks = "INSERT OR REPLACE INTO nv_flow_meta (k, v) VALUES ('minute_floor', " +
                            std::to_string(day) + "), ('rollup_since', " + std::to_string(since) +
                            "), ('rollup_until', " + std::to_string(day) + ")";
  ok = ok && sqlite3_exec(db, marks.c_str(), nullptr, nullptr, nullptr) == SQLITE_OK &&
       sqlite3_exec(db, "COMMIT", nullptr, nullptr, nullptr) == SQLITE_OK &&
       sqlite3_exec(db, "PRAGMA wal_checkpoint(TRUNCATE)", nullptr, nullptr, nullptr) == SQLITE_OK;
  sqlite3_close(db);
  return ok;
}

// Twenty application rules over the generated ports: "app N" on TCP 5000+2N
// and a UDP range of its own.
std::shared_ptr<nv_flowapp_table_t> Rules() {
  std::vector<FlowAppRuleRow> rows;
  for (int i = 0; i < 20; ++i) {
    rows.push_back({i + 1, i, true, "app " + std::to_string(i),
                    "tcp/" + std::to_string(5000 + 2 * i) + ",udp/" + std::to_string(6000 + 100 * i) + "-" +
                        std::to_string(6050 + 100 * i)});
  }
  std::shared_ptr<nv_flowapp_table_t> table;
  FlowAppCompileRules(rows, &table, nullptr);
  return table;
}

// flows.db of the generated day ending at day + 86400, with the hour rows
// before it. 0 when written.
int WriteFlows(const std::string& file, int64_t day, bool quiet) {
  FlowStore store;
  if (store.Open(file) != 0) {
    printf("%s could not be opened\n", file.c_str());
    return 1;
  }
  store.SetTopTalkersPerMinute(50);
  store.EnableApplications(1);
  store.SetApplicationTable(Rules());
  const double flushing = flowbench::StoreDay(&store, flowbench::Day(day));
  store.Close();
  if (!quiet) printf("%d flows stored, minute flushes %.1f ms each on average\n", flowbench::kRecords, flushing * 1000 / 1440);
  if (!WriteHourRows(file, day)) {
    printf("the hour rows could not be written\n");
    return 1;
  }
  return 0;
}

struct Case {
  const char* name;
  int32_t kind;
  int64_t window;
  // The statement with %S for the step and %F for the window's start.
  const char* statement;
};

std::string Fill(std::string s, int64_t step, int64_t from) {
  for (size_t at; (at = s.find("%S")) != std::string::npos;) s.replace(at, 2, std::to_string(step));
  for (size_t at; (at = s.find("%F")) != std::string::npos;) s.replace(at, 2, std::to_string(from));
  return s;
}

}  // namespace

// What --help prints.
constexpr char kBenchUsage[] =
    "usage: bench_flow_heat [--write FILE]\n"
    "The flow heat maps and week profile over a generated day beside the plain sqlite3 statements.\n"
    "--write FILE only writes that day's flows.db to FILE. NV_BENCH_KEEP=1 keeps its folder.\n";

int main(int argc, char** argv) {
  if (BenchHelpAsked(argc, argv, kBenchUsage)) return 0;
  setenv("TZ", "UTC", 1);
  tzset();
  // --write FILE: only the flows.db of the day ending at this minute (the
  // page-load benchmark's console reads it).
  if (argc == 3 && std::string(argv[1]) == "--write") {
    return WriteFlows(argv[2], static_cast<int64_t>(time(nullptr)) / 60 * 60 - kDay, true);
  }
  const std::string dir = BenchScratchFolder("flowheat");
  const int64_t day = static_cast<int64_t>(time(nullptr)) / kDay * kDay - kDay;
  const int64_t now = day + kDay;
  const std::string file = dir + "/flows.db";
  const std::string copy = dir + "/flows-copy.db";
  if (WriteFlows(file, day, false) != 0) return 1;
  std::filesystem::copy_file(file, copy);
  printf("flows.db %s bytes; minute rows: %s dscp, %s iface, %s talker, %s app; %s hour exporter rows\n",
         Shell("stat -c %s '" + file + "' | tr -d '\\n'").c_str(),
         Shell("sqlite3 '" + copy + "' 'SELECT COUNT(*) FROM nv_flow_dscp' | tr -d '\\n'").c_str(),
         Shell("sqlite3 '" + copy + "' 'SELECT COUNT(*) FROM nv_flow_iface' | tr -d '\\n'").c_str(),
         Shell("sqlite3 '" + copy + "' 'SELECT COUNT(*) FROM nv_flow_talker' | tr -d '\\n'").c_str(),
         Shell("sqlite3 '" + copy + "' 'SELECT COUNT(*) FROM nv_flow_app' | tr -d '\\n'").c_str(),
         Shell("sqlite3 '" + copy + "' 'SELECT COUNT(*) FROM nv_flow_hour_exporter' | tr -d '\\n'").c_str());

  CDBU db(CDBU::kSqlite);
  if (db.ConnectToDBServer((dir + "/console.db").c_str()) != 0 || CreateAllTablesIfNeeded(&db) != 0) {
    printf("the console database could not be made\n");
    return 1;
  }
  FlowStore store;
  if (store.Open(file) != 0) return 1;

  const std::string busiest = flowbench::Dotted(10u << 24);
  const std::string addrStatement = "SELECT (bucket_ts/%S)*%S, exporter_ip, SUM(bytes) FROM nv_flow_talker WHERE "
                                    "bucket_ts >= %F AND addr = '" + busiest + "' GROUP BY 1, 2";
  const Case cases[] = {
      {"iface", kFlowHeatIface, kDay,
       "SELECT (bucket_ts/%S)*%S, exporter_ip, if_index, SUM(in_bytes), SUM(out_bytes) FROM nv_flow_iface "
       "WHERE bucket_ts >= %F GROUP BY 1, 2, 3"},
      {"exporter", kFlowHeatExporter, kDay,
       "SELECT (bucket_ts/%S)*%S, exporter_ip, SUM(bytes) FROM nv_flow_dscp WHERE bucket_ts >= %F GROUP BY 1, 2"},
      {"dscp", kFlowHeatDscp, kDay,
       "SELECT (bucket_ts/%S)*%S, dscp, SUM(bytes) FROM nv_flow_dscp WHERE bucket_ts >= %F GROUP BY 1, 2"},
      {"addr", kFlowHeatAddr, kDay, addrStatement.c_str()},
      {"app", kFlowHeatApp, kDay,
       "SELECT (bucket_ts/%S)*%S, app, proto, port, cls, SUM(bytes) FROM nv_flow_app WHERE bucket_ts >= %F "
       "GROUP BY 1, 2, 3, 4, 5"},
      {"week (28 days)", kFlowHeatWeek, kWeeks * 7 * kDay,
       "SELECT strftime('%w', bucket_ts, 'unixepoch'), strftime('%H', bucket_ts, 'unixepoch'), SUM(bytes), "
       "COUNT(*) FROM nv_flow_hour_exporter WHERE bucket_ts >= %F GROUP BY 1, 2"},
      {"week, minutes too", kFlowHeatWeek, kWeeks * 7 * kDay,
       "SELECT strftime('%w', t, 'unixepoch'), strftime('%H', t, 'unixepoch'), SUM(b), COUNT(*) FROM "
       "(SELECT bucket_ts AS t, SUM(bytes) AS b FROM nv_flow_hour_exporter WHERE bucket_ts >= %F GROUP BY 1 "
       "UNION ALL SELECT (bucket_ts/3600)*3600, SUM(bytes) FROM nv_flow_dscp GROUP BY 1) GROUP BY 1, 2"},
  };
  printf("%-18s %6s %12s %12s %8s %7s %7s  %s\n", "kind", "step", "norvane", "sqlite3", "ratio", "cells", "rows",
         "goal (1.5x, 300 ms)");
  int missed = 0;
  for (const Case& c : cases) {
    const int64_t since = now - c.window;
    FlowHeatResult result;
    int rc = 0;
    const double ours = BestOfThree([&] {
      FlowHeatResult r;
      rc = BuildFlowHeatMap(&db, &store, c.kind, now, since, 0, 0, "", c.kind == kFlowHeatAddr ? busiest : "", 0,
                            &r);
      FlowHeatResultMove(&result, &r);
    });
    if (rc != 0 || !result.ok) {
      printf("%-18s failed: %s\n", c.name, result.error.c_str());
      ++missed;
      continue;
    }
    const int64_t step = result.query_step > 0 ? result.query_step : result.step;
    const std::string statement = Fill(c.statement, step, since);
    std::string rows;
    const double cli = BestOfThree([&] {
      rows = Shell("sqlite3 '" + copy + "' \"" + statement + "\" | wc -l | tr -d '\\n'");
    });
    const size_t cells = c.kind == kFlowHeatWeek ? result.week.size() : result.cells.size();
    const double ratio = cli > 0 ? ours / cli : 0;
    const bool met = ratio <= 1.5 && ours < 0.3;
    if (!met) ++missed;
    printf("%-18s %6lld %9.1f ms %9.1f ms %7.2fx %7zu %7s  %s\n", c.name, static_cast<long long>(result.step),
           ours * 1000, cli * 1000, ratio, cells, rows.c_str(), met ? "met" : "not met");
    fflush(stdout);
  }
  printf("statements run as: sqlite3 COPY \"SELECT ...\" (the process's start included); %d of 7 not met\n", missed);
  store.Close();
  if (getenv("NV_BENCH_KEEP")) {
    BenchScratchKeep(dir);
    printf("kept %s\n", dir.c_str());
  } else {
    BenchScratchRemove(dir);
  }
  return 0;
}
