// The series by step and hour and the totals across the hourly history over
// fixture stores: every series statement against its text, the cells against
// an independent Python oracle (series_oracle.py) on a store that mixes this
// server's and probes' minute rows, two probes' summaries and hour rows, the
// cell edge cases one by one, and the totals' merges.
#include <gtest/gtest.h>
#include <sqlite3.h>

#include <algorithm>
#include <functional>
#include <sstream>

#include "flows/attribution/flow_attribution.h"
#include "flows/figures/flow_figures.h"
#include "flows/figures/flow_figure_queries.h"
#include "flows/flow_store.h"
#include "service/process/history_pause.h"
#include "tests/flows/store/flow_store_generator.h"
#include "tests/telemetry/telemetry_test_support.h"

namespace {

using teltest::Sqlite3;
using teltest::TempFolder;

constexpr int64_t kT0 = 20000LL * 86400 + 10 * 3600;  // 2024-10-04 10:00 UTC
constexpr int64_t kMin = 60;

std::string N(int64_t v) { return std::to_string(v); }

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

std::string Line(const FlowSeriesRow& r, int shape) {
  std::string out = N(r.ts);
  if (shape == 0 || shape == 1) out += "|" + r.exporter;
  if (shape == 0) out += "|" + N(r.if_index);
  if (shape == 2) out += "|" + N(r.dscp);
  if (shape == 3) out += "|" + r.app + "|" + N(r.proto) + "|" + N(r.port) + "|" + N(r.cls);
  return out + "|" + N(r.a) + "|" + N(r.b) + "|" + N(r.minutes) + "|" + N(r.period) + "|" + N(r.origin);
}

std::vector<std::string> Lines(const std::vector<FlowSeriesRow>& rows, int shape) {
  std::vector<std::string> out;
  for (const FlowSeriesRow& r : rows) out.push_back(Line(r, shape));
  std::sort(out.begin(), out.end());
  return out;
}

std::vector<std::string> SplitLines(const std::string& text) {
  std::vector<std::string> out;
  std::istringstream in(text);
  for (std::string line; std::getline(in, line);) {
    if (!line.empty()) out.push_back(line);
  }
  return out;
}

std::string Talkers(const std::vector<FlowFigureRow>& rows) {
  std::string out;
  for (const FlowFigureRow& r : rows) out += (out.empty() ? "" : ";") + r.src + " " + N(r.bytes) + "/" + N(r.packets);
  return out;
}

std::string Classes(const std::vector<FlowFigureRow>& rows) {
  std::string out;
  for (const FlowFigureRow& r : rows) {
    out += (out.empty() ? "d" : ";d") + N(r.dscp) + " " + N(r.bytes) + "/" + N(r.packets);
  }
  return out;
}

std::string Apps(const std::vector<FlowAppRow>& rows) {
  std::string out;
  for (const FlowAppRow& r : rows) {
    out += (out.empty() ? "" : ";") + r.app + " " + N(r.proto) + "/" + N(r.port) + " c" + N(r.cls) + " " +
           N(r.bytes) + "/" + N(r.packets) + " " + N(r.minutes) + "m";
    if (!r.exporter.empty()) out += " @" + r.exporter;
  }
  return out;
}

FlowFigureRow Dscp(uint8_t dscp, int64_t bytes, int64_t packets) {
  FlowFigureRow r = FlowFigureRowInit();
  r.dscp = dscp;
  r.bytes = bytes;
  r.packets = packets;
  return r;
}

class FlowSeriesTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ClearFlowAttribution();
    SetHistoryWritesPaused(false);
    ASSERT_EQ(0, store.Open(file));
  }
  void TearDown() override {
    store.Close();
    ClearFlowAttribution();
  }
  std::string Q(const std::string& sql) { return Sqlite3(file, sql); }
  // The statements the store prepares on its figure connection from now on.
  void TraceStatements() {
    ASSERT_EQ(0, store.RunFigureQuery([this](sqlite3* db) {
      sqlite3_trace_v2(
          db, SQLITE_TRACE_STMT,
          [](unsigned, void* ctx, void* p, void*) {
            static_cast<std::vector<std::string>*>(ctx)->push_back(sqlite3_sql(static_cast<sqlite3_stmt*>(p)));
            return 0;
          },
          &traced);
      return 0;
    }));
  }

  TempFolder dir{"series"};
  std::string file = dir.File("flows.db");
  FlowStore store;
  std::vector<std::string> traced;
};

// The edge rows: exporters e1 and e2, DSCP values of their own, probes 3 and
// 4 for summaries, hour rows from 05:00 to 08:00.
std::string EdgeRows() {
  std::string sql = "BEGIN;";
  auto dscp = [&](int64_t ts, const char* exp, int d, int64_t bytes, int64_t pbid) {
    sql += "INSERT INTO nv_flow_dscp VALUES (" + N(ts) + ",'" + exp + "'," + N(d) + "," + N(bytes) + "," +
           N(bytes / 10) + "," + N(pbid) + ");";
  };
  dscp(kT0 + 7 * kMin, "e1", 8, 100, 0);                                        // 10:07
  for (int m : {10, 11, 13}) dscp(kT0 + m * kMin, "e1", 9, 10, 0);             // 3 of 10:10-10:15
  dscp(kT0 + 20 * kMin, "e1", 10, 50, 0);                                       // this server
  dscp(kT0 + 21 * kMin, "e2", 10, 70, 5);                                       // and a probe
  auto summary = [&](int64_t pbid, int64_t start, int kind, const char* exp, int d, int64_t bytes) {
    sql += "INSERT INTO nv_flow_summary VALUES (" + N(pbid) + "," + N(start) + ",300," + N(kind) + ",'" + exp +
           "','','',0,0," + N(d) + ",7," + N(bytes) + "," + N(bytes / 10) + "," + N(bytes * 2) + ");";
  };
  summary(3, kT0 + 30 * kMin, 4, "", 12, 300);  // two periods of one probe in 10:30-10:40
  summary(3, kT0 + 35 * kMin, 4, "", 12, 300);
  summary(3, kT0 + 40 * kMin, 4, "", 13, 100);  // two probes, one start
  summary(4, kT0 + 40 * kMin, 4, "", 13, 200);
  summary(3, kT0 + 40 * kMin, 3, "e1", 0, 400);
  summary(4, kT0 + 40 * kMin, 3, "e1", 0, 500);
  auto hourDscp = [&](int64_t h, int64_t pbid, int src, const char* exp, int d, int64_t bytes, int minutes) {
    sql += "INSERT INTO nv_flow_hour_dscp VALUES (" + N(h) + "," + N(pbid) + "," + N(src) + ",'" + exp + "'," +
           N(d) + "," + N(bytes) + "," + N(bytes / 10) + "," + N(minutes) + ",3600);";
  };
  hourDscp(kT0 - 2 * 3600, 0, 0, "e1", 20, 1000, 60);  // two exporters of 60 minutes at 08:00
  hourDscp(kT0 - 2 * 3600, 0, 0, "e2", 20, 2000, 60);
  hourDscp(kT0 - 2 * 3600, 0, 0, "e2", 21, 100, 30);
  auto hourIface = [&](int64_t h, int64_t pbid, int src, int minutes) {
    sql += "INSERT INTO nv_flow_hour_iface VALUES (" + N(h) + "," + N(pbid) + "," + N(src) + ",'e1',3,100,200," +
           N(minutes) + ",3600);";
  };
  hourIface(kT0 - 5 * 3600, 0, 0, 60);  // 05:00 this server
  hourIface(kT0 - 4 * 3600, 0, 0, 60);  // 06:00 this server and a probe's raw rows
  hourIface(kT0 - 4 * 3600, 3, 0, 20);
  hourIface(kT0 - 3 * 3600, 3, 1, 60);  // 07:00 made from summaries
  sql += "INSERT INTO nv_flow_app VALUES (" + N(kT0 + 5 * kMin) + ",'e1',6,443,'https',2,900,9,0);";
  sql += "INSERT INTO nv_flow_app VALUES (" + N(kT0 + 5 * kMin) + ",'e2',6,443,'https',2,100,1,0);";
  return sql + "COMMIT;";
}

