// The hourly history and the retention job on real flows.db files, read back
// with the sqlite3 program: the statements of one hour against a fixed list
// and against an independent Python oracle, the rollup window and marks with
// an injected now, a failing hour, the size ceiling on generated stores, the
// exporter and pause prune, the compaction, and listeners adding records
// while the job runs.
#include <gtest/gtest.h>
#include <sqlite3.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <filesystem>
#include <sstream>
#include <thread>

#include "flows/flow_retention.h"
#include "flows/flow_store.h"
#include "flows/attribution/flow_attribution.h"
#include "service/process/history_pause.h"
#include "tests/flows/store/flow_store_generator.h"
#include "tests/telemetry/telemetry_test_support.h"

namespace {

using teltest::LogCapture;
using teltest::Occurrences;
using teltest::Sqlite3;
using teltest::TempFolder;

constexpr int64_t kDay = 86400;
constexpr int64_t kDay0 = 20000 * kDay;  // 2024-10-04 00:00 UTC

std::string N(int64_t v) { return std::to_string(v); }

std::vector<std::string> SortedLines(const std::string& text) {
  std::vector<std::string> lines;
  std::istringstream in(text);
  for (std::string line; std::getline(in, line);) {
    if (!line.empty()) lines.push_back(line);
  }
  std::sort(lines.begin(), lines.end());
  return lines;
}

std::string RunCommand(const std::string& cmd) {
  std::string text;
  if (FILE* p = popen(cmd.c_str(), "r")) {
    char buf[4096];
    size_t n;
    while ((n = fread(buf, 1, sizeof buf, p)) > 0) text.append(buf, n);
    pclose(p);
  }
  return text;
}

class FlowHistoryTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ClearFlowAttribution();
    SetHistoryWritesPaused(false);
  }
  void TearDown() override {
    store.Close();
    ClearFlowAttribution();
  }
  std::string Q(const std::string& sql) { return Sqlite3(file, sql); }
  // The hour rows of hour h, one "table|columns" line each, sorted.
  std::vector<std::string> HourRows(int64_t h) {
    const std::string w = " WHERE bucket_ts = " + N(h) + ";";
    return SortedLines(Q(
        "SELECT 'iface', bucket_ts, pbid, src, exporter_ip, if_index, in_bytes, out_bytes, minutes, period_s "
        "FROM nv_flow_hour_iface" + w +
        "SELECT 'exporter', bucket_ts, pbid, src, exporter_ip, bytes, packets, minutes, period_s "
        "FROM nv_flow_hour_exporter" + w +
        "SELECT 'dscp', bucket_ts, pbid, src, exporter_ip, dscp, bytes, packets, minutes, period_s "
        "FROM nv_flow_hour_dscp" + w +
        "SELECT 'talker', bucket_ts, pbid, src, exporter_ip, addr, bytes, packets, minutes, period_s "
        "FROM nv_flow_hour_talker" + w +
        "SELECT 'app', bucket_ts, pbid, src, exporter_ip, proto, port, app, cls, bytes, packets, minutes, period_s "
        "FROM nv_flow_hour_app" + w));
  }
  // The retention and rollup marks (not where the file's item marks begin).
  std::string Meta() { return Q("SELECT k || '=' || v FROM nv_flow_meta WHERE k <> 'items_from' ORDER BY k;"); }
  int64_t UsedBytes() {
    const std::string p = Q("PRAGMA page_count;");
    const std::string f = Q("PRAGMA freelist_count;");
    return (std::stoll(p) - std::stoll(f)) * 4096;
  }

  TempFolder dir{"flowhistory"};
  std::string file = dir.File("flows.db");
  FlowStore store;
};

