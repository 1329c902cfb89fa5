// The figure queries of the minute tables and of the probes' summaries over
// fixture stores filled with the sqlite3 program, the read-only figure
// connection (its fall-back to the writer's lock, its life with the store),
// a step error reported as one, and a long figure read while a listener
// adds records.
#include <gtest/gtest.h>
#include <sqlite3.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <functional>
#include <map>
#include <mutex>
#include <thread>

#include "flows/attribution/flow_attribution.h"
#include "flows/figures/flow_figures.h"
#include "flows/figures/flow_figure_queries.h"
#include "flows/flow_store.h"
#include "service/process/history_pause.h"
#include "tests/flows/store/flow_store_generator.h"
#include "tests/telemetry/telemetry_test_support.h"

namespace {

using teltest::LogCapture;
using teltest::Occurrences;
using teltest::Sqlite3;
using teltest::TempFolder;

constexpr int64_t kT0 = 20000LL * 86400 + 10 * 3600;  // 2024-10-04 10:00 UTC

std::string N(int64_t v) { return std::to_string(v); }

// "src>dst proto/port dscp bytes/packets" (ts first when set), ";"-joined.
std::string Text(const std::vector<FlowFigureRow>& rows) {
  std::string out;
  for (const FlowFigureRow& r : rows) {
    if (!out.empty()) out += ";";
    if (r.ts) out += N(r.ts - kT0) + "@";
    out += r.src;
    if (!r.dst.empty()) out += ">" + r.dst;
    if (r.proto || r.dst_port) out += " " + N(r.proto) + "/" + N(r.dst_port);
    if (r.dscp) out += " d" + N(r.dscp);
    out += " " + N(r.bytes) + "/" + N(r.packets);
  }
  return out;
}

std::string Text(const std::vector<FlowIfaceRow>& rows) {
  std::string out;
  for (const FlowIfaceRow& r : rows) {
    if (!out.empty()) out += ";";
    out += N(r.ts - kT0) + "@" + r.exporter + "#" + N(r.if_index) + " " + N(r.in_bytes) + "/" + N(r.out_bytes);
  }
  return out;
}

// The minute rows of the fixture: exporters 10.0.0.1 and 10.0.0.10, this
// server's rows and probes 5 and 7, minutes kT0, kT0+60 and kT0+120.
std::string MinuteFixture() {
  std::string sql = "BEGIN;";
  auto talker = [&](int64_t ts, const char* exp, const std::string& addr, int64_t bytes, int64_t pbid) {
    sql += "INSERT INTO nv_flow_talker VALUES (" + N(ts) + ",'" + exp + "','" + addr + "'," + N(bytes) + "," +
           N(bytes / 100) + "," + N(pbid) + ");";
  };
  for (int i = 0; i < 25; ++i) talker(kT0, "10.0.0.1", "192.0.2." + N(i), 100 * (i + 1), 0);
  talker(kT0 + 60, "10.0.0.1", "192.0.2.1", 5000, 0);
  talker(kT0 + 60, "10.0.0.10", "198.51.100.1", 7000, 0);
  talker(kT0 + 120, "10.0.0.1", "198.51.100.7", 9000, 7);
  talker(kT0, "10.0.0.1", "198.51.100.5", 300, 5);
  auto conv = [&](int64_t ts, const char* exp, const std::string& src, const std::string& dst, int proto, int port,
                  int64_t bytes, int dscp, int64_t pbid) {
    sql += "INSERT INTO nv_flow_conv VALUES (" + N(ts) + ",'" + exp + "','" + src + "','" + dst + "'," + N(proto) +
           "," + N(port) + "," + N(bytes) + "," + N(bytes / 10) + "," + N(dscp) + "," + N(pbid) + ");";
  };
  for (int i = 0; i < 35; ++i) {
    const std::string other = "203.0.113." + N(i);
    if (i % 2 == 0) {
      conv(kT0, "10.0.0.1", "192.0.2.1", other, 6, 443, 10 * (i + 1), 0, 0);
    } else {
      conv(kT0, "10.0.0.1", other, "192.0.2.1", 17, 53, 10 * (i + 1), 46, 0);
    }
  }
  conv(kT0 + 60, "10.0.0.10", "198.51.100.1", "203.0.113.200", 6, 22, 9990, 0, 0);
  conv(kT0 + 120, "10.0.0.1", "198.51.100.7", "192.0.2.1", 17, 65535, 8880, 255, 7);
  sql += "INSERT INTO nv_flow_iface VALUES (" + N(kT0) + ",'10.0.0.1',1,100,200,0);";
  sql += "INSERT INTO nv_flow_iface VALUES (" + N(kT0) + ",'10.0.0.1',1,5,5,7);";
  sql += "INSERT INTO nv_flow_iface VALUES (" + N(kT0 + 60) + ",'10.0.0.10',2,300,400,0);";
  sql += "INSERT INTO nv_flow_dscp VALUES (" + N(kT0) + ",'10.0.0.1',0,1000,10,0);";
  sql += "INSERT INTO nv_flow_dscp VALUES (" + N(kT0) + ",'10.0.0.1',46,3000,30,0);";
  sql += "INSERT INTO nv_flow_dscp VALUES (" + N(kT0 + 60) + ",'10.0.0.10',46,500,5,0);";
  sql += "INSERT INTO nv_flow_dscp VALUES (" + N(kT0) + ",'10.0.0.1',10,700,7,7);";
  return sql + "COMMIT;";
}

FlowSummaryRow SummaryRow(int32_t kind, const std::string& exporter, const std::string& a, const std::string& b,
                          int64_t bytes) {
  FlowSummaryRow r;
  r.kind = kind;
  r.exporter_ip = exporter;
  r.a = a;
  r.b = b;
  r.bytes = bytes;
  r.packets = bytes / 100;
  return r;
}

class FlowFiguresTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ClearFlowAttribution();
    SetHistoryWritesPaused(false);
  }
  void TearDown() override {
    store.Close();
    ClearFlowAttribution();
  }
  void OpenWithMinutes() {
    ASSERT_EQ(0, store.Open(file));
    ASSERT_EQ("", Sqlite3(file, MinuteFixture()));
  }
  std::string Q(const std::string& sql) { return Sqlite3(file, sql); }

  TempFolder dir{"figures"};
  std::string file = dir.File("flows.db");
  FlowStore store;
};