TEST_F(FlowSeriesTest, EverySeriesStatementReadsAsWritten) {
  EXPECT_EQ("(bucket_ts / 300) * 300", FlowSqlBucketExpr("bucket_ts", 300));
  TraceStatements();
  std::vector<FlowSeriesRow> out;
  const int64_t f = kT0, t = kT0 + 3600;
  struct Golden {
    std::function<int()> call;
    const char* sql;
  };
  const Golden cases[] = {
      {[&] { return CFlowFigures(&store).StepSeriesIface(f, 0, 300, "", -1, &out); },
       "SELECT (bucket_ts / 300) * 300, exporter_ip, if_index, SUM(in_bytes), SUM(out_bytes), COUNT(DISTINCT "
       "bucket_ts), 60, MAX(pbid) > 0 FROM nv_flow_iface WHERE bucket_ts >= ? GROUP BY 1, exporter_ip, if_index ORDER "
       "BY 1, exporter_ip, if_index"},
      {[&] { return CFlowFigures(&store).StepSeriesExporter(f, f + 1800, 3600, "e1", 0, &out); },
       "SELECT (bucket_ts / 3600) * 3600, exporter_ip, SUM(bytes), SUM(packets), COUNT(DISTINCT bucket_ts), 60, "
       "MAX(pbid) > 0 FROM nv_flow_dscp WHERE bucket_ts >= ? AND bucket_ts < ? AND pbid = ? AND exporter_ip = ? "
       "GROUP BY 1, exporter_ip ORDER BY 1, exporter_ip"},
      {[&] { return CFlowFigures(&store).StepSeriesDscp(f, 0, 86400, "", 5, &out); },
       "SELECT (bucket_ts / 86400) * 86400, dscp, SUM(bytes), SUM(packets), COUNT(DISTINCT bucket_ts), 60, "
       "MAX(pbid) > 0 FROM nv_flow_dscp WHERE bucket_ts >= ? AND pbid = ? GROUP BY 1, dscp ORDER BY 1, dscp"},
      {[&] { return CFlowFigures(&store).StepSeriesApp(f, t, 300, "e1", -1, &out); },
       "SELECT (bucket_ts / 300) * 300, app, proto, port, cls, SUM(bytes), SUM(packets), COUNT(DISTINCT bucket_ts), "
       "60, MAX(pbid) > 0 FROM nv_flow_app WHERE bucket_ts >= ? AND bucket_ts < ? AND exporter_ip = ? GROUP BY 1, "
       "app, proto, port, cls ORDER BY 1, app, proto, port, cls"},
      {[&] { return CFlowFigures(&store).StepSeriesTalker("192.0.2.1", f, 0, 300, "", 0, &out); },
       "SELECT (bucket_ts / 300) * 300, exporter_ip, SUM(bytes), SUM(packets), COUNT(DISTINCT bucket_ts), 60, "
       "MAX(pbid) > 0 FROM nv_flow_talker WHERE bucket_ts >= ? AND pbid = ? AND addr = ? GROUP BY 1, exporter_ip "
       "ORDER BY 1, exporter_ip"},
      {[&] { return CFlowFigures(&store).SummaryStepSeriesIface(3, f, t, 600, "", &out); },
       "SELECT (period_start / 600) * 600, exporter_ip, if_index, SUM(bytes), SUM(out_bytes), COUNT(DISTINCT "
       "period_start) * MAX(period_s) / 60, MAX(period_s), 2 FROM nv_flow_summary WHERE period_start >= ? AND pbid = "
       "? AND kind=3 AND period_start + period_s <= ? GROUP BY 1, exporter_ip, if_index ORDER BY 1, exporter_ip, "
       "if_index"},
      {[&] { return CFlowFigures(&store).SummaryStepSeriesExporter(0, f, 0, 600, "e1", &out); },
       "SELECT (period_start / 600) * 600, exporter_ip, SUM(bytes), 0, COUNT(DISTINCT period_start) * MAX(period_s) "
       "/ 60, MAX(period_s), 2 FROM nv_flow_summary WHERE period_start >= ? AND exporter_ip = ? AND kind=3 GROUP BY "
       "1, exporter_ip ORDER BY 1, exporter_ip"},
      {[&] { return CFlowFigures(&store).SummaryStepSeriesDscp(-1, f, 0, 300, "", &out); },
       "SELECT (period_start / 300) * 300, dscp, SUM(bytes), SUM(packets), COUNT(DISTINCT period_start) * "
       "MAX(period_s) / 60, MAX(period_s), 2 FROM nv_flow_summary WHERE period_start >= ? AND kind=4 GROUP BY 1, "
       "dscp ORDER BY 1, dscp"},
      {[&] { return CFlowFigures(&store).SummaryStepSeriesTalker(2, "192.0.2.1", f, t, 300, "", &out); },
       "SELECT (period_start / 300) * 300, exporter_ip, SUM(bytes), SUM(packets), COUNT(DISTINCT period_start) * "
       "MAX(period_s) / 60, MAX(period_s), 2 FROM nv_flow_summary WHERE period_start >= ? AND pbid = ? AND kind=1 "
       "AND a = ? AND period_start + period_s <= ? GROUP BY 1, exporter_ip ORDER BY 1, exporter_ip"},
      {[&] { return CFlowFigures(&store).HourSeriesIface(f, 0, 3600, "", -1, &out); },
       "SELECT (h / 3600) * 3600, exporter_ip, if_index, SUM(a), SUM(b), SUM(m), 3600, MAX(o) FROM (SELECT "
       "bucket_ts AS h, exporter_ip, if_index, SUM(in_bytes) AS a, SUM(out_bytes) AS b, MIN(60, SUM(minutes)) AS m, "
       "MAX(CASE WHEN src = 1 THEN 2 WHEN pbid > 0 THEN 1 ELSE 0 END) AS o FROM nv_flow_hour_iface WHERE bucket_ts "
       ">= ? GROUP BY bucket_ts, exporter_ip, if_index) GROUP BY 1, exporter_ip, if_index ORDER BY 1, exporter_ip, "
       "if_index"},
      {[&] { return CFlowFigures(&store).HourSeriesDscp(f, t, 86400, "e1", 0, &out); },
       "SELECT (h / 86400) * 86400, dscp, SUM(a), SUM(b), SUM(m), 3600, MAX(o) FROM (SELECT bucket_ts AS h, dscp, "
       "SUM(bytes) AS a, SUM(packets) AS b, MIN(60, SUM(minutes)) AS m, MAX(CASE WHEN src = 1 THEN 2 WHEN pbid > 0 "
       "THEN 1 ELSE 0 END) AS o FROM nv_flow_hour_dscp WHERE bucket_ts >= ? AND bucket_ts < ? AND pbid = ? AND "
       "exporter_ip = ? GROUP BY bucket_ts, dscp) GROUP BY 1, dscp ORDER BY 1, dscp"},
  };
  for (size_t i = 0; i < std::size(cases); ++i) {
    SCOPED_TRACE(i);
    traced.clear();
    EXPECT_EQ(0, cases[i].call());
    ASSERT_EQ(1u, traced.size());
    EXPECT_EQ(cases[i].sql, traced[0]);
  }
  // whole hours of the application and DSCP tables: their cut marks and hour
  // sums, and the minute statement for the part hour at the end, in one read
  traced.clear();
  EXPECT_LE(0, CFlowFigures(&store).StepSeriesApp(f, t + 1800, 3600, "e1", 0, &out));
  const std::vector<std::string> summed = {
      "BEGIN",
      "SELECT hour_ts FROM nv_flow_hour_sums_cut WHERE tbl = ? AND hour_ts >= ? AND hour_ts < ?",
      "SELECT hour_ts, '', 0, app, proto, port, cls, bytes, packets, minute_bits, pbid FROM nv_flow_app_hours WHERE "
      "hour_ts >= ? AND hour_ts < ? AND pbid = ? AND exporter_ip = ?",
      "SELECT (bucket_ts / 3600) * 3600, app, proto, port, cls, SUM(bytes), SUM(packets), COUNT(DISTINCT bucket_ts), "
      "60, MAX(pbid) > 0 FROM nv_flow_app WHERE bucket_ts >= ? AND bucket_ts < ? AND pbid = ? AND exporter_ip = ? "
      "GROUP BY 1, app, proto, port, cls ORDER BY 1, app, proto, port, cls",
      "COMMIT"};
  EXPECT_EQ(summed, traced);
  EXPECT_EQ(
      "SELECT (h / 3600) * 3600, exporter_ip, SUM(a), SUM(b), SUM(m), 3600, MAX(o) FROM (SELECT bucket_ts AS h, "
      "exporter_ip, SUM(bytes) AS a, SUM(packets) AS b, MIN(60, SUM(minutes)) AS m, MAX(CASE WHEN src = 1 THEN 2 WHEN "
      "pbid > 0 THEN 1 ELSE 0 END) AS o FROM nv_flow_hour_exporter WHERE bucket_ts >= ? AND bucket_ts < ? GROUP BY "
      "bucket_ts, exporter_ip) GROUP BY 1, exporter_ip ORDER BY 1, exporter_ip",
      FlowHourSeriesSql(1, 3600, t, -1, ""));
  EXPECT_EQ(
      "SELECT (h / 86400) * 86400, app, proto, port, cls, SUM(a), SUM(b), SUM(m), 3600, MAX(o) FROM (SELECT bucket_ts "
      "AS h, app, proto, port, cls, SUM(bytes) AS a, SUM(packets) AS b, MIN(60, SUM(minutes)) AS m, MAX(CASE WHEN src "
      "= 1 THEN 2 WHEN pbid > 0 THEN 1 ELSE 0 END) AS o FROM nv_flow_hour_app WHERE bucket_ts >= ? AND pbid = ? GROUP "
      "BY bucket_ts, app, proto, port, cls) GROUP BY 1, app, proto, port, cls ORDER BY 1, app, proto, port, cls",
      FlowHourSeriesSql(3, 86400, 0, 0, ""));
  // a kind outside 0 to 3 is no statement, which runs as -1
  EXPECT_EQ("", FlowHourSeriesSql(4, 3600, 0, -1, ""));
  EXPECT_EQ("", FlowHourSeriesSql(-1, 3600, 0, -1, ""));
  nv_flow_query_t q;
  q.sql = FlowHourSeriesSql(4, 3600, 0, -1, "");
  q.out = &out;
  EXPECT_EQ(-1, store.RunFigureQuery(ReadFlowSeriesRows, &q));
  // refusals before any statement
  traced.clear();
  EXPECT_EQ(-1, CFlowFigures(&store).StepSeriesDscp(f, 0, 0, "", -1, &out));
  EXPECT_EQ(-1, CFlowFigures(&store).SummaryStepSeriesDscp(0, f, 0, -300, "", &out));
  EXPECT_EQ(-1, CFlowFigures(&store).HourSeriesDscp(f, 0, 3600, "", -1, nullptr));
  EXPECT_EQ(-1, CFlowFigures(&store).StepSeriesTalker("", f, 0, 300, "", -1, &out));
  EXPECT_EQ(-1, CFlowFigures(&store).SummaryStepSeriesTalker(0, "", f, 0, 300, "", &out));
  EXPECT_TRUE(traced.empty());
  EXPECT_TRUE(out.empty());
}