TEST_F(FlowHistoryTest, HourStatementsMatchTheirFixedList) {
  std::vector<std::string> got;
  FlowStore::BuildHourStatements(0, &got, 360000, 370000);  // n is at least 1
  ASSERT_EQ(15u, got.size());
  got.clear();
  FlowStore::BuildHourStatements(50, &got, 360000, 370000);
  const std::string w1 = " WHERE bucket_ts >= 360000 AND bucket_ts < 363600";
  const std::string w2 = " AND period_start >= 360000 AND period_start < 363600 AND period_start + period_s <= 370000";
  const std::string m = "MIN(60, COUNT(DISTINCT period_start) * MAX(period_s) / 60)";
  const std::vector<std::string> want = {
      "DELETE FROM nv_flow_hour_iface WHERE bucket_ts = 360000",
      "DELETE FROM nv_flow_hour_exporter WHERE bucket_ts = 360000",
      "DELETE FROM nv_flow_hour_dscp WHERE bucket_ts = 360000",
      "DELETE FROM nv_flow_hour_talker WHERE bucket_ts = 360000",
      "DELETE FROM nv_flow_hour_app WHERE bucket_ts = 360000",
      "INSERT INTO nv_flow_hour_iface (bucket_ts, pbid, src, exporter_ip, if_index, in_bytes, out_bytes, minutes, "
      "period_s) SELECT 360000, pbid, 0, exporter_ip, if_index, SUM(in_bytes), SUM(out_bytes), COUNT(DISTINCT "
      "bucket_ts), 60 FROM nv_flow_iface" + w1 + " GROUP BY pbid, exporter_ip, if_index",
      "INSERT INTO nv_flow_hour_exporter (bucket_ts, pbid, src, exporter_ip, bytes, packets, minutes, period_s) "
      "SELECT 360000, pbid, 0, exporter_ip, SUM(bytes), SUM(packets), COUNT(DISTINCT bucket_ts), 60 FROM "
      "nv_flow_dscp" + w1 + " GROUP BY pbid, exporter_ip",
      "INSERT INTO nv_flow_hour_dscp (bucket_ts, pbid, src, exporter_ip, dscp, bytes, packets, minutes, period_s) "
      "SELECT 360000, pbid, 0, exporter_ip, dscp, SUM(bytes), SUM(packets), COUNT(DISTINCT bucket_ts), 60 FROM "
      "nv_flow_dscp" + w1 + " GROUP BY pbid, exporter_ip, dscp",
      "INSERT INTO nv_flow_hour_talker (bucket_ts, pbid, src, exporter_ip, addr, bytes, packets, minutes, period_s) "
      "SELECT 360000, pbid, 0, exporter_ip, addr, b, p, m, 60 FROM (SELECT pbid, exporter_ip, addr, SUM(bytes) AS "
      "b, SUM(packets) AS p, COUNT(DISTINCT bucket_ts) AS m, ROW_NUMBER() OVER (PARTITION BY pbid ORDER BY "
      "SUM(bytes) DESC, exporter_ip, addr) AS rn FROM nv_flow_talker" + w1 +
          " GROUP BY pbid, exporter_ip, addr) WHERE rn <= 50",
      "INSERT INTO nv_flow_hour_app (bucket_ts, pbid, src, exporter_ip, proto, port, app, cls, bytes, packets, "
      "minutes, period_s) SELECT 360000, pbid, 0, exporter_ip, proto, port, app, cls, SUM(bytes), SUM(packets), "
      "COUNT(DISTINCT bucket_ts), 60 FROM nv_flow_app" + w1 + " GROUP BY pbid, exporter_ip, proto, port, app, cls",
      "INSERT INTO nv_flow_hour_iface (bucket_ts, pbid, src, exporter_ip, if_index, in_bytes, out_bytes, minutes, "
      "period_s) SELECT 360000, pbid, 1, exporter_ip, if_index, SUM(bytes), SUM(out_bytes), " + m +
          ", MAX(period_s) FROM nv_flow_summary WHERE kind = 3" + w2 + " GROUP BY pbid, exporter_ip, if_index",
      "INSERT INTO nv_flow_hour_exporter (bucket_ts, pbid, src, exporter_ip, bytes, packets, minutes, period_s) "
      "SELECT 360000, pbid, 1, exporter_ip, SUM(bytes), 0, " + m +
          ", MAX(period_s) FROM nv_flow_summary WHERE kind = 3" + w2 + " GROUP BY pbid, exporter_ip",
      "INSERT INTO nv_flow_hour_dscp (bucket_ts, pbid, src, exporter_ip, dscp, bytes, packets, minutes, period_s) "
      "SELECT 360000, pbid, 1, exporter_ip, dscp, SUM(bytes), SUM(packets), " + m +
          ", MAX(period_s) FROM nv_flow_summary WHERE kind = 4" + w2 + " GROUP BY pbid, exporter_ip, dscp",
      "INSERT INTO nv_flow_hour_talker (bucket_ts, pbid, src, exporter_ip, addr, bytes, packets, minutes, period_s) "
      "SELECT 360000, pbid, 1, exporter_ip, a, b, p, m, ps FROM (SELECT pbid, exporter_ip, a, SUM(bytes) AS b, "
      "SUM(packets) AS p, " + m +
          " AS m, MAX(period_s) AS ps, ROW_NUMBER() OVER (PARTITION BY pbid ORDER BY SUM(bytes) DESC, exporter_ip, "
          "a) AS rn FROM nv_flow_summary WHERE kind = 1" + w2 + " GROUP BY pbid, exporter_ip, a) WHERE rn <= 50",
      "INSERT OR REPLACE INTO nv_flow_meta (k, v) VALUES ('rollup_until', 363600)",
  };
  ASSERT_EQ(want.size(), got.size());
  for (size_t i = 0; i < want.size(); ++i) EXPECT_EQ(want[i], got[i]) << "statement " << i;
}