using Figures = std::vector<FlowFigureRow>;

struct MinuteCase {
  const char* name;
  std::function<int(CFlowFigures&, Figures*)> call;
  int count;
  std::string rows;  // empty: not compared
};

TEST_F(FlowFiguresTest, MinuteFiguresFollowTheWindowProbeExporterAndLimitConventions) {
  OpenWithMinutes();
  const std::string top3 = "198.51.100.7 9000/90;198.51.100.1 7000/70;192.0.2.1 5200/52";
  const MinuteCase cases[] = {
      {"limit 0 gives 20", [](CFlowFigures& s, Figures* o) { return s.TopTalkers(kT0, "", 0, o, 0, -1); }, 20, ""},
      {"limit -3 gives 20", [](CFlowFigures& s, Figures* o) { return s.TopTalkers(kT0, "", -3, o, 0, -1); }, 20, ""},
      {"biggest first", [](CFlowFigures& s, Figures* o) { return s.TopTalkers(kT0, "", 3, o, 0, -1); }, 3, top3},
      {"to 0 reaches the newest minute",
       [](CFlowFigures& s, Figures* o) { return s.TopTalkers(kT0 + 120, "", 5, o, 0, -1); }, 1, "198.51.100.7 9000/90"},
      {"to at a minute start leaves that minute out",
       [](CFlowFigures& s, Figures* o) { return s.TopTalkers(kT0 + 60, "", 5, o, kT0 + 120, -1); }, 2,
       "198.51.100.1 7000/70;192.0.2.1 5000/50"},
      {"probe 0: this server only",
       [](CFlowFigures& s, Figures* o) { return s.TopTalkers(kT0, "", 3, o, 0, 0); }, 3,
       "198.51.100.1 7000/70;192.0.2.1 5200/52;192.0.2.24 2500/25"},
      {"probe -1 adds every probe's raw rows",
       [](CFlowFigures& s, Figures* o) { return s.TopTalkers(kT0, "", 30, o, kT0 + 60, -1); }, 26, ""},
      {"probe 7 only", [](CFlowFigures& s, Figures* o) { return s.TopTalkers(kT0, "", 0, o, 0, 7); }, 1,
       "198.51.100.7 9000/90"},
      {"probe 5 only", [](CFlowFigures& s, Figures* o) { return s.TopTalkers(kT0, "", 0, o, 0, 5); }, 1,
       "198.51.100.5 300/3"},
      {"exporter 10.0.0.1 leaves 10.0.0.10 out",
       [](CFlowFigures& s, Figures* o) { return s.TopTalkers(kT0 + 60, "10.0.0.1", 0, o, 0, 0); }, 1,
       "192.0.2.1 5000/50"},
      {"exporter 10.0.0.10", [](CFlowFigures& s, Figures* o) { return s.TopTalkers(kT0, "10.0.0.10", 0, o, 0, -1); },
       1, "198.51.100.1 7000/70"},
      {"a vector of 5 receiving 3 answers 8",
       [](CFlowFigures& s, Figures* o) {
         o->resize(5);
         return s.TopTalkers(kT0, "", 3, o, 0, -1);
       },
       8, ""},
      {"conversations: limit 0 gives 20",
       [](CFlowFigures& s, Figures* o) { return s.TopConversations(kT0, "", 0, o, 0, -1); }, 20, ""},
      {"conversations: probe 7, narrowed columns",
       [](CFlowFigures& s, Figures* o) { return s.TopConversations(kT0, "", -3, o, 0, 7); }, 1,
       "198.51.100.7>192.0.2.1 17/65535 d255 8880/888"},
      {"conversations: exporter and to",
       [](CFlowFigures& s, Figures* o) { return s.TopConversations(kT0, "10.0.0.10", 0, o, kT0 + 60, -1); }, 0, ""},
      {"conversations: biggest first",
       [](CFlowFigures& s, Figures* o) { return s.TopConversations(kT0, "", 2, o, 0, 0); }, 2,
       "198.51.100.1>203.0.113.200 6/22 9990/999;192.0.2.1>203.0.113.34 6/443 350/35"},
      {"talker conversations: at most 30 whatever the int",
       [](CFlowFigures& s, Figures* o) { return s.TalkerConversations("192.0.2.1", kT0, "", 100, o, -1); }, 30, ""},
      {"talker conversations: source or destination, probe 7",
       [](CFlowFigures& s, Figures* o) { return s.TalkerConversations("192.0.2.1", kT0, "", 0, o, 7); }, 1,
       "198.51.100.7>192.0.2.1 17/65535 d255 8880/888"},
      {"talker conversations: as destination",
       [](CFlowFigures& s, Figures* o) { return s.TalkerConversations("203.0.113.33", kT0, "10.0.0.1", 0, o, 0); }, 1,
       "203.0.113.33>192.0.2.1 17/53 d46 340/34"},
      {"talker conversations: no upper bound, from on",
       [](CFlowFigures& s, Figures* o) { return s.TalkerConversations("192.0.2.1", kT0 + 60, "", 0, o, -1); }, 1, ""},
      {"talker series: per minute, in time order",
       [](CFlowFigures& s, Figures* o) { return s.TalkerSeries("192.0.2.1", kT0, "", o, 0); }, 2,
       "0@ 200/2;60@ 5000/50"},
      {"talker series: exporter 10.0.0.10",
       [](CFlowFigures& s, Figures* o) { return s.TalkerSeries("192.0.2.1", kT0, "10.0.0.10", o, -1); }, 0, ""},
      {"talker series: empty address", [](CFlowFigures& s, Figures* o) { return s.TalkerSeries("", kT0, "", o, 0); },
       -1, ""},
      {"talker conversations: empty address",
       [](CFlowFigures& s, Figures* o) { return s.TalkerConversations("", kT0, "", 0, o, 0); }, -1, ""},
      {"DSCP totals: every source", [](CFlowFigures& s, Figures* o) { return s.DscpTotals(kT0, "", o, 0, -1); }, 3,
       " d46 3500/35; 1000/10; d10 700/7"},
      {"DSCP totals: this server before kT0+60",
       [](CFlowFigures& s, Figures* o) { return s.DscpTotals(kT0, "", o, kT0 + 60, 0); }, 2, " d46 3000/30; 1000/10"},
      {"DSCP totals: exporter 10.0.0.10",
       [](CFlowFigures& s, Figures* o) { return s.DscpTotals(kT0, "10.0.0.10", o, 0, -1); }, 1, " d46 500/5"},
      {"null output", [](CFlowFigures& s, Figures*) { return s.TopTalkers(kT0, "", 0, nullptr, 0, -1); }, -1, ""},
  };
  for (const MinuteCase& c : cases) {
    SCOPED_TRACE(c.name);
    Figures out;
    CFlowFigures figures(&store);
    EXPECT_EQ(c.count, c.call(figures, &out));
    if (c.count < 0) {
      EXPECT_TRUE(out.empty());
    }
    if (!c.rows.empty()) {
      EXPECT_EQ(c.rows, Text(out));
    }
  }

  // an empty address runs no statement at all
  std::vector<std::string> traced;
  ASSERT_EQ(0, store.RunFigureQuery([&traced](sqlite3* db) {
    sqlite3_trace_v2(
        db, SQLITE_TRACE_STMT,
        [](unsigned, void* ctx, void* p, void*) {
          static_cast<std::vector<std::string>*>(ctx)->push_back(sqlite3_sql(static_cast<sqlite3_stmt*>(p)));
          return 0;
        },
        &traced);
    return 0;
  }));
  Figures none;
  EXPECT_EQ(-1, CFlowFigures(&store).TalkerSeries("", kT0, "", &none, 0));
  EXPECT_EQ(-1, CFlowFigures(&store).TalkerConversations("", kT0, "", 0, &none, 0));
  EXPECT_EQ(-1, CFlowFigures(&store).SummaryTalkerSeries(0, "", kT0, "", &none));
  EXPECT_EQ(-1, CFlowFigures(&store).SummaryTalkerConversations(0, "", kT0, "", 0, &none));
  EXPECT_TRUE(traced.empty());
  EXPECT_EQ(1, CFlowFigures(&store).TalkerSeries("192.0.2.1", kT0 + 60, "", &none, 0));
  EXPECT_EQ(1u, traced.size());
  ASSERT_EQ(0, store.RunFigureQuery([](sqlite3* db) {
    sqlite3_trace_v2(db, 0, nullptr, nullptr);
    return 0;
  }));

  std::vector<FlowIfaceRow> iface;
  EXPECT_EQ(2, CFlowFigures(&store).InterfaceSeries(kT0, "", &iface, 0, -1));
  EXPECT_EQ("0@10.0.0.1#1 105/205;60@10.0.0.10#2 300/400", Text(iface));
  iface.clear();
  EXPECT_EQ(1, CFlowFigures(&store).InterfaceSeries(kT0, "", &iface, kT0 + 60, 0));
  EXPECT_EQ("0@10.0.0.1#1 100/200", Text(iface));
  iface.clear();
  EXPECT_EQ(1, CFlowFigures(&store).InterfaceSeries(kT0, "10.0.0.10", &iface, 0, 0));
  EXPECT_EQ(-1, CFlowFigures(&store).InterfaceSeries(kT0, "", nullptr, 0, 0));
}