TEST_F(FlowSeriesTest, SeriesCellsAgreeWithThePythonOracle) {
  flowgen::Shape shape;
  shape.from = kT0 - 3600;
  shape.minutes = 180;
  shape.exporters = 3;
  shape.talkers = 6;
  shape.convs = 1;
  ASSERT_EQ(0, flowgen::Generate(file, shape));
  ASSERT_EQ("", Q(EdgeRows()));
  // a second probe's 300 s summaries beside the generator's probe 2
  ASSERT_EQ("", Q("INSERT INTO nv_flow_summary SELECT 6, period_start, period_s, kind, exporter_ip, a, b, proto, "
                  "dst_port, dscp, if_index, bytes * 3, packets, out_bytes FROM nv_flow_summary WHERE pbid = 2 AND "
                  "period_start % 900 = 0;"));
  // hour rows of this server, a probe and summaries
  std::vector<std::string> hours;
  for (int64_t h = kT0 - 3600; h <= kT0 + 3600; h += 3600) FlowStore::BuildHourStatements(5, &hours, h, kT0 + 86400);
  for (const std::string& sql : hours) ASSERT_EQ("", Q(sql + ";"));
  ASSERT_NE("0", Q("SELECT COUNT(*) FROM nv_flow_hour_dscp WHERE src = 1;"));

  struct OracleCase {
    const char* query;
    int64_t from, to, step;
    const char* exporter;
    int64_t probe;
    const char* address;
  };
  const std::string someTalker = Q("SELECT addr FROM nv_flow_talker ORDER BY bytes DESC LIMIT 1;");
  const std::string someSummaryTalker = Q("SELECT a FROM nv_flow_summary WHERE kind = 1 ORDER BY bytes DESC LIMIT 1;");
  const OracleCase cases[] = {
      {"step_iface", kT0 - 3600, 0, 300, "-", -1, ""},
      {"step_iface", kT0 - 1800, kT0 + 3000, 600, "10.0.1.2", 1, ""},
      {"step_exporter", kT0 - 3600, kT0 + 3600, 3600, "-", 0, ""},
      {"step_dscp", kT0 - 3600, 0, 300, "-", -1, ""},
      {"step_dscp", kT0, kT0 + 1800, 900, "e1", -1, ""},
      {"step_app", kT0 - 3600, 0, 1800, "10.0.0.1", -1, ""},
      {"step_app", kT0 - 3600, 0, 86400, "-", 1, ""},
      {"step_talker", kT0 - 3600, 0, 600, "-", -1, someTalker.c_str()},
      {"sum_iface", kT0 - 3600, kT0 + 3600, 600, "-", 0, ""},
      {"sum_iface", kT0 - 3600, 0, 3600, "10.2.0.1", 6, ""},
      {"sum_exporter", kT0 - 3600, 0, 1800, "-", -1, ""},
      {"sum_dscp", kT0 - 3600, 0, 600, "-", 0, ""},
      {"sum_dscp", kT0, kT0 + 2700, 300, "-", 3, ""},
      {"sum_talker", kT0 - 3600, 0, 900, "-", 2, someSummaryTalker.c_str()},
      {"hour_iface", kT0 - 6 * 3600, 0, 3600, "-", -1, ""},
      {"hour_iface", kT0 - 6 * 3600, kT0, 86400, "e1", -1, ""},
      {"hour_dscp", kT0 - 6 * 3600, 0, 3600, "-", -1, ""},
      {"hour_dscp", kT0 - 6 * 3600, 0, 7200, "-", 0, ""},
      // whole hours from the hour sums, part hours from the minute rows
      {"step_exporter", kT0 - 2700, kT0 + 6600, 3600, "-", -1, ""},
      {"step_iface", kT0 - 3000, kT0 + 7200, 3600, "-", -1, ""},
      {"step_iface", kT0 - 3600, kT0 + 7200, 7200, "10.0.1.1", 1, ""},
      {"step_dscp", kT0 - 3600, kT0 + 7200, 7200, "10.0.1.2", 1, ""},
      {"step_app", kT0 - 3600, kT0 + 7200, 3600, "-", -1, ""},
      {"step_app", kT0 - 1200, kT0 + 86400, 86400, "10.0.0.1", 0, ""},
  };
  // the hour sums are kept through a deleted minute row, a minute row written
  // twice and one off the minute, by their triggers and cut marks
  const std::string changes =
      "DELETE FROM nv_flow_app WHERE bucket_ts = " + N(kT0 + 600) + " AND exporter_ip = '10.0.0.1';"
      "DELETE FROM nv_flow_dscp WHERE bucket_ts = " + N(kT0 + 660) + " AND dscp = 0;"
      "INSERT INTO nv_flow_app SELECT * FROM nv_flow_app WHERE bucket_ts = " + N(kT0 - 1200) + ";"
      "INSERT INTO nv_flow_dscp SELECT * FROM nv_flow_dscp WHERE bucket_ts = " + N(kT0 + 3600) + ";"
      "INSERT INTO nv_flow_dscp VALUES (" + N(kT0 + 3630) + ", '10.0.0.1', 46, 100, 1, 0);"
      "INSERT INTO nv_flow_app VALUES (" + N(kT0 - 3570) + ", '10.0.1.1', 6, 443, 'https', 2, 100, 1, 1);"
      "UPDATE nv_flow_iface SET in_bytes = in_bytes + 1 WHERE bucket_ts = " + N(kT0 + 4200) + ";";
  const OracleCase afterChanges[] = {
      {"step_exporter", kT0 - 3600, kT0 + 7200, 3600, "-", -1, ""},
      {"step_dscp", kT0 - 3600, kT0 + 7200, 3600, "-", -1, ""},
      {"step_app", kT0 - 3600, kT0 + 7200, 3600, "-", -1, ""},
      {"step_app", kT0 - 3600, kT0 + 7200, 7200, "-", 1, ""},
      {"step_iface", kT0 - 3600, kT0 + 7200, 3600, "-", -1, ""},
  };
  for (const OracleCase& c : cases) {
    SCOPED_TRACE(std::string(c.query) + " " + N(c.from) + " " + N(c.to) + " " + N(c.step) + " " + c.exporter + " " +
                 N(c.probe));
    const std::string exporter = std::string(c.exporter) == "-" ? "" : c.exporter;
    std::vector<FlowSeriesRow> out;
    const std::string q = c.query;
    int shape = 0;
    int n = -2;
    if (q == "step_iface") n = CFlowFigures(&store).StepSeriesIface(c.from, c.to, c.step, exporter, c.probe, &out), shape = 0;
    if (q == "step_exporter") n = CFlowFigures(&store).StepSeriesExporter(c.from, c.to, c.step, exporter, c.probe, &out), shape = 1;
    if (q == "step_dscp") n = CFlowFigures(&store).StepSeriesDscp(c.from, c.to, c.step, exporter, c.probe, &out), shape = 2;
    if (q == "step_app") n = CFlowFigures(&store).StepSeriesApp(c.from, c.to, c.step, exporter, c.probe, &out), shape = 3;
    if (q == "step_talker") {
      n = CFlowFigures(&store).StepSeriesTalker(c.address, c.from, c.to, c.step, exporter, c.probe, &out), shape = 1;
    }
    if (q == "sum_iface") n = CFlowFigures(&store).SummaryStepSeriesIface(c.probe, c.from, c.to, c.step, exporter, &out), shape = 0;
    if (q == "sum_exporter") {
      n = CFlowFigures(&store).SummaryStepSeriesExporter(c.probe, c.from, c.to, c.step, exporter, &out), shape = 1;
    }
    if (q == "sum_dscp") n = CFlowFigures(&store).SummaryStepSeriesDscp(c.probe, c.from, c.to, c.step, exporter, &out), shape = 2;
    if (q == "sum_talker") {
      n = CFlowFigures(&store).SummaryStepSeriesTalker(c.probe, c.address, c.from, c.to, c.step, exporter, &out), shape = 1;
    }
    if (q == "hour_iface") n = CFlowFigures(&store).HourSeriesIface(c.from, c.to, c.step, exporter, c.probe, &out), shape = 0;
    if (q == "hour_dscp") n = CFlowFigures(&store).HourSeriesDscp(c.from, c.to, c.step, exporter, c.probe, &out), shape = 2;
    const std::vector<std::string> want =
        SplitLines(RunCommand(std::string("/usr/bin/python3 ") + NV_FLOW_SERIES_ORACLE + " '" + file + "' " + q +
                              " " + N(c.from) + " " + N(c.to) + " " + N(c.step) + " '" + c.exporter + "' " +
                              N(c.probe) + " '" + c.address + "'"));
    EXPECT_FALSE(want.empty());
    EXPECT_EQ(static_cast<int>(want.size()), n);
    EXPECT_EQ(want, Lines(out, shape));
  }
  ASSERT_EQ("", Q(changes));
  EXPECT_EQ("5", Q("SELECT COUNT(*) FROM nv_flow_hour_sums_cut;"));
  for (const OracleCase& c : afterChanges) {
    SCOPED_TRACE(std::string("after the changes: ") + c.query + " " + N(c.from) + " " + N(c.to) + " " + N(c.step) +
                 " " + N(c.probe));
    std::vector<FlowSeriesRow> out;
    const std::string q = c.query;
    int shape = 0;
    int n = -2;
    if (q == "step_exporter") n = CFlowFigures(&store).StepSeriesExporter(c.from, c.to, c.step, "", c.probe, &out), shape = 1;
    if (q == "step_dscp") n = CFlowFigures(&store).StepSeriesDscp(c.from, c.to, c.step, "", c.probe, &out), shape = 2;
    if (q == "step_app") n = CFlowFigures(&store).StepSeriesApp(c.from, c.to, c.step, "", c.probe, &out), shape = 3;
    if (q == "step_iface") n = CFlowFigures(&store).StepSeriesIface(c.from, c.to, c.step, "", c.probe, &out), shape = 0;
    const std::vector<std::string> want =
        SplitLines(RunCommand(std::string("/usr/bin/python3 ") + NV_FLOW_SERIES_ORACLE + " '" + file + "' " + q +
                              " " + N(c.from) + " " + N(c.to) + " " + N(c.step) + " '-' " + N(c.probe) + " ''"));
    EXPECT_FALSE(want.empty());
    EXPECT_EQ(static_cast<int>(want.size()), n);
    EXPECT_EQ(want, Lines(out, shape));
  }
}

