// Flow coverage judged from fixture run histories, listener bind histories
// and purge marks on SQLite and on the shared MariaDB server, with the pause
// rows and history marks of a flows.db fixture written by the sqlite3
// program; and the coverage fragment of the figure answers.
#include <gtest/gtest.h>

#include <cctype>
#include <memory>
#include <string>
#include <vector>

#include "flows/flow_store.h"
#include "history/watch_beat.h"
#include "pages/flows/flow_coverage.h"
#include "pages/flows/flow_json.h"
#include "storage/dbu/dbu.h"
#include "storage/schema.h"
#include "telemetry/listener_history_beat.h"
#include "tests/storage/db_test_peer.h"
#include "tests/telemetry/telemetry_test_support.h"

namespace {

constexpr int64_t T0 = 1700000000;

std::string N(int64_t v) { return std::to_string(v); }

dbtest::MysqlDb* SharedMysql(const dbtest::MysqlEnv& env) {
  static std::unique_ptr<dbtest::MysqlDb> shared(new dbtest::MysqlDb(env, "flowcover"));
  return shared.get();
}

struct Span {
  int64_t wsid, start, end;
  int kind;  // 0 running, 1 blind, 2 reconstructed
};
struct ListenerSpan {
  const char* name;
  int64_t start, end;
  int state;  // 1 listening
};
struct Pause {
  int64_t start, end;  // end 0: still open
};

// The flows.db fixture: history marks written while the store is closed,
// closed pause rows with them, open pause rows once it is open again (the
// store closes stale open rows when it opens).
class StoreFixture {
 public:
  StoreFixture(const std::string& tag, int64_t ceilingFloor, int64_t minuteFloor, const std::vector<Pause>& pauses)
      : dir_(tag) {
    path_ = dir_.path + "/flows.db";
    EXPECT_EQ(0, store.Open(path_));
    store.Close();
    std::string sql;
    const std::string mark = "INSERT OR REPLACE INTO nv_flow_meta (k, v) VALUES ";
    if (ceilingFloor) sql += mark + "('ceiling_floor', " + N(ceilingFloor) + ");";
    if (minuteFloor) sql += mark + "('minute_floor', " + N(minuteFloor) + ");";
    std::string open;
    for (const Pause& p : pauses) {
      (p.end ? sql : open) += "INSERT INTO nv_flow_pause (start_ts, end_ts, seen_ts) VALUES (" + N(p.start) + ", " +
                              N(p.end) + ", " + N(p.start) + ");";
    }
    if (!sql.empty()) {
      EXPECT_EQ("", teltest::Sqlite3(path_, sql));
    }
    EXPECT_EQ(0, store.Open(path_));
    if (!open.empty()) {
      EXPECT_EQ("", teltest::Sqlite3(path_, open));
    }
  }
  ~StoreFixture() { store.Close(); }
  FlowStore store;

 private:
  teltest::TempFolder dir_;
  std::string path_;
};

std::string Text(const FlowCoverage& c) {
  std::string out = "k" + N(c.known) + " h" + (c.history_since ? N(c.history_since - T0) : "none") + " p" +
                    N(c.pre_history_s) + " c" + N(c.covered_s) + " g";
  for (const FlowInterval& g : c.gaps) out += "[" + N(g.start - T0) + "," + N(g.end - T0) + "]";
  char pct[32];
  snprintf(pct, sizeof pct, " z%lld %%%.1f", static_cast<long long>(c.paused_s), FlowCoveragePercent(c));
  return out + pct;
}

class FlowCoverageDb : public ::testing::TestWithParam<int> {
 protected:
  void SetUp() override {
    if (GetParam() == CDBU::kMysql) {
      dbtest::MysqlEnv env;
      NV_REQUIRE_MYSQL(env);
      conn_ = SharedMysql(env)->Connect();
      db_ = conn_.get();
    } else {
      std::string tag;
      for (char c : std::string(::testing::UnitTest::GetInstance()->current_test_info()->name()))
        tag += isalnum(static_cast<unsigned char>(c)) ? c : '_';
      sqlite_.reset(new dbtest::SqliteDb(tag.substr(0, 40)));
      db_ = sqlite_->get();
    }
    ASSERT_NE(nullptr, db_);
    ASSERT_EQ(0, CreateAllTablesIfNeeded(db_)) << db_->LastErrorText();
    ResetWatchLiveState();
    ResetListenerHistoryState();
    SetCoverageFlowStore(nullptr);
  }
  void TearDown() override { SetCoverageFlowStore(nullptr); }