std::string Text(const std::map<std::string, FlowTalkerSplit>& split) {
  std::string out;
  for (const auto& [addr, t] : split) {
    out += addr + " " + N(t.exporters) + "x " + t.busiest + " " + N(t.bytes) + "/" + N(t.packets) + ";";
  }
  return out;
}

// The talkers of this server's window read once answer as the three reads
// the talkers answer made of them: over more talkers than the every-source
// cap, with byte ties, several exporters seeing one address, rows of a
// probe and of an earlier minute left out, and a sum per exporter beyond
// 64 bits, where the split's statement fails.
TEST_F(FlowFiguresTest, TheServersTalkerWindowReadOnceAnswersAsItsThreeReads) {
  ASSERT_EQ(0, store.Open(file));
  std::string sql = "BEGIN;";
  auto talker = [&](int64_t ts, const std::string& exp, const std::string& addr, int64_t bytes, int64_t pbid) {
    sql += "INSERT INTO nv_flow_talker VALUES (" + N(ts) + ",'" + exp + "','" + addr + "'," + N(bytes) + "," +
           N(bytes / 7 + 1) + "," + N(pbid) + ");";
  };
  const char* const exporters[] = {"10.0.0.1", "10.0.0.10", "10.0.0.2", "10.0.0.9"};
  for (int i = 0; i < 6100; ++i) {
    const std::string addr = "198.18." + N(i / 250) + "." + N(i % 250);
    // every fifth address seen by a second exporter, bytes tied in tens
    talker(kT0 + 60 * (i % 3), exporters[i % 4], addr, 1000 + (i % 40) * 10, 0);
    if (i % 5 == 0) talker(kT0 + 60, exporters[(i + 1) % 4], addr, 1000 + (i % 40) * 10, 0);
    if (i % 11 == 0) talker(kT0 + 120, exporters[i % 4], addr, 500, 0);
  }
  talker(kT0 + 60, "10.0.0.1", "198.18.0.1", 99999, 3);
  talker(kT0 - 60, "10.0.0.1", "198.18.0.2", 99999, 0);
  ASSERT_EQ("", Sqlite3(file, sql + "COMMIT;"));

  struct Case {
    int64_t from;
    const char* exporter;
    int limit;
  };
  const Case cases[] = {{kT0, "", 25}, {kT0, "", 1}, {kT0, "", 0},           {kT0 + 60, "", 7000},
                        {kT0, "10.0.0.10", 25}, {kT0 - 60, "10.0.0.2", 6000}, {kT0 + 180, "", 25}};
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.exporter) + " from " + N(c.from - kT0) + " limit " + N(c.limit));
    Figures top, all, wantTop, wantAll;
    int64_t bytes = -1, talkers = -1, wantBytes = -1, wantTalkers = -1;
    std::map<std::string, FlowTalkerSplit> split, wantSplit;
    const int n = CFlowFigures(&store).ServerTalkerWindow(c.from, c.exporter, c.limit, &top, &all, &bytes, &talkers, &split);
    EXPECT_EQ(CFlowFigures(&store).TopTalkers(c.from, c.exporter, c.limit, &wantTop, 0, 0), n);
    EXPECT_EQ(Text(wantTop), Text(top));
    EXPECT_EQ(CFlowFigures(&store).TopTalkersAllSources(0, 0, c.from, 0, c.exporter, 0, 0, &wantAll, &wantBytes, &wantTalkers),
              static_cast<int>(all.size()));
    EXPECT_EQ(Text(wantAll), Text(all));
    EXPECT_EQ(wantBytes, bytes);
    EXPECT_EQ(wantTalkers, talkers);
    Figures topAlone, allAlone;
    EXPECT_EQ(n, CFlowFigures(&store).ServerTalkerWindow(c.from, c.exporter, c.limit, &topAlone, &allAlone, nullptr, nullptr, nullptr));
    EXPECT_EQ(Text(top), Text(topAlone));
    EXPECT_EQ(Text(all), Text(allAlone));
    if (*c.exporter == 0) {
      std::vector<std::string> addresses;
      for (const FlowFigureRow& r : top) addresses.push_back(r.src);
      EXPECT_EQ(0, CFlowFigures(&store).TalkerExporterSplit(addresses, c.from, 0, &wantSplit));
      EXPECT_EQ(Text(wantSplit), Text(split));
    } else {
      EXPECT_TRUE(split.empty());
    }
  }
  Figures top;
  std::map<std::string, FlowTalkerSplit> split;
  EXPECT_EQ(5, CFlowFigures(&store).ServerTalkerWindow(kT0, "", 5, &top, nullptr, nullptr, nullptr, &split));
  EXPECT_NE(std::string::npos, Text(split).find(" 2x ")) << Text(split);
  EXPECT_EQ(-1, CFlowFigures(&store).ServerTalkerWindow(kT0, "", 5, nullptr, nullptr, nullptr, nullptr, &split));

  // 2^62 twice by one exporter, a negative row of another between them: the
  // address's sum fits, its sum by the first exporter does not
  const std::string big = N(int64_t{1} << 62);
  ASSERT_EQ("", Sqlite3(file, "INSERT INTO nv_flow_talker VALUES (" + N(kT0 + 600) + ",'10.0.0.1','192.0.2.9'," + big +
                                  ",1,0);INSERT INTO nv_flow_talker VALUES (" + N(kT0 + 660) +
                                  ",'10.0.0.2','192.0.2.9',-" + big + ",1,0);INSERT INTO nv_flow_talker VALUES (" +
                                  N(kT0 + 720) + ",'10.0.0.1','192.0.2.9'," + big + ",1,0);"));
  top.clear();
  EXPECT_EQ(1, CFlowFigures(&store).ServerTalkerWindow(kT0 + 600, "", 25, &top, nullptr, nullptr, nullptr, &split));
  EXPECT_EQ("192.0.2.9 " + big + "/3", Text(top));
  EXPECT_TRUE(split.empty());
  EXPECT_EQ(-1, CFlowFigures(&store).TalkerExporterSplit({"192.0.2.9"}, kT0 + 600, 0, &split));
}

