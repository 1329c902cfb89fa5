// The coverage snapshot from a real run history (SQLite, MariaDB) and a
// real time-series store folder: first-data times, the run-history start,
// the 30-second cache with an injected now and its identity rule, the
// uncached snapshot of a history that could not be read, and first
// requests at once sharing one build.
#include "history/coverage/watch_coverage_cache.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "history/app_state.h"
#include "history/watch_beat.h"
#include "storage/tsdb/tsdb_device_store.h"
#include "storage/tsdb/tsdb_store_set.h"
#include "telemetry/event_store.h"
#include "tests/reports/helpers/report_db_fixture.h"

namespace {

constexpr int64_t kT0 = 1700000000;

class WatchCoverageCacheTest : public reporttest::ReportDbTest {
 protected:
  void SetUp() override {
    ResetWatchLiveState();
    ForgetCachedWatchCoverage();
    OpenDatabase("coverage_cache");
    if (HasFatalFailure() || IsSkipped()) return;
    folder_ = dbtest::TempDir("coverage-tsdb");
    {
      // written and closed: the new set finds the devices in its folder
      CTsdbStoreSet writer(folder_.string());
      writer.GetOrOpen(11)->Write(kT0 + 100, {{"ping", 1.0}});
      writer.GetOrOpen(11)->Write(kT0 + 160, {{"ping", 2.0}});
      writer.GetOrOpen(12)->Write(kT0 - 86400 * 3, {{"cpu", 5.0}});
      writer.GetOrOpen(12)->Write(kT0 + 50, {{"cpu", 6.0}});
    }
    stores_ = std::make_unique<CTsdbStoreSet>(folder_.string());
    // a run, an inferred span, a blind run and the current run
    AddSpan(kT0, kT0 + 970, 0);
    AddSpan(kT0 + 1500, kT0 + 1770, 2);
    AddSpan(kT0 + 2000, kT0 + 2470, 1);
    AddSpan(kT0 + 3000, kT0 + 3960, 0);
    ASSERT_EQ(AppStateSetInt64(db_, "watch_since_v1", kT0 - 600), 0);
  }
  void TearDown() override {
    ForgetCachedWatchCoverage();
    stores_.reset();
    std::error_code ec;
    if (!folder_.empty()) std::filesystem::remove_all(folder_, ec);
  }
  void AddSpan(int64_t start, int64_t lastSeen, int kind) {
    Exec("INSERT INTO nrvn_s_watch_span (started_at, last_seen_at, tick_s, kind, cycles) VALUES (" +
         std::to_string(start) + ", " + std::to_string(lastSeen) + ", 30, " + std::to_string(kind) + ", 1)");
  }