TEST_F(FlowSeriesTest, AnOlderFileGainsItsHourSumsOnOpeningAndRetentionPrunesThem) {
  flowgen::Shape shape;
  shape.from = kT0 - 3600;
  shape.minutes = 180;
  shape.exporters = 2;
  shape.talkers = 2;
  shape.convs = 1;
  ASSERT_EQ(0, flowgen::Generate(file, shape));
  store.Close();
  // a file of the version before the hour sums, with a row off the minute
  ASSERT_EQ("", Q("DROP TRIGGER tr_flow_app_hours_add; DROP TRIGGER tr_flow_app_hours_odd; DROP TRIGGER "
                  "tr_flow_dscp_hours_odd; DROP TRIGGER tr_flow_app_hours_cut; DROP TRIGGER "
                  "tr_flow_app_hours_change; DROP TRIGGER tr_flow_dscp_hours_add; DROP TRIGGER tr_flow_dscp_hours_cut; "
                  "DROP TRIGGER tr_flow_dscp_hours_change; DROP TABLE nv_flow_app_hours; DROP TABLE "
                  "nv_flow_dscp_hours; DROP TABLE nv_flow_hour_sums_cut; DROP TRIGGER tr_flow_iface_hours_add; "
                  "DROP TRIGGER tr_flow_iface_hours_odd; DROP TRIGGER tr_flow_iface_hours_cut; DROP TRIGGER "
                  "tr_flow_iface_hours_change; DROP TABLE nv_flow_iface_hours; INSERT INTO nv_flow_app VALUES (" +
                  N(kT0 + 30) + ", '10.0.0.1', 6, 443, 'https', 2, 100, 1, 0);"));
  ASSERT_EQ(0, store.Open(file));
  EXPECT_NE("0", Q("SELECT COUNT(*) FROM nv_flow_app_hours;"));
  EXPECT_NE("0", Q("SELECT COUNT(*) FROM nv_flow_dscp_hours;"));
  EXPECT_EQ("1|" + N(kT0), Q("SELECT tbl, hour_ts FROM nv_flow_hour_sums_cut;"));
  const auto agree = [&](const char* when) {
    for (int shapeOf : {0, 1, 2, 3}) {
      SCOPED_TRACE(std::string(when) + " " + N(shapeOf));
      std::vector<FlowSeriesRow> out;
      int n = -2;
      if (shapeOf == 0) n = CFlowFigures(&store).StepSeriesIface(kT0 - 3600, kT0 + 7200, 3600, "", -1, &out);
      if (shapeOf == 1) n = CFlowFigures(&store).StepSeriesExporter(kT0 - 3600, kT0 + 7200, 3600, "", -1, &out);
      if (shapeOf == 2) n = CFlowFigures(&store).StepSeriesDscp(kT0 - 3600, kT0 + 7200, 3600, "", -1, &out);
      if (shapeOf == 3) n = CFlowFigures(&store).StepSeriesApp(kT0 - 3600, kT0 + 7200, 3600, "", -1, &out);
      const char* query = shapeOf == 0   ? "step_iface"
                          : shapeOf == 1 ? "step_exporter"
                          : shapeOf == 2 ? "step_dscp"
                                         : "step_app";
      const std::vector<std::string> want =
          SplitLines(RunCommand(std::string("/usr/bin/python3 ") + NV_FLOW_SERIES_ORACLE + " '" + file + "' " +
                                query + " " + N(kT0 - 3600) + " " + N(kT0 + 7200) + " 3600 '-' -1 ''"));
      EXPECT_FALSE(want.empty());
      EXPECT_EQ(static_cast<int>(want.size()), n);
      EXPECT_EQ(want, Lines(out, shapeOf));
    }
  };
  agree("opened");
  // the minute rows before 10:30: the sums of 09:00 go with them, 10:00 is
  // marked and read from its minute rows
  std::string error;
  bool done = false;
  EXPECT_LT(0, store.DeleteMinuteRowsBefore(kT0 + 1800, nullptr, &error, &done));
  EXPECT_TRUE(done);
  EXPECT_EQ("0", Q("SELECT COUNT(*) FROM nv_flow_app_hours WHERE hour_ts < " + N(kT0) + ";"));
  EXPECT_EQ("0", Q("SELECT COUNT(*) FROM nv_flow_dscp_hours WHERE hour_ts < " + N(kT0) + ";"));
  EXPECT_EQ("0", Q("SELECT COUNT(*) FROM nv_flow_iface_hours WHERE hour_ts < " + N(kT0) + ";"));
  EXPECT_EQ("1|" + N(kT0) + "\n2|" + N(kT0) + "\n3|" + N(kT0),
            Q("SELECT tbl, hour_ts FROM nv_flow_hour_sums_cut ORDER BY 1;"));
  agree("pruned");
}