// A progress handler that interrupts every statement stands for a busy or
// damaged file: the step fails after the statement was prepared.
TEST_F(FlowFiguresTest, AStepErrorIsAnErrorNotACutOffList) {
  OpenWithMinutes();
  ASSERT_EQ(1, store.StoreProbeSummary(3, kT0, 300, {SummaryRow(1, "", "192.0.2.9", "", 900)}));
  auto interrupt = [](int n) {
    return [n](sqlite3* db) {
      int (*stop)(void*) = [](void*) { return 1; };
      sqlite3_progress_handler(db, n, n ? stop : nullptr, nullptr);
      return 0;
    };
  };
  ASSERT_EQ(0, store.RunFigureQuery(interrupt(1)));
  const std::function<int(Figures*)> calls[] = {
      [&](Figures* o) { return CFlowFigures(&store).TopTalkers(kT0, "", 0, o, 0, -1); },
      [&](Figures* o) { return CFlowFigures(&store).TopConversations(kT0, "", 0, o, 0, -1); },
      [&](Figures* o) { return CFlowFigures(&store).TalkerSeries("192.0.2.1", kT0, "", o, -1); },
      [&](Figures* o) { return CFlowFigures(&store).TalkerConversations("192.0.2.1", kT0, "", 0, o, -1); },
      [&](Figures* o) { return CFlowFigures(&store).DscpTotals(kT0, "", o, 0, -1); },
      [&](Figures* o) { return CFlowFigures(&store).SummaryTopTalkers(0, kT0, "", 0, o); },
      [&](Figures* o) { return CFlowFigures(&store).SummaryDscpTotals(0, kT0, "", o); },
      [&](Figures* o) { return CFlowFigures(&store).TopTalkersAllSources(0, 0, kT0, 0, "", -1, 0, o, nullptr, nullptr); },
      [&](Figures* o) { return CFlowFigures(&store).TopTalkersWithHours(kT0 - 3600, kT0, kT0, 0, "", 0, o); },
      [&](Figures* o) { return CFlowFigures(&store).ServerTalkerWindow(kT0, "", 0, o, nullptr, nullptr, nullptr, nullptr); },
  };
  for (size_t i = 0; i < std::size(calls); ++i) {
    SCOPED_TRACE(i);
    Figures out;
    EXPECT_EQ(-1, calls[i](&out));
  }
  std::vector<FlowSeriesRow> series;
  EXPECT_EQ(-1, CFlowFigures(&store).StepSeriesDscp(kT0, 0, 300, "", -1, &series));
  std::vector<FlowIfaceRow> iface;
  EXPECT_EQ(-1, CFlowFigures(&store).InterfaceSeries(kT0, "", &iface, 0, -1));
  std::vector<FlowAppRow> apps;
  EXPECT_EQ(-1, CFlowFigures(&store).AppTotals(kT0, "", &apps, 0, -1));
  EXPECT_EQ(-1, CFlowFigures(&store).AppHistoryStart());
  Figures dscp(1);
  EXPECT_EQ(-1, CFlowFigures(&store).DscpTotalsWithHours(kT0 - 3600, kT0, "", -1, &dscp));
  EXPECT_EQ(1u, dscp.size());
  ASSERT_EQ(0, store.RunFigureQuery(interrupt(0)));
  Figures out;
  EXPECT_EQ(20, CFlowFigures(&store).TopTalkers(kT0, "", 0, &out, 0, -1));
}

