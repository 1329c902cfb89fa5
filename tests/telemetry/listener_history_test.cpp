// The bind history: beats turn the listener registry into span rows of
// nrvn_s_listener_span, on SQLite and on the shared MariaDB server, and the
// rows read back with their computed ends.
#include <gtest/gtest.h>

#include <cctype>
#include <memory>
#include <string>
#include <vector>

#include "storage/dbu/dbu.h"
#include "storage/schema.h"
#include "telemetry/listener_history_beat.h"
#include "telemetry/listener_registry.h"
#include "tests/storage/db_test_peer.h"
#include "tests/telemetry/telemetry_test_support.h"

namespace {

constexpr int64_t T0 = 1700000000;

dbtest::MysqlDb* SharedMysql(const dbtest::MysqlEnv& env) {
  static std::unique_ptr<dbtest::MysqlDb> shared(new dbtest::MysqlDb(env, "telemetry"));
  return shared.get();
}

class BindHistory : public ::testing::TestWithParam<int> {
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
    db_->Delete("DELETE FROM nrvn_s_listener_span", -1);
    ClearListenerRegistry();
    ResetListenerHistoryState();
  }
  void TearDown() override {
    ClearListenerRegistry();
    ResetListenerHistoryState();
  }
  // lname|started_at|last_seen_at|tick_s|state|detail, by lsid.
  std::vector<std::string> Spans() {
    return dbtest::Rows(db_,
                        "SELECT lname, started_at - " + std::to_string(T0) + ", last_seen_at - " + std::to_string(T0) +
                            ", tick_s, state, COALESCE(detail,'') FROM nrvn_s_listener_span ORDER BY lsid");
  }
  static std::string Row(const std::string& name, int64_t start, int64_t seen, int tick, int state,
                         const std::string& detail = "") {
    return name + "|" + std::to_string(start) + "|" + std::to_string(seen) + "|" + std::to_string(tick) + "|" +
           std::to_string(state) + "|" + detail;
  }
  CDBU* db_ = nullptr;
  std::unique_ptr<CDBU> conn_;
  std::unique_ptr<dbtest::SqliteDb> sqlite_;
};

TEST_P(BindHistory, FailedListenerGetsOneRowExtendedEveryBeat) {
  ListenerRegistryUpdate("snmptrap", "snmptrap", 162, 0, T0, "bind failed");
  ListenerNoteStarted("qos-reflector", T0);  // state -1: no history
  for (int i = 0; i < 4; ++i) EXPECT_EQ(1, ListenerHistoryBeat(db_, 30, T0 + 30 * i));
  EXPECT_EQ((std::vector<std::string>{Row("snmptrap", 0, 90, 30, 0, "bind failed")}), Spans());
  EXPECT_EQ(1, ListenerHistoryBeat(db_, 30, T0 + 90)) << "the same beat again writes nothing and counts";
  EXPECT_EQ((std::vector<std::string>{Row("snmptrap", 0, 90, 30, 0, "bind failed")}), Spans());
  EXPECT_EQ(1, ListenerHistoryBeat(db_, 0, T0 + 120)) << "tick 0 is 30";
  EXPECT_EQ((std::vector<std::string>{Row("snmptrap", 0, 120, 30, 0, "bind failed")}), Spans());
}

TEST_P(BindHistory, GapsWithinAndBeyondThreeTicksAndStateChanges) {
  ListenerRegistryUpdate("syslog:udp", "syslog", 514, 1, T0, "");
  EXPECT_EQ(1, ListenerHistoryBeat(db_, 30, T0));
  EXPECT_EQ(1, ListenerHistoryBeat(db_, 30, T0 + 90));   // a gap of exactly 3 ticks extends
  EXPECT_EQ(1, ListenerHistoryBeat(db_, 30, T0 + 181));  // 91 s: a new row, the old one left
  ListenerRegistryUpdate("syslog:udp", "syslog", 514, 0, T0 + 200, "socket failed");
  EXPECT_EQ(1, ListenerHistoryBeat(db_, 30, T0 + 201));  // a change within 3 ticks closes at now
  ListenerRegistryUpdate("syslog:udp", "syslog", 514, 1, T0 + 300, "");
  EXPECT_EQ(1, ListenerHistoryBeat(db_, 30, T0 + 400));  // a change beyond: the old row left
  EXPECT_EQ(1, ListenerHistoryBeat(db_, 30, T0 + 390));  // the clock stepped back: a new row
  EXPECT_EQ((std::vector<std::string>{
                Row("syslog:udp", 0, 90, 30, 1),
                Row("syslog:udp", 181, 181, 20, 1),
                Row("syslog:udp", 201, 201, 30, 0, "socket failed"),
                Row("syslog:udp", 400, 400, 30, 1),
                Row("syslog:udp", 390, 390, 30, 1),
            }),
            Spans());
  // The closed row ends at the change (181 + 20); the row that would start
  // after now is left out; the latest row is open while beats are current.
  std::vector<ListenerHistoryRow> rows;
  ASSERT_EQ(4, LoadListenerSpans(db_, nullptr, 0, T0 + 1000, T0 + 395, &rows));
  EXPECT_EQ(T0 + 120, rows[0].end);
  EXPECT_EQ(T0 + 201, rows[1].end);
  EXPECT_EQ(T0 + 231, rows[2].end);
  EXPECT_EQ(0, rows[2].state);
  EXPECT_EQ("socket failed", rows[2].detail);
  EXPECT_EQ(T0 + 390, rows[3].started_at);
  EXPECT_EQ(T0 + 395, rows[3].end) << "never past now";
}