TEST_F(FlowHistoryTest, RolledHoursAgreeWithAnIndependentOracle) {
  const int64_t h = kDay0 + 10 * 3600;
  ASSERT_EQ(0, store.Open(file));
  store.SetHourlyDays(90);
  flowgen::Shape shape;
  shape.from = h - 120;  // minutes of the hours either side too
  shape.minutes = 64;
  shape.exporters = 3;
  shape.talkers = 80;
  shape.convs = 1;
  ASSERT_EQ(0, flowgen::Generate(file, shape));
  // three equal talkers among the biggest of probe 0
  Q("INSERT INTO nv_flow_talker VALUES (" + N(h + 60) + ", '10.0.0.9', 'tie-b', 5000000, 1, 0);"
    "INSERT INTO nv_flow_talker VALUES (" + N(h + 60) + ", '10.0.0.9', 'tie-a', 5000000, 1, 0);"
    "INSERT INTO nv_flow_talker VALUES (" + N(h + 60) + ", '10.0.0.8', 'tie-z', 5000000, 1, 0);");
  const int64_t limit = h + 3599;  // the period starting at h + 3300 has not ended yet
  std::string error;
  ASSERT_EQ(1, store.RollupRange(h, h + 3600, limit, nullptr, 720, &error)) << error;
  EXPECT_EQ("", error);
  const std::vector<std::string> want = SortedLines(RunCommand(std::string("/usr/bin/python3 ") + NV_FLOW_HOUR_ORACLE + " '" +
                                                        file + "' " + N(h) + " " + N(limit) + " 50"));
  ASSERT_GT(want.size(), 100u);
  EXPECT_EQ(want, HourRows(h));
  EXPECT_EQ("0|0|50\n1|0|50\n2|1|50",
            Q("SELECT pbid, src, COUNT(*) FROM nv_flow_hour_talker GROUP BY pbid, src ORDER BY pbid, src;"));
  // eleven periods of five minutes had ended: 55 minutes
  EXPECT_EQ("55|300", Q("SELECT DISTINCT minutes, period_s FROM nv_flow_hour_iface WHERE src = 1;"));
  EXPECT_EQ("rollup_since=" + N(h) + "\nrollup_until=" + N(h + 3600), Meta());
  // the hour is not rolled again once rollup until has passed it
  EXPECT_EQ(0, store.RollupRange(h, h + 3600, h + 99999, nullptr, 720, &error));
  EXPECT_EQ("55", Q("SELECT DISTINCT minutes FROM nv_flow_hour_iface WHERE src = 1;"));
}

TEST_F(FlowHistoryTest, RollupWindowAndMarksWithAnInjectedNow) {
  LogCapture log(dir.File("log.txt"));
  const int64_t now = 1736512200;  // 2025-01-10 12:30 UTC
  ASSERT_EQ(0, store.Open(file));
  store.SetHourlyDays(90);
  const int64_t rowsAt = 1735984800;  // 2025-01-04 10:00
  Q("INSERT INTO nv_flow_talker VALUES (" + N(rowsAt + 60) + ", '10.0.0.1', '10.1.1.1', 100, 2, 0);"
    "INSERT INTO nv_flow_talker VALUES (" + N(rowsAt + 120) + ", '10.0.0.1', '10.1.1.1', 50, 1, 0);"
    "INSERT INTO nv_flow_dscp VALUES (" + N(rowsAt + 60) + ", '10.0.0.1', 46, 100, 2, 0);");
  // a first rollup starts at the next full hour after now - 7 days and ends
  // with the hour ending 2025-01-04 12:00 UTC
  EXPECT_EQ(23, store.RollupHours(now, nullptr));
  EXPECT_EQ("rollup_since=1735909200\nrollup_until=1735992000", Meta());
  const std::vector<std::string> first = HourRows(rowsAt);
  EXPECT_EQ((std::vector<std::string>{"dscp|1735984800|0|0|10.0.0.1|46|100|2|1|60",
                                      "exporter|1735984800|0|0|10.0.0.1|100|2|1|60",
                                      "talker|1735984800|0|0|10.0.0.1|10.1.1.1|150|3|2|60"}),
            first);
  EXPECT_EQ(0, store.RollupHours(now, nullptr));  // nothing new to roll
  // rolling the hour again gives the same rows
  store.Close();
  Q("DELETE FROM nv_flow_meta;");
  ASSERT_EQ(0, store.Open(file));
  store.SetHourlyDays(90);
  EXPECT_EQ(23, store.RollupHours(now, nullptr));
  EXPECT_EQ(first, HourRows(rowsAt));
  EXPECT_EQ(0, Occurrences(log.Text(), "hourly history"));  // 23 hours: no line
  EXPECT_EQ(1735909200 + 0 * 3600, store.HourlyHistoryStart());

  // retention 1 day: the hour 11:00-12:00 is rolled at 13:05 at the earliest
  store.Close();
  Q("DELETE FROM nv_flow_meta; INSERT INTO nv_flow_meta VALUES ('rollup_until', 1736506800), "
    "('rollup_since', 1736506800);");  // 2025-01-10 11:00
  ASSERT_EQ(0, store.Open(file));
  store.SetHourlyDays(90);
  store.SetRetentionDays(1);
  EXPECT_EQ(0, store.RollupHours(1736514240, nullptr));  // 13:04
  EXPECT_EQ(1, store.RollupHours(1736514300, nullptr));  // 13:05
  EXPECT_EQ("rollup_since=1736506800\nrollup_until=1736510400", Meta());

  // 24 hours log nothing, 25 the "rolled" line once
  const int64_t u = 1736510400;
  EXPECT_EQ(24, store.RollupHours(u + 24 * 3600 + 3900, nullptr));
  EXPECT_EQ(0, Occurrences(log.Text(), "rolled"));
  EXPECT_EQ(25, store.RollupHours(u + 49 * 3600 + 3900, nullptr));
  EXPECT_EQ(1, Occurrences(log.Text(), "[flows] hourly history: rolled 25 hour(s) from " + UtcMinuteText(u + 24 * 3600) +
                                           "\n"));

  // lost hours: both marks jump to the minute floor
  store.Close();
  const int64_t floor = u + 60 * 3600;
  Q("INSERT OR REPLACE INTO nv_flow_meta VALUES ('minute_floor', " + N(floor) + ");");
  ASSERT_EQ(0, store.Open(file));
  store.SetHourlyDays(90);
  store.SetRetentionDays(1);
  EXPECT_EQ(2, store.RollupHours(floor + 2 * 3600 + 3900, nullptr));
  EXPECT_EQ(1, Occurrences(log.Text(), "[flows] hourly history: 11 hour(s) before " + UtcMinuteText(floor) +
                                           " could not be rolled (the minute rows were already removed)\n"));
  EXPECT_EQ("minute_floor=" + N(floor) + "\nrollup_since=" + N(floor) + "\nrollup_until=" + N(floor + 7200), Meta());
}