struct OpenFailure {
  const char* name;
  std::function<std::string(const TempFolder&)> path;
  const char* reason;
};

TEST_F(FlowFiguresTest, AFigureConnectionThatCannotBeOpenedIsLoggedOnceAndTheWriterAnswers) {
  const OpenFailure cases[] = {
      {"no such file", [](const TempFolder& d) { return d.File("missing/flows.db"); }, "unable to open database file"},
      {"no schema",
       [](const TempFolder& d) {
         const std::string empty = d.File("empty.db");
         Sqlite3(empty, "CREATE TABLE other (x INTEGER);");
         return empty;
       },
       "no such table: nv_flow_iface"},
  };
  for (const OpenFailure& c : cases) {
    SCOPED_TRACE(c.name);
    LogCapture log(dir.File(std::string(c.name) + ".log"));
    store.SetFigureConnectionPath(c.path(dir));
    OpenWithMinutes();
    Figures out;
    EXPECT_EQ(3, CFlowFigures(&store).TopTalkers(kT0, "", 3, &out, 0, -1));
    EXPECT_EQ("198.51.100.7 9000/90;198.51.100.1 7000/70;192.0.2.1 5200/52", Text(out));
    out.clear();
    std::vector<FlowSeriesRow> series;
    EXPECT_EQ(3, CFlowFigures(&store).StepSeriesDscp(kT0, 0, 3600, "", -1, &series));
    EXPECT_EQ(1, CFlowFigures(&store).TopTalkers(kT0, "", 0, &out, 0, 7));
    const std::string line = std::string("[flows] the read-only connection could not be opened (") + c.reason +
                             "); figure queries share the writer's lock\n";
    EXPECT_EQ(1u, Occurrences(log.Text(), line)) << log.Text();
    EXPECT_EQ(1u, Occurrences(log.Text(), "read-only connection")) << log.Text();
    store.Close();
    std::filesystem::remove(file);
  }
  // the seam cleared: the figure connection opens again
  LogCapture log(dir.File("clear.log"));
  store.SetFigureConnectionPath("");
  OpenWithMinutes();
  Figures out;
  EXPECT_EQ(3, CFlowFigures(&store).TopTalkers(kT0, "", 3, &out, 0, -1));
  EXPECT_EQ(0u, Occurrences(log.Text(), "read-only connection"));
}