  std::filesystem::path folder_;
  std::unique_ptr<CTsdbStoreSet> stores_;
  CEventStore events_;  // closed: first-data times come from the store alone
};

TEST_P(WatchCoverageCacheTest, SnapshotOfHistoryAndStoreFolder) {
  WatchCoverage c;
  GetWatchCoverage(db_, stores_.get(), &events_, kT0 + 4000, &c);
  EXPECT_EQ(c.built_at, kT0 + 4000);
  EXPECT_EQ(FirstDataTime(c, 11), kT0 + 100);
  EXPECT_EQ(FirstDataTime(c, 12), kT0 - 86400 * 3);
  EXPECT_EQ(FirstDataTime(c, 13), 0);
  EXPECT_EQ(c.watch_since, kT0 - 600);  // the durable start is earlier than the first span
  ASSERT_EQ(c.spans.size(), 4u);
  EXPECT_EQ(c.current_span, 3);
  ASSERT_EQ(c.seeing.size(), 2u);
  EXPECT_EQ(c.seeing[1].from, kT0 + 1500);
  ASSERT_EQ(c.blind.size(), 1u);
  EXPECT_EQ(c.blind[0].to, kT0 + 2500);
  // device 11: measured from its first sample; the open span reaches now
  EXPECT_EQ(c.ObservedSeconds(FirstDataTime(c, 11), kT0, kT0 + 5000, kT0 + 4000, 0), 900 + 300 + 1000);
  // time before the history (kT0 - 600) counts as measured, the time from
  // its start to the first span does not
  EXPECT_EQ(c.ObservedSeconds(FirstDataTime(c, 12), kT0 - 1000, kT0, kT0 + 4000, 0), 400);
  WatchGap gap;
  WatchGapInit(&gap);
  EXPECT_EQ(WatchGapSummary(db_, stores_.get(), &events_, kT0 - 1000, kT0 + 5000, kT0 + 4000, 0, &gap), 0);
  EXPECT_EQ(gap.since, kT0 - 600);
  EXPECT_EQ(gap.gap_s, 4600 - 2300);
  EXPECT_EQ(gap.blind_s, 500);
}

TEST_P(WatchCoverageCacheTest, ServedFromCacheFor29SecondsForTheSameStores) {
  WatchCoverage first;
  GetWatchCoverage(db_, stores_.get(), &events_, kT0 + 4000, &first);
  ASSERT_EQ(first.spans.size(), 4u);
  AddSpan(kT0 + 5000, kT0 + 5030, 0);
  WatchCoverage c;
  GetWatchCoverage(db_, stores_.get(), &events_, kT0 + 4029, &c);
  EXPECT_EQ(c.built_at, kT0 + 4000);
  EXPECT_EQ(c.spans.size(), 4u);
  // other stores, or a clock that went back, build afresh (and replace the slot)
  GetWatchCoverage(db_, nullptr, &events_, kT0 + 4010, &c);
  EXPECT_EQ(c.spans.size(), 5u);
  EXPECT_TRUE(c.first_data.empty());
  CEventStore otherEvents;
  GetWatchCoverage(db_, nullptr, &otherEvents, kT0 + 4011, &c);
  EXPECT_EQ(c.built_at, kT0 + 4011);
  GetWatchCoverage(db_, nullptr, &otherEvents, kT0 + 4005, &c);
  EXPECT_EQ(c.built_at, kT0 + 4005);
  GetWatchCoverage(db_, nullptr, &otherEvents, kT0 + 4034, &c);
  EXPECT_EQ(c.built_at, kT0 + 4005);
  GetWatchCoverage(db_, nullptr, &otherEvents, kT0 + 4035, &c);
  EXPECT_EQ(c.built_at, kT0 + 4035);
  // a caller's copy is its own
  c.spans.clear();
  WatchCoverage again;
  GetWatchCoverage(db_, nullptr, &otherEvents, kT0 + 4036, &again);
  EXPECT_EQ(again.spans.size(), 5u);
}

TEST_P(WatchCoverageCacheTest, UnreadableHistoryGivesAnUncachedAllMeasuredSnapshot) {
  Exec("DROP TABLE nrvn_s_watch_span");
  WatchCoverage c;
  GetWatchCoverage(db_, stores_.get(), &events_, kT0 + 4000, &c);
  EXPECT_EQ(c.watch_since, 0);
  EXPECT_TRUE(c.spans.empty());
  EXPECT_EQ(c.current_span, -1);
  EXPECT_EQ(FirstDataTime(c, 11), kT0 + 100);
  EXPECT_EQ(c.ObservedSeconds(FirstDataTime(c, 11), kT0, kT0 + 5000, kT0 + 4000, 0), 3900);
  EXPECT_EQ(c.UnobservedSeconds(kT0, kT0 + 5000, kT0 + 4000, 0), 0);
  // the next call reads again
  ASSERT_EQ(CreateAllTablesIfNeeded(db_), 0);
  AddSpan(kT0, kT0 + 970, 0);
  GetWatchCoverage(db_, stores_.get(), &events_, kT0 + 4001, &c);
  EXPECT_EQ(c.spans.size(), 1u);
  EXPECT_EQ(c.built_at, kT0 + 4001);
}

// One database is enough for the threads.
class WatchCoverageThreadsTest : public WatchCoverageCacheTest {};

TEST_P(WatchCoverageThreadsTest, BuildingAtOnceEachGetsAWholeSnapshot) {
  std::vector<std::thread> threads;
  std::atomic<int> wrong{0};
  for (int t = 0; t < 4; ++t) {
    threads.emplace_back([this, t, &wrong] {
      for (int i = 0; i < 25; ++i) {
        WatchCoverage c;
        // times 31 s apart: most calls build, some are served from the slot
        GetWatchCoverage(db_, stores_.get(), &events_, kT0 + 4000 + (i * 4 + t) * 31 % 97, &c);
        if (c.spans.size() != 4u || c.seeing.size() != 2u || FirstDataTime(c, 11) != kT0 + 100) ++wrong;
      }
    });
  }
  for (std::thread& thread : threads) thread.join();
  EXPECT_EQ(wrong.load(), 0);
}

// The first build waits (in its hook) until the other callers are waiting
// for it, so every one of them arrives while it walks; generous limit.
void HoldFirstBuildUntilSevenWait() {
  for (int i = 0; i < 6000 && WatchCoverageWaiters() < 7; ++i)
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
}

TEST_P(WatchCoverageThreadsTest, FirstRequestsAtOnceShareOneWalk) {
  const uint64_t before = WatchCoverageBuilds();
  SetWatchCoverageBuildHookForTest(HoldFirstBuildUntilSevenWait);
  std::vector<std::thread> threads;
  std::atomic<int> wrong{0};
  for (int t = 0; t < 8; ++t) {
    threads.emplace_back([this, &wrong] {
      WatchCoverage c;
      GetWatchCoverage(db_, stores_.get(), &events_, kT0 + 4000, &c);
      if (c.built_at != kT0 + 4000 || c.spans.size() != 4u || FirstDataTime(c, 11) != kT0 + 100) ++wrong;
    });
  }
  for (std::thread& thread : threads) thread.join();
  SetWatchCoverageBuildHookForTest(nullptr);
  EXPECT_EQ(wrong.load(), 0);
  EXPECT_EQ(WatchCoverageBuilds() - before, 1u);
  EXPECT_EQ(WatchCoverageWaiters(), 0);
}

INSTANTIATE_TEST_SUITE_P(Databases, WatchCoverageCacheTest, ::testing::Values(CDBU::kSqlite, CDBU::kMysql),
                         reporttest::DatabaseName);
INSTANTIATE_TEST_SUITE_P(Databases, WatchCoverageThreadsTest, ::testing::Values(CDBU::kSqlite),
                         reporttest::DatabaseName);

TEST(WatchCoverageLoadTest, WindowStartReadsLaterSpansAndTheCurrentOne) {
  dbtest::SqliteDb sqlite("coverage_load");
  ASSERT_EQ(CreateAllTablesIfNeeded(sqlite.get()), 0);
  const char* rows[] = {
      "(1000, 1970, 30, 0, 1)", "(3000, 3970, 30, 2, 1)", "(5000, 5970, 30, 1, 1)", "(2000, 2070, 30, 0, 1)"};
  for (const char* row : rows) {
    const std::string sql =
        std::string("INSERT INTO nrvn_s_watch_span (started_at, last_seen_at, tick_s, kind, cycles) VALUES ") + row;
    ASSERT_GE(sqlite->Update(sql.c_str(), -1), 0);
  }
  WatchCoverage c;
  ASSERT_EQ(c.Load(sqlite.get(), 3500), 0);
  // the inferred and the blind span end after 3500; the current run (the
  // largest wsid of a run) is read too
  ASSERT_EQ(c.spans.size(), 3u);
  EXPECT_EQ(c.spans[0].started_at, 2000);
  EXPECT_EQ(c.watch_since, 1000);
  ASSERT_GE(c.current_span, 0);
  EXPECT_EQ(c.spans[static_cast<size_t>(c.current_span)].started_at, 2000);
}

}  // namespace
