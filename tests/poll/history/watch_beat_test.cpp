// The run-history beat against real databases (SQLite, and MariaDB when the
// test server is there): spans extended, split by gaps and by blind cycles,
// a vanished row, the durable watch start; and the live observe state and
// span ends in memory.
#include "poll/history/watch_beat.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "poll/history/app_state.h"
#include "poll/history/watch_spans.h"
#include "storage/schema.h"
#include "tests/storage/db_test_peer.h"

namespace {

constexpr int64_t kT0 = 1700000000;

class WatchBeatTest : public ::testing::TestWithParam<int32_t> {
 protected:
  void SetUp() override {
    ResetWatchLiveState();
    if (GetParam() == CDBU::kSqlite) {
      sqlite_ = std::make_unique<dbtest::SqliteDb>("watch");
      db_ = sqlite_->get();
    } else {
      dbtest::MysqlEnv env;
      NV_REQUIRE_MYSQL(env);
      mysql_ = std::make_unique<dbtest::MysqlDb>(env, "watch_beat");
      conn_ = mysql_->Connect();
      ASSERT_TRUE(conn_);
      db_ = conn_.get();
    }
    ASSERT_EQ(CreateAllTablesIfNeeded(db_), 0) << db_->LastErrorText();
  }
  std::vector<std::string> Spans() {
    return dbtest::Rows(db_, "SELECT started_at, last_seen_at, tick_s, kind, cycles FROM nrvn_s_watch_span ORDER BY wsid");
  }
  std::unique_ptr<dbtest::SqliteDb> sqlite_;
  std::unique_ptr<dbtest::MysqlDb> mysql_;
  std::unique_ptr<CDBU> conn_;
  CDBU* db_ = nullptr;
};

TEST_P(WatchBeatTest, GapOverOneAndAHalfTicksOpensANewSpan) {
  WatchSpanState state;
  ASSERT_EQ(WatchBeat(db_, &state, kT0, 30, 0), 0);
  ASSERT_EQ(WatchBeat(db_, &state, kT0 + 30, 30, 0), 0);
  ASSERT_EQ(WatchBeat(db_, &state, kT0 + 80, 30, 0), 0);
  EXPECT_EQ(Spans(), (std::vector<std::string>{"1700000000|1700000030|30|0|2", "1700000080|1700000080|30|0|1"}));
  EXPECT_EQ(AppStateGetInt64(db_, "watch_since_v1"), kT0);
}

TEST_P(WatchBeatTest, BlindBeatEndsTheOldSpanWhereTheNewBegins) {
  WatchSpanState state;
  ASSERT_EQ(WatchBeat(db_, &state, kT0, 20, 0), 0);
  ASSERT_EQ(WatchBeat(db_, &state, kT0 + 30, 30, 1), 0);
  EXPECT_EQ(Spans(), (std::vector<std::string>{"1700000000|1700000000|30|0|1", "1700000030|1700000030|30|1|1"}));
  EXPECT_EQ(state.kind, 1);
  ObserveState observe;
  GetObserveState(&observe, kT0 + 31);
  EXPECT_EQ(observe.blind, 1);
  EXPECT_EQ(observe.observing, 0);
  EXPECT_EQ(observe.since, kT0 + 30);
}

TEST_P(WatchBeatTest, VanishedRowOpensANewSpan) {
  WatchSpanState state;
  ASSERT_EQ(WatchBeat(db_, &state, kT0, 30, 0), 0);
  const int64_t first = state.wsid;
  ASSERT_GE(db_->Delete("DELETE FROM nrvn_s_watch_span", -1), 0);
  ASSERT_EQ(WatchBeat(db_, &state, kT0 + 30, 30, 0), 0);
  EXPECT_NE(state.wsid, first);
  EXPECT_EQ(Spans(), (std::vector<std::string>{"1700000030|1700000030|30|0|1"}));
}

TEST_P(WatchBeatTest, DurableWatchStartOnlyMovesEarlier) {
  EXPECT_EQ(AppStateGetInt64(db_, "watch_since_v1"), 0);
  int64_t value = -1;
  EXPECT_EQ(AppStateReadInt64("watch_since_v1", db_, &value), 0);
  EXPECT_EQ(LowerDurableWatchSince(db_, kT0), 0);
  EXPECT_EQ(LowerDurableWatchSince(db_, kT0 + 100), 0);
  EXPECT_EQ(AppStateGetInt64(db_, "watch_since_v1"), kT0);
  EXPECT_EQ(LowerDurableWatchSince(db_, kT0 - 100), 0);
  EXPECT_EQ(AppStateReadInt64("watch_since_v1", db_, &value), 1);
  EXPECT_EQ(value, kT0 - 100);
  EXPECT_EQ(LowerDurableWatchSince(db_, 1000), 0);  // a clock before 2020
  EXPECT_EQ(AppStateGetInt64(db_, "watch_since_v1"), kT0 - 100);
}

TEST_P(WatchBeatTest, ObservedIntervalsAreWholeSpansTouchingTheRangeCappedAtNow) {
  WatchSpanState state;
  ASSERT_EQ(WatchBeat(db_, &state, kT0, 30, 0), 0);
  ASSERT_EQ(WatchBeat(db_, &state, kT0 + 30, 30, 0), 0);    // [T0, T0+60)
  ASSERT_EQ(WatchBeat(db_, &state, kT0 + 1000, 30, 0), 0);  // [T0+1000, ...) still beaten
  std::vector<ObservedInterval> intervals;
  int64_t since = 0;
  ASSERT_EQ(ObservedIntervals(db_, &intervals, kT0 + 50, kT0 + 2000, kT0 + 1010, &since), 2);
  EXPECT_EQ(since, kT0);
  EXPECT_EQ(intervals[0].start, kT0);
  EXPECT_EQ(intervals[0].end, kT0 + 60);
  EXPECT_EQ(intervals[1].start, kT0 + 1000);
  EXPECT_EQ(intervals[1].end, kT0 + 1010);
  ASSERT_EQ(ObservedIntervals(db_, &intervals, kT0 + 61, kT0 + 2000, kT0 + 1010, &since), 1);
  EXPECT_EQ(intervals[0].start, kT0 + 1000);
  std::vector<WatchSpan> spans;
  ASSERT_EQ(LoadWatchSpans(db_, &spans, &since, 0), 2);
  EXPECT_EQ(LatestServiceSpanId(spans), state.wsid);
}

INSTANTIATE_TEST_SUITE_P(Databases, WatchBeatTest, ::testing::Values(CDBU::kSqlite, CDBU::kMysql),
                         [](const auto& info) { return info.param == CDBU::kSqlite ? "Sqlite" : "MariaDB"; });

TEST(WatchLiveState, ObservingWithinOneAndAHalfTicks) {
  ResetWatchLiveState();
  dbtest::SqliteDb db("observe");
  ASSERT_EQ(CreateAllTablesIfNeeded(db.get()), 0);
  ObserveState observe;
  GetObserveState(&observe, kT0);
  EXPECT_EQ(observe.observing, 0);
  EXPECT_EQ(observe.last_beat, 0);  // no beat yet: starting
  WatchSpanState state;
  ASSERT_EQ(WatchBeat(db.get(), &state, kT0, 30, 0), 0);
  GetObserveState(&observe, kT0 + 40);
  EXPECT_EQ(observe.observing, 1);
  GetObserveState(&observe, kT0 + 50);
  EXPECT_EQ(observe.observing, 0);
  EXPECT_EQ(observe.since, kT0 + 30);
  NoteCycleCompleted(kT0 + 20);
  GetObserveState(&observe, kT0 + 50);
  EXPECT_EQ(observe.observing, 1);
  EXPECT_EQ(observe.last_beat, kT0 + 20);

  WatchSpan span{state.wsid, kT0, kT0, 30, 0};
  EXPECT_EQ(WatchSpanEnd(span, true, kT0 + 20), kT0 + 20);
  EXPECT_EQ(WatchSpanEnd(span, false, kT0 + 20), kT0 + 30);
  EXPECT_EQ(WatchSpanEnd(span, true, kT0 + 500), kT0 + 30);
}

}  // namespace