TEST_P(BindHistory, RestartOpensANewRowAndTheOldOneEndsAtItsLastBeat) {
  ListenerRegistryUpdate("netflow", "netflow", 2055, 1, T0, "");
  EXPECT_EQ(1, ListenerHistoryBeat(db_, 30, T0));
  EXPECT_EQ(1, ListenerHistoryBeat(db_, 30, T0 + 30));
  ResetListenerHistoryState();  // a new process: the open rows are not known
  EXPECT_EQ(1, ListenerHistoryBeat(db_, 30, T0 + 3600));
  EXPECT_EQ((std::vector<std::string>{Row("netflow", 0, 30, 30, 1), Row("netflow", 3600, 3600, 30, 1)}), Spans());
  std::vector<ListenerHistoryRow> rows;
  ASSERT_EQ(2, LoadListenerSpans(db_, "netflow", T0, T0 + 4000, T0 + 3610, &rows));
  EXPECT_EQ(T0 + 60, rows[0].end);
  EXPECT_EQ(T0 + 3610, rows[1].end);
  ASSERT_EQ(1, LoadListenerSpans(db_, "", T0 + 50, T0 + 200, T0 + 3610, &rows)) << "the window overlaps";
  EXPECT_EQ(T0, rows[0].started_at);
  ASSERT_EQ(0, LoadListenerSpans(db_, "", T0 + 61, T0 + 3599, T0 + 3610, &rows)) << "the gap of the restart";
  ASSERT_EQ(0, LoadListenerSpans(db_, "other", 0, T0 + 4000, T0 + 3610, &rows));
  // Long after the last beat the latest row ends at its beat plus tick.
  ASSERT_EQ(2, LoadListenerSpans(db_, nullptr, 0, T0 + 99999, T0 + 9000, &rows));
  EXPECT_EQ(T0 + 3630, rows[1].end);
}

TEST_P(BindHistory, RowPurgedWhileOpenIsReplaced) {
  ListenerRegistryUpdate("sflow", "sflow", 6343, 1, T0, "");
  EXPECT_EQ(1, ListenerHistoryBeat(db_, 30, T0));
  EXPECT_EQ(1, PurgeListenerSpans(db_, T0 + 31));
  EXPECT_EQ(0, PurgeListenerSpans(db_, 0));
  EXPECT_EQ(0, PurgeListenerSpans(nullptr, T0));
  EXPECT_EQ(1, ListenerHistoryBeat(db_, 30, T0 + 30));
  EXPECT_EQ((std::vector<std::string>{Row("sflow", 30, 30, 30, 1)}), Spans());
  EXPECT_EQ(1, ListenerHistoryBeat(db_, 30, T0 + 60));
  EXPECT_EQ((std::vector<std::string>{Row("sflow", 30, 60, 30, 1)}), Spans());
  EXPECT_EQ(0, PurgeListenerSpans(db_, T0 + 90)) << "a row ending at the cut-off stays";
}

TEST_P(BindHistory, DetailIsCutTo160UnitsAndLongKeysToTheirNames) {
  const std::string longKey = "winevent:" + std::string(56, 'c');  // 65 bytes
  const std::string key64 = "winevent:" + std::string(55, 'c');
  std::string emoji;
  for (int i = 0; i < 100; ++i) emoji += "\xF0\x9F\x98\x80";  // 200 units
  ListenerRegistryUpdate(longKey, "winevent", 0, 0, T0, std::string(200, 'd'));
  ListenerRegistryUpdate(key64, "winevent", 0, 0, T0, emoji);
  EXPECT_EQ(2, ListenerHistoryBeat(db_, 30, T0));
  const std::vector<std::string> rows = dbtest::Rows(
      db_, "SELECT lname, detail FROM nrvn_s_listener_span ORDER BY lsid");
  ASSERT_EQ(2u, rows.size());
  const std::string name65 = ListenerNameKey(longKey);
  ASSERT_EQ(64u, name65.size());
  std::string emoji80;
  for (int i = 0; i < 80; ++i) emoji80 += "\xF0\x9F\x98\x80";
  EXPECT_EQ(key64 + "|" + emoji80, rows[0]) << "a 64-byte key is its own name";
  EXPECT_EQ(name65 + "|" + std::string(160, 'd'), rows[1]);
  std::vector<ListenerHistoryRow> back;
  ASSERT_EQ(1, LoadListenerSpans(db_, name65.c_str(), 0, T0 + 10, T0 + 10, &back));
  EXPECT_EQ(T0 + 10, back[0].end);
  EXPECT_EQ(std::string(160, 'd'), back[0].detail);
}

