// The flow heat maps on flows.db fixtures written by the sqlite3 program:
// the window and step rules (local days at UTC+1 and UTC+05:30, the fit to
// summary periods, the hourly history before the minute floor), the
// exporter filter flag, the week of one remote row, the folding of
// applications, labelled rows and the error texts, as one table of calls;
// and the week answer parsed by node.
#include "pages/flows/flow_heat_map.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include "flows/flow_store.h"
#include "tests/telemetry/telemetry_test_support.h"
#include "tests/service/tz_scope.h"

namespace {

constexpr int64_t D0 = 1799971200; // a UTC midnight (a Friday)
constexpr int64_t NOW = D0 + 12 * 3600 + 100;

std::string N(int64_t v) { return std::to_string(v); }

using TimeZone = nvtest::TzScope;

// A store whose file is written by sqlite3 while it is closed.
class Store {
public:
  Store(const std::string &tag, const std::string &sql) : dir_(tag) {
    const std::string path = dir_.path + "/flows.db";
    EXPECT_EQ(0, store.Open(path));
    store.Close();
    EXPECT_EQ("", teltest::Sqlite3(path, sql));
    EXPECT_EQ(0, store.Open(path));
  }
  ~Store() { store.Close(); }
  FlowStore store;

private:
  teltest::TempFolder dir_;
};

std::string Minute(const char *table, int64_t t, const std::string &columns,
                   const std::string &values) {
  return "INSERT INTO " + std::string(table) + " (bucket_ts, " + columns +
         ") VALUES (" + N(t) + ", " + values + ");";
}

// Minute rows over the last days, five exporters and one without address,
// talker rows and summaries of two probes, eleven applications.
std::string RecentSql() {
  std::string sql;
  const char *dscp = "nv_flow_dscp";
  const std::string cols = "exporter_ip, dscp, bytes, packets, pbid";
  for (int d = 1; d <= 4; ++d)
    sql +=
        Minute(dscp, D0 - d * 86400 + 7200, cols, "'10.0.0.1', 0, 1000, 10, 0");
  const int64_t m = (NOW - 1200) / 60 * 60;
  const char *exporters[] = {"10.0.0.1", "10.0.0.2", "10.0.0.3",
                             "10.0.0.4", "10.0.0.5", ""};
  for (int i = 0; i < 6; ++i)
    sql += Minute(dscp, m, cols,
                  "'" + std::string(exporters[i]) + "', 46, " +
                      N(600 - 100 * i) + ", 5, 0");
  sql += Minute("nv_flow_talker", m, "exporter_ip, addr, bytes, packets, pbid",
                "'10.0.0.1', '192.0.2.7', 70, 1, 0");
  sql += Minute("nv_flow_iface", m,
                "exporter_ip, if_index, in_bytes, out_bytes, pbid",
                "'10.0.0.1', 3, 10, 20, 0");
  const int64_t p900 = (NOW - 3600) / 900 * 900 + 900;
  sql += "INSERT INTO nv_flow_summary (pbid, period_start, period_s, kind, "
         "exporter_ip, a, b, proto, dst_port, dscp, "
         "if_index, bytes, packets, out_bytes) VALUES (7, " +
         N(p900) +
         ", 900, 3, '10.9.9.9', '', '', 0, 0, 0, 1, "
         "900, 0, 0), (8, " +
         N(NOW / 3600 * 3600 - 3600) +
         ", 3600, 1, '', '192.0.2.7', '', 0, 0, 0, 0, 3600, 9, 0);";
  for (int i = 1; i <= 11; ++i) {
    const std::string app =
        "'app" + std::string(i < 10 ? "0" : "") + N(i) + "'";
    for (int64_t t : {m, m + 60}) {
      sql += Minute("nv_flow_app", t,
                    "exporter_ip, proto, port, app, cls, bytes, packets, pbid",
                    "'10.0.0.1', 6, " + N(1000 + i) + ", " + app + ", 1, " +
                        N(100 * i) + ", 1, 0");
      if (i <= 10)
        sql += Minute(
            "nv_flow_app", t,
            "exporter_ip, proto, port, app, cls, bytes, packets, pbid",
            "'10.0.0.2', 6, " + N(1000 + i) + ", " + app + ", 1, 5, 1, 0");
    }
  }
  return sql;
}

// Hour rows before a minute floor, and minute rows after it.
std::string FloorSql() {
  const std::string meta = "INSERT OR REPLACE INTO nv_flow_meta (k, v) VALUES ";
  std::string sql = meta + "('minute_floor', " + N(D0 + 10 * 3600) + ");" +
                    meta + "('rollup_since', " + N(D0 - 2 * 86400) + ");" +
                    meta + "('rollup_until', " + N(D0 + 10 * 3600) + ");";
  for (int h : {8, 9})
    sql += "INSERT INTO nv_flow_hour_dscp (bucket_ts, pbid, src, exporter_ip, "
           "dscp, bytes, packets, minutes, "
           "period_s) VALUES (" +
           N(D0 + h * 3600) + ", 0, 0, '10.0.0.1', 46, " + N(h * 1000) +
           ", 1, 60, 3600);";
  sql += Minute("nv_flow_dscp", D0 + 11 * 3600 + 120,
                "exporter_ip, dscp, bytes, packets, pbid",
                "'10.0.0.1', 46, 5, 1, 0");
  return sql;
}

// Four weeks of hourly history holding one row of remote probe 7.
std::string WeekSql() {
  const std::string meta = "INSERT OR REPLACE INTO nv_flow_meta (k, v) VALUES ";
  return meta + "('minute_floor', " + N(D0) + ");" + meta +
         "('rollup_since', " + N(D0 - 27 * 86400) + ");" + meta +
         "('rollup_until', " + N(D0) + ");" +
         "INSERT INTO nv_flow_hour_exporter (bucket_ts, pbid, src, "
         "exporter_ip, bytes, packets, minutes, period_s) "
         "VALUES (" +
         N(D0 - 3 * 86400 + 5 * 3600) +
         ", 7, 0, '10.7.0.1', 4000, 4, 60, 3600);";
}

std::string Rel(int64_t t) { return (t >= D0 ? "+" : "") + N(t - D0); }

// The result in one line: step, query step, window relative to D0, flags,
// cells (t, exporter, key, a/b, minutes, origin), rows, week.
std::string Describe(int rc, const FlowHeatResult &r) {
  if (rc != 0)
    return "error " + r.error;
  std::string out = "step " + N(r.step) + " q " + N(r.query_step) + " [" +
                    Rel(r.start) + "," + Rel(r.until) + ")";
  if (r.exporter_filter_unsupported)
    out += " exfilter";
  if (r.derived)
    out += " derived";
  if (r.kind == kFlowHeatWeek) {
    int values = 0, unknown = 0, obsDiffers = 0;
    for (const FlowWeekCell &c : r.week) {
      values += c.status == "value";
      unknown += c.status == "unknown";
      obsDiffers += c.n_obs != c.n_rec;
    }
    return out + " week" + (r.week_remote ? " remote" : "") + " value " +
           N(values) + " unknown " + N(unknown) + " obs!=rec " + N(obsDiffers);
  }
  out += " cells";
  for (const FlowHeatCell &c : r.cells) {
    out += " " + Rel(c.t) + "/" + c.exporter;
    if (r.kind == kFlowHeatIface)
      out += "/if" + N(c.if_index);
    if (r.kind == kFlowHeatDscp)
      out += "/d" + N(c.dscp);
    if (r.kind == kFlowHeatApp)
      out += "/" + (c.other ? std::string("other") : c.app);
    out += "=" + N(c.a) + ":" + N(c.b) + "n" + N(c.minutes) +
           (c.origin ? "o" + N(c.origin) : "");
  }
  if (r.kind == kFlowHeatApp)
    out += " folded " + N(r.apps_folded);
  for (const FlowHeatRow &row : r.rows)
    out +=
        " row " + row.label + "=" + N(row.bytes) + "/" + N(row.statuses.size());
  if (!r.rows.empty() || r.rows_left_out)
    out += " left " + N(r.rows_left_out);
  return out;
}

struct HeatCall {
  const char *name;
  int fixture; // 0 recent, 1 floor, 2 week, 3 no store
  const char *tz;
  int32_t kind;
  int64_t since; // relative to NOW
  int64_t step;
  int64_t pbid;
  const char *exporter;
  const char *address;
  int32_t rows;
  const char *expect;
};

TEST(FlowHeatMap, TheWindowStepCellsRowsAndErrorsOfEachCall) {
  Store recent("heatrecent", RecentSql());
  Store floor("heatfloor", FloorSql());
  Store week("heatweek", WeekSql());
  FlowStore *stores[] = {&recent.store, &floor.store, &week.store, nullptr};
  const HeatCall calls[] = {
      {"window shorter than a step", 0, "UTC", kFlowHeatExporter, -100, 3600, 0,
       "", "", 3, "step 3600 q 3600 [+43200,+43200) cells"},
      {"local days at UTC+1", 0, "Europe/Berlin", kFlowHeatExporter, -5 * 86400,
       86400, 0, "10.0.0.1", "", 0,
       "step 86400 q 3600 [-349200,-3600) cells -349200/10.0.0.1=1000:10n1 "
       "-262800/10.0.0.1=1000:10n1 -176400/10.0.0.1=1000:10n1 "
       "-90000/10.0.0.1=1000:10n1"},
      {"local days at UTC+05:30", 0, "Asia/Kolkata", kFlowHeatExporter,
       -5 * 86400, 86400, 0, "10.0.0.1", "", 0,
       "step 86400 q 1800 [-365400,-19800) cells -365400/10.0.0.1=1000:10n1 "
       "-279000/10.0.0.1=1000:10n1 -192600/10.0.0.1=1000:10n1 "
       "-106200/10.0.0.1=1000:10n1"},
      {"900 s summaries with step 300", 0, "UTC", kFlowHeatExporter, -3600, 300,
       -1, "", "", 0,
       "step 900 q 300 [+40500,+43200) derived cells "
       "+40500/10.9.9.9=900:0n15o2 +41400/=100:5n1 +41400/10.0.0.1=600:5n1 "
       "+41400/10.0.0.2=500:5n1 +41400/10.0.0.3=400:5n1 "
       "+41400/10.0.0.4=300:5n1 +41400/10.0.0.5=200:5n1"},
      {"3600 s summaries on an address", 0, "UTC", kFlowHeatAddr, -7200, 300,
       -1, "", "192.0.2.7", 0,
       "step 3600 q 300 [+39600,+43200) cells +39600/=3600:9n60o2 "
       "+39600/10.0.0.1=70:1n1"},
      {"dscp before the minute floor", 1, "UTC", kFlowHeatDscp, -4 * 3600, 300,
       0, "", "", 0,
       "step 3600 q 3600 [+32400,+43200) cells +32400//d46=9000:1n60 "
       "+39600//d46=5:1n1"},
      {"dscp exporter filter on a probe", 0, "UTC", kFlowHeatDscp, -3600, 0, 7,
       "10.0.0.1", "", 0, "step 60 q 60 [+39720,+43260) exfilter cells"},
      {"addr exporter filter on a probe", 0, "UTC", kFlowHeatAddr, -3600, 0, 7,
       "10.0.0.1", "192.0.2.7", 0,
       "step 60 q 60 [+39720,+43260) exfilter cells"},
      {"iface exporter filter on a probe", 0, "UTC", kFlowHeatIface, -3600, 0,
       7, "10.0.0.1", "", 0, "step 60 q 60 [+39720,+43260) cells"},
      {"week of one remote row", 2, "UTC", kFlowHeatWeek, 0, 0, -1, "", "", 0,
       "step 3600 q 3600 [-2376000,+43200) week remote value 1 unknown 167 "
       "obs!=rec 0"},
      {"eleven applications", 0, "UTC", kFlowHeatApp, -3600, 0, 0, "", "", 0,
       "step 60 q 60 [+39720,+43260) cells +42060//app02=205:2n1 "
       "+42060//app03=305:2n1 +42060//app04=405:2n1 +42060//app05=505:2n1 "
       "+42060//app06=605:2n1 +42060//app07=705:2n1 +42060//app08=805:2n1 "
       "+42060//app09=905:2n1 +42060//app10=1005:2n1 +42060//app11=1100:1n1 "
       "+42060//other=105:2n1 +42120//app02=205:2n1 +42120//app03=305:2n1 "
       "+42120//app04=405:2n1 +42120//app05=505:2n1 +42120//app06=605:2n1 "
       "+42120//app07=705:2n1 +42120//app08=805:2n1 +42120//app09=905:2n1 "
       "+42120//app10=1005:2n1 +42120//app11=1100:1n1 +42120//other=105:2n1 "
       "folded 1"},
      {"ten applications", 0, "UTC", kFlowHeatApp, -3600, 0, 0, "10.0.0.2", "",
       0,
       "step 60 q 60 [+39720,+43260) cells +42060//app01=5:1n1 "
       "+42060//app02=5:1n1 +42060//app03=5:1n1 +42060//app04=5:1n1 "
       "+42060//app05=5:1n1 +42060//app06=5:1n1 +42060//app07=5:1n1 "
       "+42060//app08=5:1n1 +42060//app09=5:1n1 +42060//app10=5:1n1 "
       "+42120//app01=5:1n1 +42120//app02=5:1n1 +42120//app03=5:1n1 "
       "+42120//app04=5:1n1 +42120//app05=5:1n1 +42120//app06=5:1n1 "
       "+42120//app07=5:1n1 +42120//app08=5:1n1 +42120//app09=5:1n1 "
       "+42120//app10=5:1n1 folded 0"},
      {"three rows of five exporters", 0, "UTC", kFlowHeatExporter, -3600, 600,
       0, "", "", 3,
       "step 600 q 600 [+40200,+43200) cells +42000/=100:5n1 "
       "+42000/10.0.0.1=600:5n1 +42000/10.0.0.2=500:5n1 "
       "+42000/10.0.0.3=400:5n1 +42000/10.0.0.4=300:5n1 "
       "+42000/10.0.0.5=200:5n1 row 10.0.0.1=600/5 row 10.0.0.2=500/5 row "
       "10.0.0.3=400/5 left 3"},
      {"rows of this site", 0, "UTC", kFlowHeatExporter, -3600, 600, 0, "", "",
       8,
       "step 600 q 600 [+40200,+43200) cells +42000/=100:5n1 "
       "+42000/10.0.0.1=600:5n1 +42000/10.0.0.2=500:5n1 "
       "+42000/10.0.0.3=400:5n1 +42000/10.0.0.4=300:5n1 "
       "+42000/10.0.0.5=200:5n1 row 10.0.0.1=600/5 row 10.0.0.2=500/5 row "
       "10.0.0.3=400/5 row 10.0.0.4=300/5 row 10.0.0.5=200/5 row this "
       "site=100/5 left 0"},
      {"rows of all sites", 0, "UTC", kFlowHeatExporter, -3600, 600, -1, "", "",
       8,
       "step 900 q 900 [+40500,+43200) derived cells "
       "+40500/10.9.9.9=900:0n15o2 +41400/=100:5n1 +41400/10.0.0.1=600:5n1 "
       "+41400/10.0.0.2=500:5n1 +41400/10.0.0.3=400:5n1 "
       "+41400/10.0.0.4=300:5n1 +41400/10.0.0.5=200:5n1 row 10.9.9.9=900/3 row "
       "10.0.0.1=600/3 row 10.0.0.2=500/3 row 10.0.0.3=400/3 row "
       "10.0.0.4=300/3 row 10.0.0.5=200/3 row remote sites (summaries)=100/3 "
       "left 0"},
      {"no store", 3, "UTC", kFlowHeatExporter, -3600, 0, 0, "", "", 0,
       "error flow store not available"},
      {"kind 7", 0, "UTC", 7, -3600, 0, 0, "", "", 0, "error kind"},
      {"address empty", 0, "UTC", kFlowHeatAddr, -3600, 0, 0, "", "", 0,
       "error addr"},
  };
  for (const HeatCall &c : calls) {
    TimeZone tz(c.tz);
    FlowHeatResult r;
    const int rc =
        BuildFlowHeatMap(nullptr, stores[c.fixture], c.kind, NOW, NOW + c.since,
                         c.step, c.pbid, c.exporter, c.address, c.rows, &r);
    EXPECT_EQ(Describe(rc, r), c.expect) << c.name;
  }
}

} // namespace