TEST(FlowHistoryStartTest, TheLaterOfTheEarliestMarkAndTheCeilingFloor) {
  TempFolder dir{"flowhistorystart"};
  const std::string file = dir.File("flows.db");
  Sqlite3(file, "CREATE TABLE nv_flow_meta (k TEXT NOT NULL PRIMARY KEY, v INTEGER NOT NULL);"
                "INSERT INTO nv_flow_meta VALUES ('rollup_since', 3600000), ('rollup_until', 7200000), "
                "('minute_floor', 3240000), ('ceiling_floor', 3420000);");
  FlowStore store;
  ASSERT_EQ(0, store.Open(file));
  EXPECT_EQ(950 * 3600, store.HourlyHistoryStart());
}

TEST_F(FlowHistoryTest, AFailingHourRollsBackWholeAndRetentionStopsWaitingAfterTwoDays) {
  LogCapture log(dir.File("log.txt"));
  const int64_t now = kDay0 + 30 * kDay + 1800;
  const int64_t u = FloorToHour(now - 14 * kDay);  // rollup until two weeks behind
  ASSERT_EQ(0, store.Open(file));
  store.SetHourlyDays(90);
  Q("INSERT INTO nv_flow_meta VALUES ('rollup_until', " + N(u) + "), ('rollup_since', " + N(u - 3600) + ");"
    "CREATE TRIGGER hour_app_read_only BEFORE INSERT ON nv_flow_hour_app "
    "BEGIN SELECT RAISE(ABORT, 'the hour rows are read-only'); END;"
    "INSERT INTO nv_flow_talker VALUES (" + N(u - 60) + ", 'e', 'a', 1, 1, 0), (" + N(u + 60) + ", 'e', 'a', 1, 1, 0);"
    "INSERT INTO nv_flow_iface VALUES (" + N(u + 60) + ", 'e', 1, 5, 5, 0);"
    "INSERT INTO nv_flow_dscp VALUES (" + N(u + 60) + ", 'e', 0, 5, 1, 0);"
    "INSERT INTO nv_flow_app VALUES (" + N(u + 60) + ", 'e', 6, 443, 'https', 2, 5, 1, 0);");
  store.Close();
  ASSERT_EQ(0, store.Open(file));
  store.SetHourlyDays(90);
  for (int pass = 0; pass < 3; ++pass) EXPECT_EQ(-1, store.RollupHours(now + pass * 3600, nullptr));
  EXPECT_EQ(1, Occurrences(log.Text(), "[flows] hourly history: could not be written: the hour rows are read-only\n"));
  EXPECT_EQ("0|0|0|0", Q("SELECT (SELECT COUNT(*) FROM nv_flow_hour_iface), (SELECT COUNT(*) FROM "
                         "nv_flow_hour_exporter), (SELECT COUNT(*) FROM nv_flow_hour_dscp), (SELECT COUNT(*) FROM "
                         "nv_flow_hour_talker);"));
  EXPECT_EQ("rollup_since=" + N(u - 3600) + "\nrollup_until=" + N(u), Meta());
  // minute rows from rollup until on are kept while the failures last two days
  EXPECT_EQ(1, store.PruneMinuteRows(now + 172800));
  EXPECT_EQ(N(u + 60), Q("SELECT bucket_ts FROM nv_flow_talker;"));
  EXPECT_EQ(4, store.PruneMinuteRows(now + 172801));
  EXPECT_EQ("0", Q("SELECT COUNT(*) FROM nv_flow_talker;"));
}