TEST_F(FlowSeriesTest, CellsCountTheirMinutesPeriodsAndOrigins) {
  ASSERT_EQ("", Q(EdgeRows()));
  auto cell = [](const std::vector<FlowSeriesRow>& rows, int64_t ts, int dscp) {
    for (const FlowSeriesRow& r : rows) {
      if (r.ts == ts && r.dscp == dscp) return Line(r, 2);
    }
    return std::string("none");
  };
  std::vector<FlowSeriesRow> out;
  ASSERT_EQ(3, CFlowFigures(&store).StepSeriesDscp(kT0, 0, 300, "", -1, &out));
  EXPECT_EQ(N(kT0 + 300) + "|8|100|10|1|60|0", cell(out, kT0 + 300, 8));   // 10:07 in 10:05
  EXPECT_EQ(N(kT0 + 600) + "|9|30|3|3|60|0", cell(out, kT0 + 600, 9));     // 3 of 5 minutes
  EXPECT_EQ(N(kT0 + 1200) + "|10|120|12|2|60|1", cell(out, kT0 + 1200, 10));  // a probe's raw rows
  EXPECT_EQ("none", cell(out, kT0, 8));                                     // no data, no cell
  out.clear();
  ASSERT_EQ(3, CFlowFigures(&store).StepSeriesDscp(kT0, 0, 300, "", 0, &out));  // this server's rows only
  EXPECT_EQ(N(kT0 + 1200) + "|10|50|5|1|60|0", cell(out, kT0 + 1200, 10));
  out.clear();
  ASSERT_EQ(2, CFlowFigures(&store).SummaryStepSeriesDscp(0, kT0, 0, 600, "", &out));
  EXPECT_EQ(N(kT0 + 1800) + "|12|600|60|10|300|2", cell(out, kT0 + 1800, 12));  // two periods of one probe
  EXPECT_EQ(N(kT0 + 2400) + "|13|300|30|5|300|2", cell(out, kT0 + 2400, 13));   // two probes, one start
  out.clear();
  ASSERT_EQ(1, CFlowFigures(&store).SummaryStepSeriesExporter(0, kT0, 0, 600, "e1", &out));
  EXPECT_EQ(N(kT0 + 2400) + "|e1|900|0|5|300|2", Line(out[0], 1));
  out.clear();
  ASSERT_EQ(2, CFlowFigures(&store).HourSeriesDscp(kT0 - 6 * 3600, kT0, 3600, "", -1, &out));
  EXPECT_EQ(N(kT0 - 7200) + "|20|3000|300|60|3600|0", cell(out, kT0 - 7200, 20));  // 60, not 120
  EXPECT_EQ(N(kT0 - 7200) + "|21|100|10|30|3600|0", cell(out, kT0 - 7200, 21));
  out.clear();
  ASSERT_EQ(3, CFlowFigures(&store).HourSeriesIface(kT0 - 6 * 3600, kT0, 3600, "", -1, &out));
  EXPECT_EQ(N(kT0 - 5 * 3600) + "|e1|3|100|200|60|3600|0", Line(out[0], 0));
  EXPECT_EQ(N(kT0 - 4 * 3600) + "|e1|3|200|400|60|3600|1", Line(out[1], 0));  // minutes capped at 60
  EXPECT_EQ(N(kT0 - 3 * 3600) + "|e1|3|100|200|60|3600|2", Line(out[2], 0));
  out.clear();
  ASSERT_EQ(1, CFlowFigures(&store).HourSeriesIface(kT0 - 6 * 3600, kT0, 86400, "e1", -1, &out));
  EXPECT_EQ(N(20000LL * 86400) + "|e1|3|400|800|180|3600|2", Line(out[0], 0));
  // application rows carry no exporter, even under an exporter filter
  out.clear();
  ASSERT_EQ(1, CFlowFigures(&store).StepSeriesApp(kT0, 0, 3600, "e1", -1, &out));
  EXPECT_EQ("", out[0].exporter);
  EXPECT_EQ(N(kT0) + "|https|6|443|2|900|9|1|60|0", Line(out[0], 3));
  // rows already in the vector stay; the answer counts the rows appended
  out.resize(4);
  EXPECT_EQ(1, CFlowFigures(&store).StepSeriesApp(kT0, 0, 3600, "", -1, &out));
  EXPECT_EQ(5u, out.size());
  EXPECT_EQ(N(kT0) + "|https|6|443|2|1000|10|1|60|0", Line(out[4], 3));
}