TEST_P(BindHistory, NoEntriesOrBadArgumentsWriteNothing) {
  EXPECT_EQ(0, ListenerHistoryBeat(db_, 30, T0));
  EXPECT_EQ(-1, ListenerHistoryBeat(nullptr, 30, T0));
  EXPECT_EQ(-1, ListenerHistoryBeat(db_, 30, 0));
  std::vector<ListenerHistoryRow> rows;
  EXPECT_EQ(-1, LoadListenerSpans(nullptr, nullptr, 0, 1, 1, &rows));
  EXPECT_EQ(-1, LoadListenerSpans(db_, nullptr, 0, 1, 1, nullptr));
  EXPECT_TRUE(Spans().empty());
}

INSTANTIATE_TEST_SUITE_P(Dialects, BindHistory, ::testing::Values(CDBU::kSqlite, CDBU::kMysql),
                         [](const ::testing::TestParamInfo<int>& i) {
                           return std::string(i.param == CDBU::kMysql ? "MariaDB" : "SQLite");
                         });

TEST(ListenerSpanEnd, LatestRowEndsNowWhileBeatsOrALongCycleAreCurrent) {
  ResetListenerHistoryState();
  const ListenerSpanRow row{T0, 30};
  EXPECT_EQ(T0 + 30, ListenerSpanEnd(row, false, T0 + 500)) << "an older row ends at its beat plus tick";
  EXPECT_EQ(T0 + 30, ListenerSpanEnd(row, true, T0 + 20)) << "now before the end";
  EXPECT_EQ(T0 + 90, ListenerSpanEnd(row, true, T0 + 90)) << "within 3 ticks of the beat";
  EXPECT_EQ(T0 + 30, ListenerSpanEnd(row, true, T0 + 91));
  EXPECT_EQ(T0, ListenerSpanEnd({T0, -5}, false, T0 + 10)) << "a negative tick counts 0";
  EXPECT_EQ(T0 + 30, ListenerSpanEnd({T0, 0}, true, T0 + 30)) << "tick 0: T is 30";
  EXPECT_EQ(T0, ListenerSpanEnd({T0, 0}, true, T0 + 31));
  // The service is alive inside a long cycle: the last beat was this row's
  // and a running cycle reported progress since.
  CDBU* none = nullptr;
  EXPECT_EQ(-1, ListenerHistoryBeat(none, 30, T0));
  ListenerNoteCycleProgress(T0 + 80);
  EXPECT_EQ(T0 + 30, ListenerSpanEnd(row, true, T0 + 150)) << "no beat has run in this process";
}

TEST(ListenerSpanEnd, ProgressOfALongCycleKeepsTheLatestRowOpen) {
  ResetListenerHistoryState();
  teltest::TempFolder dir("spanend");
  CDBU db(CDBU::kSqlite);
  ASSERT_EQ(0, db.ConnectToDBServer(dir.File("p.db").c_str()));
  ASSERT_EQ(0, CreateAllTablesIfNeeded(&db));
  ClearListenerRegistry();
  EXPECT_EQ(0, ListenerHistoryBeat(&db, 30, T0));  // the beat ran at T0
  const ListenerSpanRow row{T0, 30};
  ListenerNoteCycleProgress(T0 + 80);
  EXPECT_EQ(T0 + 150, ListenerSpanEnd(row, true, T0 + 150)) << "progress 80 s after the beat, 70 s ago";
  EXPECT_EQ(T0 + 30, ListenerSpanEnd(row, true, T0 + 171)) << "progress too long ago";
  EXPECT_EQ(T0, ListenerSpanEnd({T0 - 30, 30}, true, T0 + 150)) << "the last beat was not this row's";
  ListenerNoteCycleProgress(T0 + 91);
  EXPECT_EQ(T0 + 30, ListenerSpanEnd(row, true, T0 + 150)) << "progress beyond 3 ticks after the beat";
  ResetListenerHistoryState();
}

}  // namespace
