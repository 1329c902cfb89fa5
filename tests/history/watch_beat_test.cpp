// The run-history beat against real databases (SQLite, and MariaDB when the
// test server is there): spans extended, split by gaps and by blind cycles,
// a vanished row, the durable watch start; and the live observe state and
// span ends in memory.
#include "history/watch_beat.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "history/app_state.h"
#include "history/watch_backfill.h"
#include "history/watch_spans.h"
#include "inventory/devices/builtin_devices.h"
#include "storage/tsdb/tsdb_device_store.h"
#include "storage/tsdb/tsdb_store_set.h"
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

// A day at 00:00 UTC well after the sanity floor.
constexpr int64_t kDay = 1700006400;

class WatchBackfillTest : public WatchBeatTest {
 protected:
  int64_t AddSelfDevice() {
    const std::string sql = std::string("INSERT INTO nrvn_s_device (guid, display_name, status, is_monitored, is_custom) "
                                        "VALUES ('") + kSelfDeviceGuid + "', 'Self', 'up', 1, 0)";
    int64_t did = 0;
    EXPECT_GE(db_->Insert(sql.c_str(), -1, &did), 0) << db_->LastErrorText();
    return did;
  }
  void Samples(CTsdbStoreSet* stores, int64_t did, int64_t from, int64_t to, int64_t step) {
    CTsdbDeviceStore* store = stores->GetOrOpen(static_cast<uint32_t>(did));
    for (int64_t t = from; t <= to; t += step) store->Write(t, {{"cpu", 1.0}});
    store->FlushWithLock();
  }
  std::vector<std::string> Backfilled() {
    return dbtest::Rows(db_, "SELECT started_at, last_seen_at, tick_s, cycles FROM nrvn_s_watch_span WHERE kind=2 ORDER BY started_at");
  }
};

TEST_P(WatchBackfillTest, RunsOfSelfSamplesBecomeSpansBeforeTheLiveHistory) {
  const auto folder = dbtest::TempDir("backfill");
  {
    CTsdbStoreSet stores(folder.string());
    const int64_t did = AddSelfDevice();
    Samples(&stores, did, kDay + 8 * 3600, kDay + 10 * 3600, 60);
    Samples(&stores, did, kDay + 12 * 3600, kDay + 13 * 3600, 60);
    WatchSpanState state;
    ASSERT_EQ(WatchBeat(db_, &state, kDay + 12 * 3600 + 1800, 30, 0), 0);
    EXPECT_EQ(WatchBackfill(&stores, db_, kDay + 14 * 3600), 2);
    const std::string a = std::to_string(kDay + 8 * 3600), aEnd = std::to_string(kDay + 10 * 3600);
    const std::string b = std::to_string(kDay + 12 * 3600), bEnd = std::to_string(kDay + 12 * 3600 + 1740);
    EXPECT_EQ(Backfilled(), (std::vector<std::string>{a + "|" + aEnd + "|60|121", b + "|" + bEnd + "|60|61"}));
    EXPECT_EQ(AppStateGetInt64(db_, "watch_since_v1"), kDay + 8 * 3600);
    EXPECT_EQ(AppStateGetInt64(db_, "watch_backfill_v1"), kDay + 14 * 3600);
    EXPECT_EQ(WatchBackfill(&stores, db_, kDay + 15 * 3600), 0);  // done once
    EXPECT_EQ(Backfilled().size(), 2u);
  }
  std::filesystem::remove_all(folder);
}

TEST_P(WatchBackfillTest, SparseSamplesAndAnEarlyClockRecordNothing) {
  const auto folder = dbtest::TempDir("backfill");
  {
    CTsdbStoreSet stores(folder.string());
    const int64_t did = AddSelfDevice();
    Samples(&stores, did, kDay, kDay + 6 * 3600, 1200);
    EXPECT_EQ(WatchBackfill(&stores, db_, 1000), 0);  // a clock before 2020: no marker
    EXPECT_EQ(AppStateGetInt64(db_, "watch_backfill_v1"), 0);
    EXPECT_EQ(AppStateGetInt64(db_, "watch_since_v1"), 0);
    EXPECT_EQ(WatchBackfill(&stores, db_, kDay + 7 * 3600), 0);
    EXPECT_TRUE(Backfilled().empty());
    EXPECT_EQ(AppStateGetInt64(db_, "watch_backfill_v1"), kDay + 7 * 3600);
  }
  std::filesystem::remove_all(folder);
}

INSTANTIATE_TEST_SUITE_P(Databases, WatchBackfillTest, ::testing::Values(CDBU::kSqlite, CDBU::kMysql),
                         [](const auto& info) { return info.param == CDBU::kSqlite ? "Sqlite" : "MariaDB"; });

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