TEST_F(FlowSeriesTest, TotalsAcrossTheHourlyHistoryMergeAndOrderTheirRows) {
  const int64_t h = kT0 - 3600;  // the hour part: 09:00-10:00, the minute part from 10:00
  std::string sql = "BEGIN;";
  auto hourRow = [&](const char* table, const std::string& cols) {
    sql += std::string("INSERT INTO ") + table + " VALUES (" + cols + ");";
  };
  hourRow("nv_flow_hour_dscp", N(h) + ",0,0,'e1',46,400,4,60,3600");
  hourRow("nv_flow_hour_dscp", N(h) + ",0,0,'e1',10,300,3,60,3600");
  hourRow("nv_flow_hour_dscp", N(h) + ",5,0,'e1',8,9999,9,60,3600");
  hourRow("nv_flow_hour_talker", N(h) + ",0,0,'e1','192.0.2.1',500,5,60,3600");
  hourRow("nv_flow_hour_talker", N(h) + ",0,0,'e1','192.0.2.2',700,7,60,3600");
  hourRow("nv_flow_hour_talker", N(h) + ",5,0,'e1','198.51.100.5',9000,90,60,3600");
  hourRow("nv_flow_hour_talker", N(h) + ",5,1,'','198.51.100.6',8000,80,60,300");
  sql += "INSERT INTO nv_flow_talker VALUES (" + N(kT0) + ",'e1','192.0.2.1',300,3,0);";
  sql += "INSERT INTO nv_flow_talker VALUES (" + N(kT0) + ",'e2','192.0.2.3',1000,10,0);";
  sql += "INSERT INTO nv_flow_talker VALUES (" + N(kT0) + ",'e1','198.51.100.7',20000,200,7);";
  sql += "INSERT INTO nv_flow_talker VALUES (" + N(kT0 + 60) + ",'e1','198.51.100.5',100,1,5);";
  sql += "INSERT INTO nv_flow_summary VALUES (5," + N(kT0) + ",300,1,'','198.51.100.5',''," + "0,0,0,0,50,1,0);";
  sql += "INSERT INTO nv_flow_summary VALUES (6," + N(kT0) + ",300,1,'','198.51.100.8',''," + "0,0,0,0,60000,6,0);";
  sql += "INSERT INTO nv_flow_summary VALUES (6," + N(kT0 + 3300) + ",600,1,'','198.51.100.9',''," +
         "0,0,0,0,1,1,0);";
  sql += "INSERT INTO nv_flow_app VALUES (" + N(kT0) + ",'e1',17,53,'dns',2,100,1,0);";
  sql += "INSERT INTO nv_flow_app VALUES (" + N(kT0) + ",'e2',17,53,'dns',2,100,1,0);";
  sql += "INSERT INTO nv_flow_app VALUES (" + N(kT0 + 60) + ",'e1',17,53,'dns',2,100,1,0);";
  sql += "INSERT INTO nv_flow_app VALUES (" + N(kT0) + ",'e1',0,0,'',4,40,4,0);";
  sql += "INSERT INTO nv_flow_app VALUES (" + N(kT0) + ",'e2',0,0,'',4,40,4,0);";
  sql += "INSERT INTO nv_flow_app VALUES (" + N(kT0) + ",'e1',6,443,'https',2,300,3,7);";
  hourRow("nv_flow_hour_app", N(h) + ",0,0,'e1',17,53,'dns',2,1000,10,60,3600");
  hourRow("nv_flow_hour_app", N(h) + ",0,0,'e2',17,53,'dns',2,1000,10,60,3600");
  hourRow("nv_flow_hour_app", N(h) + ",0,0,'e1',6,22,'ssh',2,300,3,20,3600");
  hourRow("nv_flow_hour_app", N(h) + ",0,0,'e1',6,23,'telnet',2,300,3,5,3600");
  ASSERT_EQ("", Q(sql + "COMMIT;"));

  // DSCP: the caller's minute totals 0 and 46, the hour's 46 and 10
  std::vector<FlowFigureRow> classes = {Dscp(0, 500, 5), Dscp(46, 300, 3)};
  EXPECT_EQ(2, CFlowFigures(&store).DscpTotalsWithHours(h, kT0, "", 0, &classes));
  EXPECT_EQ("d46 700/7;d0 500/5;d10 300/3", Classes(classes));
  classes = {Dscp(46, 300, 3), Dscp(12, 300, 1)};  // equal bytes: ascending DSCP
  EXPECT_EQ(3, CFlowFigures(&store).DscpTotalsWithHours(h, kT0, "e1", -1, &classes));
  EXPECT_EQ("d8 9999/9;d46 700/7;d10 300/3;d12 300/1", Classes(classes));
  classes = {Dscp(46, 1, 1)};
  EXPECT_EQ(0, CFlowFigures(&store).DscpTotalsWithHours(h, kT0, "e2", 0, &classes));
  EXPECT_EQ("d46 1/1", Classes(classes));
  EXPECT_EQ(-1, CFlowFigures(&store).DscpTotalsWithHours(h, kT0, "", 0, nullptr));

  // this server's talkers over both parts; ties by address
  std::vector<FlowFigureRow> talkers;
  EXPECT_EQ(3, CFlowFigures(&store).TopTalkersWithHours(h, kT0, kT0, 0, "", 0, &talkers));
  EXPECT_EQ("192.0.2.3 1000/10;192.0.2.1 800/8;192.0.2.2 700/7", Talkers(talkers));
  talkers.clear();
  EXPECT_EQ(1, CFlowFigures(&store).TopTalkersWithHours(h, kT0, kT0, 0, "e1", 1, &talkers));
  EXPECT_EQ("192.0.2.1 800/8", Talkers(talkers));

  struct AllSources {
    const char* name;
    int64_t hourFrom, hourTo, to, probe;
    std::string rows;
    int64_t bytes, count;
  };
  const AllSources all[] = {
      {"probe 0: no summaries", h, kT0, 0, 0, "192.0.2.3 1000/10;192.0.2.1 800/8;192.0.2.2 700/7", 2500, 3},
      {"probe -1: every source and every summary", h, kT0, 0, -1,
       "198.51.100.8 60000/6;198.51.100.7 20000/200;198.51.100.5 9150/92;198.51.100.6 8000/80;"
       "192.0.2.3 1000/10;192.0.2.1 800/8;192.0.2.2 700/7;198.51.100.9 1/1",
       99651, 8},
      {"probe -1 to 10:55: the period to 11:05 left out", h, kT0, kT0 + 3300, -1, "", 99650, 7},
      {"probe 5: its raw rows and summaries", h, kT0, 0, 5, "198.51.100.5 9150/92;198.51.100.6 8000/80", 17150, 2},
      {"an empty hour part", kT0, kT0, 0, 0, "192.0.2.3 1000/10;192.0.2.1 300/3", 1300, 2},
  };
  for (const AllSources& c : all) {
    SCOPED_TRACE(c.name);
    talkers.assign(1, FlowFigureRowInit());
    int64_t bytes = -5, count = -5;
    EXPECT_EQ(static_cast<int>(c.count), CFlowFigures(&store).TopTalkersAllSources(c.hourFrom, c.hourTo, kT0, c.to, "", c.probe, 25,
                                                                    &talkers, &bytes, &count));
    talkers.erase(talkers.begin());
    if (!c.rows.empty()) {
      EXPECT_EQ(c.rows, Talkers(talkers));
    }
    EXPECT_EQ(c.bytes, bytes);
    EXPECT_EQ(c.count, count);
  }
  int64_t bytes = -5, count = -5;
  EXPECT_EQ(-1, CFlowFigures(&store).TopTalkersAllSources(h, kT0, kT0, 0, "", 0, 0, nullptr, &bytes, &count));
  EXPECT_EQ(0, bytes);
  EXPECT_EQ(0, count);

  // applications: one minute of two exporters counts once, the class-4 row
  // of two exporters twice
  std::vector<FlowAppRow> apps;
  EXPECT_EQ(3, CFlowFigures(&store).AppTotals(kT0, "", &apps, 0, -1));
  EXPECT_EQ("dns 17/53 c2 300/3 2m;https 6/443 c2 300/3 1m; 0/0 c4 80/8 2m", Apps(apps));
  apps.clear();
  EXPECT_EQ(2, CFlowFigures(&store).AppTotals(kT0, "e1", &apps, kT0 + 60, 0));
  EXPECT_EQ("dns 17/53 c2 100/1 1m @e1; 0/0 c4 40/4 1m @e1", Apps(apps));
  // the hour part: dns of two exporters adds 120 minutes; ssh and telnet are
  // appended in order
  apps.clear();
  ASSERT_EQ(2, CFlowFigures(&store).AppTotals(kT0, "", &apps, 0, 0));
  EXPECT_EQ(3, CFlowFigures(&store).AppTotalsWithHours(h, kT0, "", 0, &apps));
  EXPECT_EQ("dns 17/53 c2 2300/23 122m;ssh 6/22 c2 300/3 20m;telnet 6/23 c2 300/3 5m; 0/0 c4 80/8 2m", Apps(apps));
  std::vector<FlowAppRow> none;
  EXPECT_EQ(0, CFlowFigures(&store).AppTotalsWithHours(h, kT0, "", 7, &none));
  EXPECT_TRUE(none.empty());
  EXPECT_EQ(-1, CFlowFigures(&store).AppTotalsWithHours(h, kT0, "", 0, nullptr));
  FlowAppRow a, b;
  a.app = "ab";
  b.app = "abc";
  EXPECT_TRUE(FlowAppRowBefore(a, b));
  b.app = "ab";
  b.proto = 6;
  EXPECT_TRUE(FlowAppRowBefore(a, b));
  a.bytes = 1;
  EXPECT_TRUE(FlowAppRowBefore(a, b));
  EXPECT_FALSE(FlowAppRowBefore(b, a));
}