TEST_F(FlowFiguresTest, RunFigureQueryCallsNoRunnerBeforeOpenOrAfterClose) {
  int calls = 0;
  auto runner = [&calls](sqlite3* db) {
    calls += 1;
    return db ? 7 : -2;
  };
  EXPECT_EQ(-1, store.RunFigureQuery(runner));
  Figures out;
  EXPECT_EQ(-1, CFlowFigures(&store).TopTalkers(0, "", 0, &out, 0, -1));
  ASSERT_EQ(0, store.Open(file));
  EXPECT_EQ(7, store.RunFigureQuery(runner));
  // the runner gets the read-only connection: a write fails there
  EXPECT_NE(SQLITE_OK, store.RunFigureQuery([](sqlite3* db) {
    return sqlite3_exec(db, "DELETE FROM nv_flow_talker", nullptr, nullptr, nullptr);
  }));
  store.Close();
  EXPECT_EQ(-1, store.RunFigureQuery(runner));
  EXPECT_EQ(-1, CFlowFigures(&store).TopTalkers(0, "", 0, &out, 0, -1));
  EXPECT_EQ(1, calls);
  // opened again: a connection of its own again
  ASSERT_EQ(0, store.Open(file));
  EXPECT_EQ(7, store.RunFigureQuery(runner));
  EXPECT_EQ(2, calls);
}

// The figure read stops inside its statement (a progress handler waits) until
// a listener thread has added records and flushed them: a figure read that
// held the writer lock would keep the thread waiting until the outer limit.
TEST_F(FlowFiguresTest, ADayLongFigureReadNeverHoldsTheWriterLock) {
  ASSERT_EQ(0, store.Open(file));
  const int64_t day = kT0 - 10 * 3600;
  flowgen::Shape shape;
  shape.from = day;
  shape.exporters = 4;
  shape.talkers = 20;
  shape.convs = 10;
  ASSERT_EQ(0, flowgen::Generate(file, shape));

  std::mutex m;
  std::condition_variable cv;
  bool queryRunning = false, added = false;
  std::atomic<int64_t> longestWaitUs{0};
  std::function<void()> holdTheRead = [&] {
    std::unique_lock<std::mutex> lock(m);
    if (!queryRunning) {
      queryRunning = true;
      cv.notify_all();
      cv.wait_for(lock, std::chrono::seconds(60), [&] { return added; });
    }
  };
  ASSERT_EQ(0, store.RunFigureQuery([&](sqlite3* db) {
    sqlite3_progress_handler(
        db, 1000,
        [](void* arg) {
          (*static_cast<std::function<void()>*>(arg))();
          return 0;
        },
        &holdTheRead);
    return 0;
  }));
  std::thread listener([&] {
    {
      std::unique_lock<std::mutex> lock(m);
      cv.wait_for(lock, std::chrono::seconds(60), [&] { return queryRunning; });
    }
    for (int i = 0; i < 200; ++i) {
      FlowRecord r;
      r.exporter_ip = "10.9.9.9";
      r.src = "192.0.2." + N(i % 50);
      r.dst = "198.51.100.1";
      r.proto = 6;
      r.dst_port = 443;
      r.bytes = 1000;
      r.packets = 1;
      r.ts_unix = day + 86400 + 5;
      const auto start = std::chrono::steady_clock::now();
      store.AddRecord(r, 0);
      const int64_t us =
          std::chrono::duration_cast<std::chrono::microseconds>(std::chrono::steady_clock::now() - start).count();
      if (us > longestWaitUs.load()) longestWaitUs.store(us);
    }
    store.Flush(day + 86400 + 120);
    std::lock_guard<std::mutex> lock(m);
    added = true;
    cv.notify_all();
  });
  Figures out;
  EXPECT_EQ(25, CFlowFigures(&store).TopConversations(day, "", 25, &out, day + 86400, -1));
  listener.join();
  {
    std::lock_guard<std::mutex> lock(m);
    EXPECT_TRUE(queryRunning);
    EXPECT_TRUE(added);
  }
  // the records are stored, and read by the next figure read
  EXPECT_EQ("1", Q("SELECT COUNT(DISTINCT bucket_ts) FROM nv_flow_talker WHERE exporter_ip = '10.9.9.9';"));
  ASSERT_EQ(0, store.RunFigureQuery([](sqlite3* db) {
    sqlite3_progress_handler(db, 0, nullptr, nullptr);
    return 0;
  }));
  out.clear();
  const int talkers = CFlowFigures(&store).TopTalkers(day + 86400, "10.9.9.9", 100, &out, 0, 0);
  EXPECT_GT(talkers, 0);
  EXPECT_EQ(Q("SELECT COUNT(DISTINCT addr) FROM nv_flow_talker WHERE exporter_ip = '10.9.9.9';"), N(talkers));
  printf("longest AddRecord wait while the figure read ran: %lld us\n", static_cast<long long>(longestWaitUs.load()));
}