// A generated store of five days, its used bytes and a ceiling of about
// 100/120 of them.
class FlowCeilingTest : public FlowHistoryTest {
 protected:
  void Make(int days, bool hourly, int talkers = 12) {
    ASSERT_EQ(0, store.Open(file));
    flowgen::Shape shape;
    shape.from = kDay0;
    shape.minutes = days * 1440;
    shape.exporters = 2;
    shape.talkers = talkers;
    shape.convs = 2;
    ASSERT_EQ(0, flowgen::Generate(file, shape));
    if (hourly) store.SetHourlyDays(90);
    store.SetRetentionDays(30);
  }
  int64_t now = kDay0 + 5 * kDay + 600;
};

TEST_F(FlowCeilingTest, OldestDaysGoUntilTheStoreIsUnderNineTenthsWithoutHourlyHistory) {
  LogCapture log(dir.File("log.txt"));
  Make(5, false);
  const int64_t used = UsedBytes();
  const int mb = static_cast<int>(used * 100 / 120 / 1048576);
  ASSERT_GE(mb, 4);
  store.SetSizeCeilingMb(mb);
  const int removed = store.EnforceSizeCeiling(now, nullptr);
  ASSERT_GE(removed, 1);
  const int64_t target = static_cast<int64_t>(mb) * 1048576 / 100 * 90;
  EXPECT_LE(UsedBytes(), target);
  EXPECT_EQ("ceiling_floor=" + N(kDay0 + removed * kDay), Meta());
  EXPECT_EQ(N(kDay0 + removed * kDay), Q("SELECT MIN(bucket_ts) FROM nv_flow_dscp;"));
  EXPECT_EQ(1, Occurrences(log.Text(), "[flows] store is "));
  EXPECT_EQ(1, Occurrences(log.Text(), " MB, over the ceiling of " + N(mb) + " MB: removed the oldest " + N(removed) +
                                           " day(s)\n"));
  EXPECT_EQ(0, store.EnforceSizeCeiling(now, nullptr));  // under the ceiling now
}

TEST_F(FlowCeilingTest, WithHourlyHistoryTheOldestDayIsRolledFirstAndTheMinuteFloorMoves) {
  Make(5, true);
  const int mb = static_cast<int>(UsedBytes() * 100 / 120 / 1048576);
  store.SetSizeCeilingMb(mb);
  const int removed = store.EnforceSizeCeiling(now, nullptr);
  ASSERT_GE(removed, 1);
  const int64_t cut = kDay0 + removed * kDay;
  EXPECT_EQ("minute_floor=" + N(cut) + "\nrollup_since=" + N(kDay0) + "\nrollup_until=" + N(cut), Meta());
  EXPECT_EQ(N(24 * removed) + "|" + N(kDay0) + "|" + N(cut - 3600),
            Q("SELECT COUNT(DISTINCT bucket_ts), MIN(bucket_ts), MAX(bucket_ts) FROM nv_flow_hour_talker;"));
  EXPECT_EQ(N(cut), Q("SELECT MIN(bucket_ts) FROM nv_flow_talker;"));
  EXPECT_EQ(cut, store.MinuteFloor());
}