// The talker and conversation figures sum in memory; the statements of
// their definition, run by the sqlite3 program, give the same rows.
TEST_F(FlowSeriesTest, TopFiguresAgreeWithTheirStatementsInTheSqlite3Program) {
  flowgen::Shape shape;
  shape.from = kT0 - 3600;
  shape.minutes = 180;
  shape.exporters = 3;
  shape.talkers = 40;
  shape.convs = 6;
  ASSERT_EQ(0, flowgen::Generate(file, shape));
  // conversations of other protocols, ports and classes beside the
  // generator's TCP 443
  ASSERT_EQ("", Q("INSERT INTO nv_flow_conv SELECT bucket_ts, exporter_ip, src, dst, 17, 53, bytes, packets, 46, pbid "
                  "FROM nv_flow_conv WHERE bucket_ts % 120 = 0;"));
  std::vector<std::string> hours;
  for (int64_t h = kT0 - 3600; h < kT0; h += 3600) FlowStore::BuildHourStatements(30, &hours, h, kT0 + 86400);
  for (const std::string& sql : hours) ASSERT_EQ("", Q(sql + ";"));
  auto cli = [&](const std::string& sql) {
    std::string out;
    for (std::string line : SplitLines(Q(sql))) {
      const size_t a = line.find('|'), b = line.find('|', a + 1);
      out += (out.empty() ? "" : ";") + line.substr(0, a) + " " + line.substr(a + 1, b - a - 1) + "/" +
             line.substr(b + 1);
    }
    return out;
  };
  struct Case {
    int64_t from, to, probe;
    const char* exporter;
    int limit;
  };
  const Case minuteCases[] = {
      {kT0 - 3600, 0, -1, "", 0}, {kT0, kT0 + 1800, 0, "", 7}, {kT0 - 600, 0, 1, "10.0.1.2", 50}};
  for (const Case& c : minuteCases) {
    SCOPED_TRACE(N(c.from) + " " + N(c.to) + " " + N(c.probe) + " " + c.exporter);
    std::string where = " WHERE bucket_ts >= " + N(c.from);
    if (c.to > 0) where += " AND bucket_ts < " + N(c.to);
    if (c.probe >= 0) where += " AND pbid = " + N(c.probe);
    if (*c.exporter) where += std::string(" AND exporter_ip = '") + c.exporter + "'";
    std::vector<FlowFigureRow> out;
    ASSERT_GT(CFlowFigures(&store).TopTalkers(c.from, c.exporter, c.limit, &out, c.to, c.probe), 0);
    EXPECT_EQ(cli("SELECT addr, SUM(bytes), SUM(packets) FROM nv_flow_talker" + where +
                  " GROUP BY addr ORDER BY SUM(bytes) DESC, addr LIMIT " + N(c.limit > 0 ? c.limit : 20) + ";"),
              Talkers(out));
    out.clear();
    ASSERT_GT(CFlowFigures(&store).TopConversations(c.from, c.exporter, c.limit, &out, c.to, c.probe), 0);
    std::string conversations;
    for (const FlowFigureRow& r : out) {
      conversations += r.src + "|" + r.dst + "|" + N(r.proto) + "|" + N(r.dst_port) + "|" + N(r.dscp) + "|" +
                       N(r.bytes) + "|" + N(r.packets) + "\n";
    }
    EXPECT_EQ(Q("SELECT src, dst, proto, dst_port, dscp, SUM(bytes), SUM(packets) FROM nv_flow_conv" + where +
                " GROUP BY src, dst, proto, dst_port, dscp ORDER BY SUM(bytes) DESC, src, dst, proto, dst_port, dscp "
                "LIMIT " + N(c.limit > 0 ? c.limit : 20) + ";") + "\n",
              conversations);
  }
  const Case allCases[] = {{kT0 - 3600, 0, -1, "", 0}, {kT0, kT0 + 3600, 0, "", 0}, {kT0, 0, 2, "", 0},
                           {kT0, kT0 + 1800, -1, "10.0.0.3", 0}};
  for (const Case& c : allCases) {
    SCOPED_TRACE(N(c.from) + " " + N(c.to) + " " + N(c.probe) + " " + c.exporter);
    const std::string byProbe = c.probe >= 0 ? " AND pbid = " + N(c.probe) : "";
    const std::string byExporter = *c.exporter ? std::string(" AND exporter_ip = '") + c.exporter + "'" : "";
    std::string parts = "SELECT addr, bytes AS b, packets AS p FROM nv_flow_hour_talker WHERE bucket_ts >= " +
                        N(kT0 - 3600) + " AND bucket_ts < " + N(c.from) + byProbe + byExporter +
                        " UNION ALL SELECT addr, bytes AS b, packets AS p FROM nv_flow_talker WHERE bucket_ts >= " +
                        N(c.from) + (c.to > 0 ? " AND bucket_ts < " + N(c.to) : "") + byProbe + byExporter;
    if (c.probe != 0) {
      parts += " UNION ALL SELECT a AS addr, bytes AS b, packets AS p FROM nv_flow_summary WHERE kind = 1 AND "
               "period_start >= " + N(c.from) + (c.to > 0 ? " AND period_start + period_s <= " + N(c.to) : "") +
               (c.probe > 0 ? " AND pbid = " + N(c.probe) : "");
    }
    std::vector<FlowFigureRow> out;
    int64_t bytes = 0, count = 0;
    const int n = CFlowFigures(&store).TopTalkersAllSources(kT0 - 3600, c.from, c.from, c.to, c.exporter, c.probe, 0, &out, &bytes,
                                             &count);
    ASSERT_GT(n, 0);
    EXPECT_EQ(cli("SELECT addr, SUM(b), SUM(p) FROM (" + parts + ") GROUP BY addr ORDER BY SUM(b) DESC, addr LIMIT "
                  "5000;"),
              Talkers(out));
    EXPECT_EQ(Q("SELECT SUM(b) || '|' || COUNT(DISTINCT addr) FROM (" + parts + ");"), N(bytes) + "|" + N(count));
  }
}