TEST_F(FlowFiguresTest, AProbeSummaryBatchReplacesTheOneBeforeItAndAFailedBatchLeavesIt) {
  ASSERT_EQ(0, store.Open(file));
  auto batch = [](int n) {
    std::vector<FlowSummaryRow> rows;
    for (int i = 0; i < n; ++i) rows.push_back(SummaryRow(1 + i % 4, "", "192.0.2." + N(i), "", 100 + i));
    return rows;
  };
  const std::string count = "SELECT COUNT(*) FROM nv_flow_summary WHERE pbid = 3 AND period_start = " + N(kT0) + ";";
  EXPECT_EQ(120, store.StoreProbeSummary(3, kT0, 300, batch(120)));
  EXPECT_EQ("120", Q(count));
  EXPECT_EQ(80, store.StoreProbeSummary(3, kT0, 300, batch(80)));
  EXPECT_EQ("80", Q(count));
  EXPECT_EQ(0, store.StoreProbeSummary(3, kT0, 300, {}));
  EXPECT_EQ("80", Q(count));
  // other periods and probes stay
  EXPECT_EQ(2, store.StoreProbeSummary(3, kT0 + 300, 300, batch(2)));
  EXPECT_EQ(1, store.StoreProbeSummary(4, kT0, 300, batch(1)));
  EXPECT_EQ("80", Q(count));
  EXPECT_EQ("83", Q("SELECT COUNT(*) FROM nv_flow_summary;"));
  // every column in its place, the interface index unsigned
  FlowSummaryRow all = SummaryRow(2, "10.0.0.1", "192.0.2.1", "203.0.113.1", 1234);
  all.proto = 17;
  all.dst_port = 65535;
  all.dscp = 46;
  all.if_index = 4000000000u;
  all.out_bytes = 77;
  EXPECT_EQ(1, store.StoreProbeSummary(9, kT0, 60, {all}));
  EXPECT_EQ("9|" + N(kT0) + "|60|2|10.0.0.1|192.0.2.1|203.0.113.1|17|65535|46|4000000000|1234|12|77",
            Q("SELECT * FROM nv_flow_summary WHERE pbid = 9;"));
  // a closed store changes nothing
  store.Close();
  EXPECT_EQ(-1, store.StoreProbeSummary(3, kT0, 300, batch(5)));
  EXPECT_EQ("80", Q(count));
}

TEST_F(FlowFiguresTest, AnInsertThatCannotBePreparedRollsBackAndKeepsTheEarlierBatch) {
  // a table of another column count (no out_bytes)
  ASSERT_EQ("", Q("CREATE TABLE nv_flow_summary (pbid INTEGER NOT NULL, period_start INTEGER NOT NULL, "
                  "period_s INTEGER NOT NULL, kind INTEGER NOT NULL, exporter_ip TEXT NOT NULL, a TEXT NOT NULL, "
                  "b TEXT NOT NULL, proto INTEGER NOT NULL, dst_port INTEGER NOT NULL, dscp INTEGER NOT NULL, "
                  "if_index INTEGER NOT NULL, bytes INTEGER NOT NULL, packets INTEGER NOT NULL);"
                  "INSERT INTO nv_flow_summary VALUES (3," + N(kT0) + ",300,1,'','192.0.2.1','',0,0,0,0,500,5);"));
  ASSERT_EQ(0, store.Open(file));
  EXPECT_EQ(-1, store.StoreProbeSummary(3, kT0, 300, {SummaryRow(1, "", "192.0.2.2", "", 900)}));
  EXPECT_EQ("3|192.0.2.1|500", Q("SELECT pbid, a, bytes FROM nv_flow_summary;"));
  // no transaction left open: the writer goes on
  Figures out;
  EXPECT_EQ(1, CFlowFigures(&store).SummaryTopTalkers(3, kT0, "", 0, &out));
  EXPECT_EQ("192.0.2.1 500/5", Text(out));
  FlowRecord r;
  r.exporter_ip = "10.0.0.1";
  r.src = "192.0.2.1";
  r.dst = "192.0.2.2";
  r.bytes = 10;
  r.packets = 1;
  r.ts_unix = kT0 + 1;
  EXPECT_EQ(0, store.AddRecord(r, 0));
  EXPECT_GT(store.Flush(kT0 + 120), 0);
}