TEST_F(FlowCeilingTest, MinuteRowsOfOneDayLeaveTheOldestHourDaysToGo) {
  LogCapture log(dir.File("log.txt"));
  ASSERT_EQ(0, store.Open(file));
  store.SetHourlyDays(90);
  // four days of hour rows, minute rows on the fifth day only
  Q("WITH RECURSIVE c(x) AS (SELECT 0 UNION ALL SELECT x + 1 FROM c WHERE x < 95999) "
    "INSERT INTO nv_flow_hour_talker SELECT " + N(kDay0) + " + (x / 1000) * 3600, 0, 0, '10.0.0.1', "
    "'talker-address-' || x, x, 1, 60, 60 FROM c;"
    "INSERT INTO nv_flow_talker VALUES (" + N(kDay0 + 4 * kDay + 60) + ", 'e', 'a', 1, 1, 0);"
    "INSERT INTO nv_flow_meta VALUES ('rollup_since', " + N(kDay0) + "), ('rollup_until', " + N(kDay0 + 4 * kDay) + ");");
  store.Close();
  ASSERT_EQ(0, store.Open(file));
  store.SetHourlyDays(90);
  const int mb = static_cast<int>(UsedBytes() * 100 / 120 / 1048576);
  ASSERT_GE(mb, 2);
  store.SetSizeCeilingMb(mb);
  const int removed = store.EnforceSizeCeiling(now, nullptr);
  ASSERT_GE(removed, 1);
  const int64_t cut = kDay0 + removed * kDay;
  EXPECT_EQ("ceiling_floor=" + N(cut) + "\nrollup_since=" + N(cut) + "\nrollup_until=" + N(kDay0 + 4 * kDay), Meta());
  EXPECT_EQ(N(cut), Q("SELECT MIN(bucket_ts) FROM nv_flow_hour_talker;"));
  EXPECT_EQ("1", Q("SELECT COUNT(*) FROM nv_flow_talker;"));
}

TEST_F(FlowCeilingTest, OneDayOfHistoryIsSaidOnceAndAStopEndsThePassAtTheNextBatch) {
  LogCapture log(dir.File("log.txt"));
  Make(1, false, 30);
  const int64_t used = UsedBytes();
  store.SetSizeCeilingMb(static_cast<int>(used * 100 / 120 / 1048576));
  ASSERT_LT(store.SizeCeilingBytes(), used);
  EXPECT_EQ(0, store.EnforceSizeCeiling(now, nullptr));
  EXPECT_EQ(0, store.EnforceSizeCeiling(now, nullptr));
  EXPECT_EQ(1, Occurrences(log.Text(), " MB: only one day of flow history is left, so nothing was removed\n"));
  EXPECT_EQ(1, Occurrences(log.Text(), "[flows] store is "));

  // a stop asked for while the rows go ends the pass at the next batch
  const std::string countAll =
      "SELECT (SELECT COUNT(*) FROM nv_flow_talker) + (SELECT COUNT(*) FROM nv_flow_conv) + (SELECT COUNT(*) FROM "
      "nv_flow_iface) + (SELECT COUNT(*) FROM nv_flow_dscp) + (SELECT COUNT(*) FROM nv_flow_app) + (SELECT COUNT(*) "
      "FROM nv_flow_summary);";
  const int64_t total = std::stoll(Q(countAll));
  ASSERT_GT(total, 10 * FlowStore::kRetentionBatch);
  std::atomic<bool> stop{false};
  const int64_t batches = store.RetentionBatches();
  std::thread stopper([&] {
    const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    while (store.RetentionBatches() < batches + 2 && std::chrono::steady_clock::now() < until) {
      std::this_thread::yield();
    }
    stop.store(true);
  });
  std::string error;
  bool done = true;
  const int64_t deleted = store.DeleteMinuteRowsBefore(kDay0 + kDay, &stop, &error, &done);
  stopper.join();
  EXPECT_FALSE(done);
  EXPECT_EQ("", error);
  EXPECT_GT(deleted, 0);
  EXPECT_LT(deleted, total);
  EXPECT_EQ(N(total - deleted), Q(countAll));
  stop.store(false);
  store.DeleteMinuteRowsBefore(kDay0 + kDay, &stop, &error, &done);
  EXPECT_TRUE(done);
  EXPECT_EQ("0", Q(countAll));
}

TEST_F(FlowCeilingTest, TheProbeAgentsPruneAlsoCompacts) {
  LogCapture log(dir.File("log.txt"));
  Make(5, false, 4);
  store.SetRetentionDays(2);
  const int64_t before = FileSizeOf(file);
  EXPECT_GT(store.PruneAndCompact(now), 0);
  EXPECT_EQ("0", Q("SELECT COUNT(*) FROM nv_flow_dscp WHERE bucket_ts < " + N(now - 2 * kDay) + ";"));
  EXPECT_EQ("0", Q("PRAGMA freelist_count;"));
  EXPECT_LT(FileSizeOf(file), before * 6 / 10);
  EXPECT_EQ(1, Occurrences(log.Text(), "[flows] compacted: "));
}