TEST_F(FlowSeriesTest, SevenThousandTalkersGiveFiveThousandRowsAndTheWholeWindowsCount) {
  ASSERT_EQ("", Q("WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < 7000) "
                  "INSERT INTO nv_flow_talker SELECT " + N(kT0) + ", 'e1', '10.' || (i / 256) || '.' || (i % 256) "
                  "|| '.1', i, 1, 0 FROM n;"));
  std::vector<FlowFigureRow> talkers;
  int64_t bytes = 0, count = 0;
  EXPECT_EQ(5000, CFlowFigures(&store).TopTalkersAllSources(kT0 - 3600, kT0, kT0, 0, "", -1, 100, &talkers, &bytes, &count));
  EXPECT_EQ(7000, count);
  EXPECT_EQ(7000LL * 7001 / 2, bytes);
  ASSERT_EQ(5000u, talkers.size());
  EXPECT_EQ(7000, talkers.front().bytes);
  EXPECT_EQ(2001, talkers.back().bytes);
}

TEST_F(FlowSeriesTest, AppHistoryStartTakesTheHourWhereMinuteRowsWereRemoved) {
  const std::string minute = "INSERT INTO nv_flow_app VALUES (" + N(kT0 + 20 * kMin) + ",'e1',6,443,'https',2,1,1,0);";
  auto hour = [](int64_t at) {
    return "INSERT INTO nv_flow_hour_app VALUES (" + N(at) + ",0,0,'e1',6,443,'https',2,1,1,60,3600);";
  };
  EXPECT_EQ(0, CFlowFigures(&store).AppHistoryStart());  // neither
  ASSERT_EQ("", Q(minute));
  EXPECT_EQ(kT0 + 20 * kMin, CFlowFigures(&store).AppHistoryStart());  // no hour rows
  ASSERT_EQ("", Q(hour(kT0)));
  EXPECT_EQ(kT0 + 20 * kMin, CFlowFigures(&store).AppHistoryStart());  // the floor not after 10:00
  store.SetHourlyDays(90);
  store.RaiseMinuteFloor(kT0 + 10 * kMin);
  ASSERT_GT(store.MinuteFloor(), kT0);
  EXPECT_EQ(kT0, CFlowFigures(&store).AppHistoryStart());  // the floor after 10:00
  ASSERT_EQ("", Q(hour(kT0 - 2 * 3600)));
  EXPECT_EQ(kT0 - 2 * 3600, CFlowFigures(&store).AppHistoryStart());  // hour rows from 08:00
  ASSERT_EQ("", Q("DELETE FROM nv_flow_app;"));
  EXPECT_EQ(kT0 - 2 * 3600, CFlowFigures(&store).AppHistoryStart());
}

}  // namespace