TEST_F(FlowFiguresTest, SummaryFiguresTakeEveryProbeForZeroAndMatchTheStoredExporter) {
  OpenWithMinutes();
  ASSERT_EQ(4, store.StoreProbeSummary(3, kT0, 300,
                                       {SummaryRow(1, "", "192.0.2.1", "", 1000),
                                        SummaryRow(1, "10.0.0.1", "192.0.2.2", "", 600), SummaryRow(4, "", "", "", 800),
                                        SummaryRow(2, "", "192.0.2.1", "203.0.113.5", 400)}));
  FlowSummaryRow conv = SummaryRow(2, "", "203.0.113.6", "192.0.2.1", 300);
  conv.proto = 17;
  conv.dst_port = 53;
  conv.dscp = 46;
  FlowSummaryRow dscp = SummaryRow(4, "", "", "", 200);
  dscp.dscp = 46;
  ASSERT_EQ(3, store.StoreProbeSummary(4, kT0 + 300, 300, {SummaryRow(1, "", "192.0.2.1", "", 50), conv, dscp}));
  const MinuteCase cases[] = {
      {"probe 0: every probe", [](CFlowFigures& s, Figures* o) { return s.SummaryTopTalkers(0, kT0, "", 0, o); }, 2,
       "192.0.2.1 1050/10;192.0.2.2 600/6"},
      {"probe -1: every probe", [](CFlowFigures& s, Figures* o) { return s.SummaryTopTalkers(-1, kT0, "", 1, o); }, 1,
       "192.0.2.1 1050/10"},
      {"probe 4", [](CFlowFigures& s, Figures* o) { return s.SummaryTopTalkers(4, kT0, "", 0, o); }, 1,
       "192.0.2.1 50/0"},
      {"from leaves earlier periods out",
       [](CFlowFigures& s, Figures* o) { return s.SummaryTopTalkers(0, kT0 + 1, "", 0, o); }, 1, "192.0.2.1 50/0"},
      {"empty exporters match no filter",
       [](CFlowFigures& s, Figures* o) { return s.SummaryTopTalkers(0, kT0, "10.0.0.1", 0, o); }, 1,
       "192.0.2.2 600/6"},
      {"minute probe 0: this server only", [](CFlowFigures& s, Figures* o) { return s.TopTalkers(kT0, "", 1, o, 0, 0); },
       1, "198.51.100.1 7000/70"},
      {"conversations", [](CFlowFigures& s, Figures* o) { return s.SummaryTopConversations(0, kT0, "", -1, o); }, 2,
       "192.0.2.1>203.0.113.5 400/4;203.0.113.6>192.0.2.1 17/53 d46 300/3"},
      {"conversations of an address, as destination",
       [](CFlowFigures& s, Figures* o) { return s.SummaryTalkerConversations(4, "192.0.2.1", kT0, "", 0, o); }, 1,
       "203.0.113.6>192.0.2.1 17/53 d46 300/3"},
      {"conversations of an address: empty address",
       [](CFlowFigures& s, Figures* o) { return s.SummaryTalkerConversations(4, "", kT0, "", 0, o); }, -1, ""},
      {"DSCP", [](CFlowFigures& s, Figures* o) { return s.SummaryDscpTotals(0, kT0, "", o); }, 2,
       " 800/8; d46 200/2"},
      {"DSCP with an exporter", [](CFlowFigures& s, Figures* o) { return s.SummaryDscpTotals(0, kT0, "10.0.0.1", o); },
       0, ""},
      {"talker series", [](CFlowFigures& s, Figures* o) { return s.SummaryTalkerSeries(0, "192.0.2.1", kT0, "", o); },
       2, "0@ 1000/10;300@ 50/0"},
      {"talker series: empty address",
       [](CFlowFigures& s, Figures* o) { return s.SummaryTalkerSeries(0, "", kT0, "", o); }, -1, ""},
  };
  for (const MinuteCase& c : cases) {
    SCOPED_TRACE(c.name);
    Figures out;
    CFlowFigures figures(&store);
    EXPECT_EQ(c.count, c.call(figures, &out));
    if (!c.rows.empty()) {
      EXPECT_EQ(c.rows, Text(out));
    }
  }
  // 40 conversations of one address: 30 come back
  std::vector<FlowSummaryRow> many;
  for (int i = 0; i < 40; ++i) many.push_back(SummaryRow(2, "", "192.0.2.77", "203.0.113." + N(i), 10 + i));
  ASSERT_EQ(40, store.StoreProbeSummary(5, kT0, 300, many));
  Figures out(2);
  EXPECT_EQ(32, CFlowFigures(&store).SummaryTalkerConversations(5, "192.0.2.77", kT0, "", 100, &out));
}

TEST_F(FlowFiguresTest, SummaryInterfaceSeriesCountsOnlyPeriodsWhollyInTheWindow) {
  ASSERT_EQ(0, store.Open(file));
  auto iface = [](int64_t in) {
    FlowSummaryRow r = SummaryRow(3, "10.2.0.1", "", "", in);
    r.packets = 0;
    r.if_index = 2;
    r.out_bytes = in * 2;
    return std::vector<FlowSummaryRow>{r};
  };
  ASSERT_EQ(1, store.StoreProbeSummary(3, kT0 + 3300, 300, iface(1)));   // 10:55-11:00
  ASSERT_EQ(1, store.StoreProbeSummary(3, kT0 + 3480, 300, iface(10)));  // 10:58-11:03
  ASSERT_EQ(1, store.StoreProbeSummary(3, kT0 - 120, 300, iface(100)));  // 09:58-10:03
  ASSERT_EQ(1, store.StoreProbeSummary(4, kT0 + 600, 300, iface(1000)));
  std::vector<FlowIfaceRow> rows;
  EXPECT_EQ(2, CFlowFigures(&store).SummaryInterfaceSeries(0, kT0, "", &rows, kT0 + 3600));
  EXPECT_EQ("600@10.2.0.1#2 1000/2000;3300@10.2.0.1#2 1/2", Text(rows));
  rows.clear();
  EXPECT_EQ(1, CFlowFigures(&store).SummaryInterfaceSeries(3, kT0, "10.2.0.1", &rows, kT0 + 3600));
  EXPECT_EQ("3300@10.2.0.1#2 1/2", Text(rows));
  rows.clear();
  EXPECT_EQ(3, CFlowFigures(&store).SummaryInterfaceSeries(0, kT0, "", &rows, 0));
  rows.clear();
  EXPECT_EQ(0, CFlowFigures(&store).SummaryInterfaceSeries(0, kT0, "10.0.0.1", &rows, 0));
}

}  // namespace