  void Fill(const std::vector<Span>& spans, const std::vector<ListenerSpan>& listeners, int64_t purged) {
    db_->Delete("DELETE FROM nrvn_s_watch_span", -1);
    db_->Delete("DELETE FROM nrvn_s_listener_span", -1);
    db_->Delete("DELETE FROM nrvn_s_appstate", -1);
    // ends are last_seen_at + tick_s
    for (const Span& s : spans) {
      const std::string sql = "INSERT INTO nrvn_s_watch_span (wsid, started_at, last_seen_at, tick_s, kind, cycles) "
                              "VALUES (" + N(s.wsid) + ", " + N(T0 + s.start) + ", " + N(T0 + s.end - 30) + ", 30, " +
                              N(s.kind) + ", 1)";
      ASSERT_GE(db_->Insert(sql.c_str(), -1, nullptr), 0) << sql << ": " << db_->LastErrorText();
    }
    for (const ListenerSpan& l : listeners) {
      const std::string sql = "INSERT INTO nrvn_s_listener_span (lname, started_at, last_seen_at, tick_s, state, "
                              "detail) VALUES ('" + std::string(l.name) + "', " + N(T0 + l.start) + ", " +
                              N(T0 + l.end - 30) + ", 30, " + N(l.state) + ", '')";
      ASSERT_GE(db_->Insert(sql.c_str(), -1, nullptr), 0) << sql << ": " << db_->LastErrorText();
    }
    if (purged) {
      const std::string sql =
          "INSERT INTO nrvn_s_appstate (k, v) VALUES ('watch_purged_v1', '" + N(T0 + purged) + "')";
      ASSERT_GE(db_->Insert(sql.c_str(), -1, nullptr), 0) << db_->LastErrorText();
    }
  }