TEST_F(FlowHistoryTest, PruneRemovesSilentExportersAndOldClosedPauses) {
  const int64_t t0 = kDay0;
  const int64_t now = t0 + 2592001;
  std::string sql = "CREATE TABLE nv_flow_exporter_seen (exporter_ip TEXT NOT NULL PRIMARY KEY, proto TEXT NOT NULL, "
                    "packets INTEGER NOT NULL, bytes INTEGER NOT NULL, records INTEGER NOT NULL, no_record INTEGER "
                    "NOT NULL, unrecognized INTEGER NOT NULL, first_seen INTEGER NOT NULL, last_seen INTEGER NOT NULL);"
                    "INSERT INTO nv_flow_exporter_seen VALUES ('10.9.9.1', 'netflow', 1, 1, 1, 0, 0, 1, " + N(t0) + ");"
                    "WITH RECURSIVE c(x) AS (SELECT 1 UNION ALL SELECT x + 1 FROM c WHERE x < 255) "
                    "INSERT INTO nv_flow_exporter_seen SELECT '10.1.0.' || x, 'sflow', 1, 1, 1, 0, 0, 1, " +
                    N(t0 + 2) + " FROM c;"
                    "CREATE TABLE nv_flow_pause (start_ts INTEGER NOT NULL, end_ts INTEGER NOT NULL DEFAULT 0, "
                    "seen_ts INTEGER NOT NULL DEFAULT 0);"
                    "INSERT INTO nv_flow_pause VALUES (100, 200, 200), (" + N(now - 89 * kDay) + ", " +
                    N(now - 89 * kDay) + ", 0);";
  Q(sql);
  ASSERT_EQ(0, store.Open(file));
  store.SetHourlyDays(90);
  Q("INSERT INTO nv_flow_pause VALUES (" + N(now - 95 * kDay) + ", 0, 0);");  // still open
  store.NoteExporterDatagram("10.7.7.7", "netflow", 100, 1, 1, t0 + 100);  // the map is full
  ASSERT_EQ(1u, store.OverflowExporters().size());
  // 10.1.0.x were seen 2591999 s before now: they stay
  EXPECT_EQ(2, store.Prune(now, false));
  EXPECT_EQ("255", Q("SELECT COUNT(*) FROM nv_flow_exporter_seen;"));
  EXPECT_EQ("0", Q("SELECT COUNT(*) FROM nv_flow_exporter_seen WHERE exporter_ip = '10.9.9.1';"));
  std::vector<FlowExporterEntry> exporters;
  store.GetReceiverState(nullptr, &exporters);
  EXPECT_EQ(255u, exporters.size());
  EXPECT_TRUE(std::none_of(exporters.begin(), exporters.end(),
                           [](const FlowExporterEntry& e) { return e.row.exporter_ip == "10.9.9.1"; }));
  EXPECT_TRUE(store.OverflowExporters().empty());
  // the closed pause older than the hourly days went, the open one stays
  EXPECT_EQ(N(now - 89 * kDay) + "|" + N(now - 95 * kDay),
            Q("SELECT group_concat(start_ts, '|') FROM (SELECT start_ts FROM nv_flow_pause ORDER BY end_ts DESC);"));
}

// Builds a file of exactly 1000 pages of which `free` are on the free list.
void MakePages(const std::string& file, int free) {
  sqlite3* db = nullptr;
  ASSERT_EQ(SQLITE_OK, sqlite3_open(file.c_str(), &db));
  sqlite3_exec(db, "CREATE TABLE pad (x BLOB); CREATE TABLE keep (x BLOB);", nullptr, nullptr, nullptr);
  auto pages = [db] {
    sqlite3_stmt* st = nullptr;
    sqlite3_prepare_v2(db, "PRAGMA page_count", -1, &st, nullptr);
    sqlite3_step(st);
    const int64_t v = sqlite3_column_int64(st, 0);
    sqlite3_finalize(st);
    return v;
  };
  // grows a table by one row of the size that brings the page count to want
  auto grow = [&](const char* table, int64_t want) {
    int64_t size = 4092;
    for (int tries = 0; tries < 20; ++tries) {
      sqlite3_exec(db, "BEGIN", nullptr, nullptr, nullptr);
      const std::string sql = std::string("INSERT INTO ") + table + " VALUES (zeroblob(" + N(size) + "))";
      sqlite3_exec(db, sql.c_str(), nullptr, nullptr, nullptr);
      const int64_t got = pages();
      if (got == want) {
        sqlite3_exec(db, "COMMIT", nullptr, nullptr, nullptr);
        return true;
      }
      sqlite3_exec(db, "ROLLBACK", nullptr, nullptr, nullptr);
      size += (want - got) * 4092;
      if (size < 4092) size = 4092;
    }
    return false;
  };
  const int64_t base = pages();
  ASSERT_TRUE(grow("pad", base + free - 1));  // its root page is there already
  ASSERT_TRUE(grow("keep", 1000));
  sqlite3_exec(db, "DROP TABLE pad", nullptr, nullptr, nullptr);
  sqlite3_close(db);
}