namespace {

std::string NodeParses(const std::string &text) {
  teltest::TempFolder dir("heatjson");
  const std::string file = dir.path + "/answer.json";
  {
    std::ofstream out(file);
    out << text;
  }
  const std::string cmd =
      std::string(NV_NODE_PROGRAM) +
      " -e 'JSON.parse(require(\"fs\").readFileSync(process.argv[1],\"utf8\"));"
      "process.stdout.write(\"parsed\")' '" +
      file + "' 2>&1";
  std::string got;
  if (FILE *p = popen(cmd.c_str(), "r")) {
    char buf[4096];
    size_t n = 0;
    while ((n = fread(buf, 1, sizeof buf, p)) > 0)
      got.append(buf, n);
    pclose(p);
  }
  return got;
}

bool StartsWith(const std::string &text, const std::string &head) {
  return text.rfind(head, 0) == 0;
}
bool EndsWith(const std::string &text, const std::string &tail) {
  return text.size() >= tail.size() &&
         text.compare(text.size() - tail.size(), tail.size(), tail) == 0;
}

TEST(FlowHeatMap, TheWeekAndCellAnswersAreTheirGoldenTextsAndParse) {
  TimeZone tz("UTC");
  FlowHeatResult r;
  r.kind = kFlowHeatWeek;
  r.from = D0 - 28 * 86400;
  r.until = D0;
  r.step = 3600;
  r.coverage = "{\"known\":false}";
  r.week.resize(168);
  for (int i = 0; i < 168; ++i) {
    r.week[i].dow = i / 24 + 1;
    r.week[i].hour = i % 24;
    r.week[i].status = "unknown";
  }
  r.week[0] = {1, 0, 250, 1000, 4, 4, 4, "value", 0};
  r.week_remote = true;
  std::string week;
  FlowWeekJson(&week, r, D0 + 5);
  EXPECT_PRED2(StartsWith, week,
               "{\"ok\":true,\"now\":1799971205,\"kind\":\"week\",\"since\":"
               "1797552000,\"until\":1799971200,\"step\":3600,"
               "\"open_from\":1799971200,\"weeks\":4,");
  EXPECT_NE(week.find(",\"week_start\":\"monday\",\"utc_offsets\":[["),
            std::string::npos)
      << week;
  EXPECT_NE(
      week.find(
          ",\"cells\":[{\"dow\":1,\"hour\":0,\"a\":250,\"sum\":1000,\"n_rec\":"
          "4,\"n_obs\":4,\"samples\":4,"
          "\"kind\":\"value\",\"n_pre\":0},{\"dow\":1,\"hour\":1,\"a\":0,"),
      std::string::npos)
      << week;
  EXPECT_PRED2(EndsWith, week,
               "\"a\":0,\"sum\":0,\"n_rec\":0,\"n_obs\":0,\"samples\":0,"
               "\"kind\":\"unknown\",\"n_pre\":0}],\"coverage\":"
               "{\"known\":false},\"remote\":true}");
  EXPECT_EQ(NodeParses(week), "parsed");

  FlowHeatResult e;
  e.kind = kFlowHeatIface;
  e.start = D0;
  e.until = D0 + 120;
  e.step = 60;
  e.joined = true;
  e.coverage = "{}";
  FlowHeatCell cell;
  cell.t = D0;
  cell.exporter = "10.0.0.1\"<";
  cell.if_index = 3;
  cell.a = 10;
  cell.b = 20;
  cell.minutes = 1;
  cell.origin = 1;
  cell.did = 4;
  cell.device = "core";
  cell.if_name = "eth0";
  e.cells.push_back(cell);
  std::string cells;
  FlowHeatJson(&cells, e, D0 + 130);
  const size_t at = cells.find(",\"cells\":");
  ASSERT_NE(at, std::string::npos);
  EXPECT_PRED2(StartsWith, cells,
               "{\"ok\":true,\"now\":1799971330,\"kind\":\"iface\",\"since\":"
               "1799971200,\"until\":1799971320,\"step\":60,"
               "\"open_from\":1799971320");
  EXPECT_EQ(cells.substr(at),
            ",\"cells\":[{\"t\":1799971200,\"exporter\":\"10.0.0."
            "1\\\"\\u003c\",\"if\":3,\"a\":10,\"b\":20,\"n\":1,"
            "\"site\":\"remote\",\"did\":4,\"device\":\"core\",\"name\":"
            "\"eth0\",\"alias\":\"\",\"speed\":0}],"
            "\"coverage\":{}}");
  EXPECT_EQ(NodeParses(cells), "parsed");
}

} // namespace