  CDBU* db_ = nullptr;
  std::unique_ptr<CDBU> conn_;
  std::unique_ptr<dbtest::SqliteDb> sqlite_;
};

TEST_P(FlowCoverageDb, WindowsOverRunHistoryListenersMarksAndPauses) {
  const std::vector<Span> running = {{1, 0, 3000, 0}};
  struct Case {
    const char* what;
    std::vector<Span> spans;
    std::vector<ListenerSpan> listeners;
    int64_t purged;   // watch_purged_v1, 0 none
    bool store;       // a flows.db published for coverage
    int64_t ceiling;  // its ceiling floor, 0 none
    std::vector<Pause> pauses;
    int64_t from, to;
    const char* want;
  };
  const Case cases[] = {
      {"to <= from", running, {}, 0, false, 0, {}, 1500, 1500, "k1 h0 p0 c0 g z0 %0.0"},
      {"to before from", running, {}, 0, false, 0, {}, 1500, 1400, "k1 h0 p0 c0 g z0 %0.0"},
      {"a purge mark at or after to", running, {}, 2500, false, 0, {}, 1000, 2000, "k1 h2500 p1000 c0 g z0 %-1.0"},
      {"a purge mark inside the window", running, {}, 1200, false, 0, {}, 1000, 2000, "k1 h1200 p200 c800 g z0 %100.0"},
      {"history begins inside the window", {{1, 1500, 3000, 0}}, {}, 0, false, 0, {}, 1000, 2000,
       "k1 h1500 p500 c500 g z0 %100.0"},
      {"a blind span inside a running span", {{1, 0, 3000, 0}, {2, 1200, 1300, 1}}, {}, 0, false, 0, {}, 1000, 2000,
       "k1 h0 p0 c900 g[1200,1300] z0 %90.0"},
      {"the current run blind while netflow listens", {{1, 1500, 2010, 1}}, {{"netflow", 1500, 2010, 1}}, 0, false,
       0, {}, 1000, 2000, "k1 h1500 p500 c500 g z0 %100.0"},
      {"the current run blind, sflow listening part of it", {{1, 1500, 2010, 1}},
       {{"sflow", 1500, 1800, 1}, {"sflow", 1800, 2010, 0}}, 0, false, 0, {}, 1000, 2000,
       "k1 h1500 p500 c300 g[1800,2000] z0 %60.0"},
      {"the current run blind with no listener listening", {{1, 1500, 2010, 1}}, {{"netflow", 1500, 2010, 0}}, 0,
       false, 0, {}, 1000, 2000, "k1 h1500 p500 c0 g[1500,2000] z0 %0.0"},
      {"netflow bound while sflow failed",
       running, {{"netflow", 0, 3000, 1}, {"sflow", 0, 3000, 0}}, 0, false, 0, {}, 1000, 2000,
       "k1 h0 p0 c1000 g z0 %100.0"},
      {"both listeners down a while",
       running,
       {{"netflow", 0, 1400, 1}, {"netflow", 1400, 1600, 0}, {"netflow", 1600, 3000, 1}, {"sflow", 0, 3000, 0}},
       0, false, 0, {}, 1000, 2000, "k1 h0 p0 c800 g[1400,1600] z0 %80.0"},
      {"other listeners' history is not read", running, {{"syslog", 0, 3000, 0}}, 0, false, 0, {}, 1000, 2000,
       "k1 h0 p0 c1000 g z0 %100.0"},
      {"an open pause reaches the window end", running, {}, 0, true, 0, {{T0 + 1500, 0}}, 1000, 2000,
       "k1 h0 p0 c500 g[1500,2000] z500 %50.0"},
      {"a pause inside a gap", {{1, 0, 3000, 0}, {2, 1200, 1400, 1}}, {}, 0, true, 0, {{T0 + 1250, T0 + 1300}}, 1000,
       2000, "k1 h0 p0 c800 g[1200,1400] z50 %80.0"},
      {"a pause touching a gap", {{1, 0, 3000, 0}, {2, 1100, 1200, 1}}, {}, 0, true, 0, {{T0 + 1200, T0 + 1300}}, 1000,
       2000, "k1 h0 p0 c800 g[1100,1300] z100 %80.0"},
      {"pauses before and into the window", running, {}, 0, true, 0, {{T0 + 500, T0 + 900}, {T0 + 500, T0 + 1100}},
       1000, 2000, "k1 h0 p0 c900 g[1000,1100] z100 %90.0"},
      {"a pause before the history counts nothing", {{1, 1500, 3000, 0}}, {}, 0, true, 0, {{T0 + 1100, T0 + 1400}},
       1000, 2000, "k1 h1500 p500 c500 g z0 %100.0"},
      {"spans that all ended before the window", {{1, 0, 500, 0}}, {}, 0, false, 0, {}, 1000, 2000,
       "k1 h0 p0 c0 g[1000,2000] z0 %0.0"},
      {"only reconstructed spans, ended before", {{1, 0, 500, 2}}, {}, 0, false, 0, {}, 1000, 2000,
       "k1 h0 p0 c0 g[1000,2000] z0 %0.0"},
      {"the ceiling floor raises the history start", running, {}, 0, true, T0 + 1500, {}, 1000, 2000,
       "k1 h1500 p500 c500 g z0 %100.0"},
      {"no span at all", {}, {}, 0, false, 0, {}, 1000, 2000, "k0 hnone p0 c0 g z0 %0.0"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Fill(c.spans, c.listeners, c.purged);
    std::unique_ptr<StoreFixture> store;
    if (c.store) {
      store.reset(new StoreFixture("cover", c.ceiling, 0, c.pauses));
      SetCoverageFlowStore(&store->store);
    }
    FlowCoverage cov;
    cov.gaps.push_back({1, 2});  // reset by the call
    const int judged = ComputeFlowCoverage(db_, &cov, T0 + c.from, T0 + c.to);
    SetCoverageFlowStore(nullptr);
    EXPECT_EQ(c.want, Text(cov));
    EXPECT_EQ(cov.known, judged);
    EXPECT_EQ(T0 + c.from, cov.from);
    EXPECT_EQ(T0 + c.to, cov.to);
  }
  FlowCoverage none;
  EXPECT_EQ(0, ComputeFlowCoverage(nullptr, &none, T0, T0 + 60));
  EXPECT_EQ("k0 hnone p0 c0 g z0 %0.0", Text(none)) << "no database";
}

TEST_P(FlowCoverageDb, PausesOfAClosedStoreAreSkipped) {
  Fill({{1, 0, 3000, 0}}, {}, 0);
  StoreFixture fixture("closed", 0, 0, {{T0 + 1500, T0 + 1600}});
  SetCoverageFlowStore(&fixture.store);
  FlowCoverage cov;
  ComputeFlowCoverage(db_, &cov, T0 + 1000, T0 + 2000);
  EXPECT_EQ("k1 h0 p0 c900 g[1500,1600] z100 %90.0", Text(cov));
  fixture.store.Close();
  ComputeFlowCoverage(db_, &cov, T0 + 1000, T0 + 2000);
  EXPECT_EQ("k1 h0 p0 c1000 g z0 %100.0", Text(cov));
}

INSTANTIATE_TEST_SUITE_P(Dialects, FlowCoverageDb, ::testing::Values(CDBU::kSqlite, CDBU::kMysql),
                         [](const ::testing::TestParamInfo<int>& i) {
                           return i.param == CDBU::kMysql ? std::string("MariaDB") : std::string("SQLite");
                         });

class FlowCoverageFragmentTest : public FlowCoverageDb {};

TEST_P(FlowCoverageFragmentTest, RemoteProbesFloorsAndListenerWords) {
  Fill({{1, 0, 3000, 0}, {2, 1200, 1300, 1}, {3, 1700, 1800, 1}}, {}, 0);
  StoreFixture fixture("fragment", 0, T0 + 1500, {});
  const std::string since = N(T0 + 1000), until = N(T0 + 2000);

  FlowCoverage copy;
  const int64_t reads = FlowCoverageHistoryReads();
  EXPECT_EQ("{\"known\":false,\"listener\":\"remote\"}",
            FlowCoverageFragment(db_, &fixture.store, T0 + 1000, T0 + 2000, 5, &copy, -1));
  EXPECT_EQ(reads, FlowCoverageHistoryReads()) << "a remote probe's site reads no run history";
  EXPECT_EQ(T0 + 1000, copy.from);
  EXPECT_EQ(0, copy.known);

  EXPECT_EQ("{\"known\":true,\"since\":" + since + ",\"until\":" + until + ",\"history_since\":" + N(T0 + 1500) +
                ",\"pre_history_s\":500,\"covered_s\":400,\"pct\":40.0,\"judged_pct\":80.0,\"gaps\":[[" +
                N(T0 + 1700) + "," + N(T0 + 1800) + "]],\"gaps_more\":0,\"paused_s\":0,\"listener\":\"none\"}",
            FlowCoverageFragment(db_, &fixture.store, T0 + 1000, T0 + 2000, 0, &copy, -1))
      << "the minute floor inside the window moves the judged part onto it";
  EXPECT_EQ(reads + 1, FlowCoverageHistoryReads());
  EXPECT_EQ(1u, copy.gaps.size());

  fixture.store.SetListenerState("netflow", 2055, false, "bind failed on 0.0.0.0:2055");
  EXPECT_EQ("{\"known\":true,\"since\":" + since + ",\"until\":" + until + ",\"history_since\":" + N(T0) +
                ",\"pre_history_s\":0,\"covered_s\":800,\"pct\":80.0,\"judged_pct\":80.0,\"gaps\":[[" +
                N(T0 + 1200) + "," + N(T0 + 1300) + "],[" + N(T0 + 1700) + "," + N(T0 + 1800) +
                "]],\"gaps_more\":0,\"paused_s\":0,\"listener\":\"failed\"}",
            FlowCoverageFragment(db_, &fixture.store, T0 + 1000, T0 + 2000, 0, nullptr, 0))
      << "a floor of 0 moves nothing";
  fixture.store.SetListenerState("sflow", 6343, true, "");
  const std::string bound = FlowCoverageFragment(db_, &fixture.store, T0 + 1000, T0 + 2000, -1, nullptr, T0 + 2500);
  EXPECT_NE(std::string::npos, bound.find("\"pre_history_s\":1000,\"covered_s\":0,\"pct\":0.0,\"judged_pct\":-1.0"))
      << bound;
  EXPECT_NE(std::string::npos, bound.find("\"listener\":\"bound\"}")) << bound;
  EXPECT_NE(std::string::npos,
            FlowCoverageFragment(db_, nullptr, T0 + 1000, T0 + 2000, 0, nullptr, -1).find("\"listener\":\"unknown\"}"));

  EXPECT_EQ(",\"detail_since\":" + N(T0 + 1500), FlowDetailSinceJson(&fixture.store));
  EXPECT_EQ("", FlowDetailSinceJson(nullptr));
  EXPECT_EQ(T0 + 1500, FlowDataFloor(&fixture.store));
  EXPECT_EQ(0, FlowDataFloor(nullptr));
}

INSTANTIATE_TEST_SUITE_P(Dialects, FlowCoverageFragmentTest, ::testing::Values(CDBU::kSqlite),
                         [](const ::testing::TestParamInfo<int>&) { return std::string("SQLite"); });

}  // namespace