TEST_F(FlowHistoryTest, CompactionNeedsAQuarterOfThePagesFreeAndShrinksTheFile) {
  LogCapture log(dir.File("log.txt"));
  for (int free : {249, 250}) {
    SCOPED_TRACE(free);
    std::filesystem::remove(file);
    ASSERT_EQ(0, store.Open(file));
    store.Close();
    EXPECT_EQ("2", Q("PRAGMA auto_vacuum;"));  // incremental
    MakePages(file, free);
    EXPECT_EQ("1000|" + N(free), Q("SELECT * FROM pragma_page_count, pragma_freelist_count;"));
    const int64_t before = FileSizeOf(file);
    EXPECT_EQ(1000 * 4096, before);
    ASSERT_EQ(0, store.Open(file));
    EXPECT_EQ(free == 250 ? 1 : 0, store.Compact());
    if (free == 250) {
      // the free pages and a pointer-map page no longer needed are gone
      EXPECT_EQ("749|0", Q("SELECT * FROM pragma_page_count, pragma_freelist_count;"));
      EXPECT_EQ(749 * 4096, FileSizeOf(file));
    } else {
      EXPECT_EQ(before, FileSizeOf(file));
    }
    store.Close();
  }
  EXPECT_EQ(1, Occurrences(log.Text(), "[flows] compacted:"));
  EXPECT_EQ(1, Occurrences(log.Text(), "[flows] compacted: 250 of 1000 pages were free\n"));
}

TEST_F(FlowHistoryTest, AFileWithoutIncrementalVacuumIsRewrittenWhole) {
  LogCapture log(dir.File("log.txt"));
  Q("PRAGMA auto_vacuum = NONE; CREATE TABLE pad (x BLOB); INSERT INTO pad VALUES (zeroblob(2000000));"
    "CREATE TABLE keep (x BLOB); INSERT INTO keep VALUES (zeroblob(2000000)); DROP TABLE pad;");
  ASSERT_EQ(0, store.Open(file));
  EXPECT_EQ("0", Q("PRAGMA auto_vacuum;"));
  EXPECT_EQ(1, store.Compact());
  EXPECT_EQ("0", Q("PRAGMA freelist_count;"));
  EXPECT_EQ(1, Occurrences(log.Text(), "[flows] compacted: "));
  EXPECT_LT(FileSizeOf(file), 2600000);
}

TEST_F(FlowHistoryTest, ListenersAddWhileTheRetentionJobRunsAndNothingTheyAddIsLost) {
  LogCapture log(dir.File("log.txt"));
  const int64_t now = kDay0 + 9 * kDay + 1800;
  ASSERT_EQ(0, store.Open(file));
  flowgen::Shape shape;
  shape.from = kDay0;
  shape.minutes = 9 * 1440;
  shape.exporters = 2;
  shape.talkers = 8;
  shape.convs = 1;
  ASSERT_EQ(0, flowgen::Generate(file, shape));
  store.SetHourlyDays(90);
  store.SetRetentionDays(7);
  // after the week's retention one more day is over the ceiling
  store.SetSizeCeilingMb(static_cast<int>(UsedBytes() * 65 / 90 / 1048576));
  std::atomic<bool> done{false};
  int64_t added = 0;
  double longestMs = 0;
  std::thread adder([&] {
    FlowRecord r;
    r.exporter_ip = "10.50.0.1";
    r.src = "10.60.0.1";
    r.dst = "10.60.0.2";
    r.proto = 17;
    r.bytes = 100;
    r.packets = 1;
    r.ts_unix = now - 120;
    while (!done.load()) {
      const auto t = std::chrono::steady_clock::now();
      store.AddRecord(r, 0);
      longestMs = std::max(longestMs, std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - t).count());
      added += 1;
    }
  });
  const std::atomic<bool> stop{false};
  const int rows = PruneFlows(&store, &stop, now);
  done.store(true);
  adder.join();
  printf("retention job: %d rows, %lld records added meanwhile, longest add %.1f ms\n", rows,
         static_cast<long long>(added), longestMs);
  EXPECT_GT(rows, 0);
  store.Flush(now);
  EXPECT_EQ(N(added * 100), Q("SELECT SUM(bytes) FROM nv_flow_dscp WHERE exporter_ip = '10.50.0.1';"));
  EXPECT_EQ(1, Occurrences(log.Text(), "[retention] flows: " + N(rows) +
                                           " row(s) older than 7 day(s) (or exporters silent 30 days) pruned\n"));
  EXPECT_EQ(1, Occurrences(log.Text(), " MB: removed the oldest "));
  EXPECT_EQ(1, Occurrences(log.Text(), "[flows] compacted: "));
}

TEST(FlowRetentionJobTest, NothingWithoutAStoreOrWhenStopping) {
  std::atomic<bool> stop{true};
  EXPECT_EQ(0, PruneFlows(nullptr, nullptr, 1000));
  FlowStore store;
  EXPECT_EQ(0, PruneFlows(&store, &stop, 1000));
  stop.store(false);
  EXPECT_EQ(0, PruneFlows(&store, &stop, 1000));  // closed
}

}  // namespace
