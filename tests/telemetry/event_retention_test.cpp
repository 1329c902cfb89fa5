// The hourly retention pass over a real events.db, a SQLite product
// database with cleared and active alerts, and a time-series folder.
#include <gtest/gtest.h>

#include <atomic>
#include <string>

#include "storage/dbu/dbu.h"
#include "storage/schema.h"
#include "storage/tsdb/tsdb_store_set.h"
#include "telemetry/event_retention.h"
#include "telemetry/event_store.h"
#include "tests/storage/db_test_peer.h"
#include "tests/telemetry/telemetry_test_support.h"

namespace {

constexpr int64_t kNow = 1718270000;
constexpr int64_t kDay = 86400;

class EventRetention : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_EQ(0, db.ConnectToDBServer(dir.File("product.db").c_str()));
    ASSERT_EQ(0, CreateAllTablesIfNeeded(&db)) << db.LastErrorText();
    ASSERT_EQ(0, events.Open(dir.File("events.db").c_str()));
    const std::string big(600, 'x');
    // 3000 events 10 days old, 1000 of today.
    for (int i = 0; i < 4000; ++i) {
      TelemetryEvent e;
      e.kind = 1;
      e.ts_unix = i < 3000 ? kNow - 10 * kDay + i : kNow - 100 + i % 100;
      e.message = big;
      ASSERT_EQ(0, events.Consume(e));
    }
    const std::string alerts[] = {
        "(0, 0, 'warning', 'cleared', '', 'old', 1, " + std::to_string(kNow - 40 * kDay) + ", 0)",
        "(0, 0, 'warning', 'cleared', '', 'recent', 1, " + std::to_string(kNow - 2 * kDay) + ", 0)",
        "(0, 0, 'warning', 'active', '', 'open', 1, 0, 0)",
        "(0, 0, 'warning', 'cleared', '', 'no time', 1, 0, 0)",
        "(0, 0, 'warning', 'cleared', '', 'done before', 1, " + std::to_string(kNow - 50 * kDay) + ", 1)",
    };
    for (const std::string& a : alerts)
      ASSERT_GE(db.Update(("INSERT INTO nrvn_s_alert (did, dpid, severity, state, triggered_value, message, raised_at, "
                           "cleared_at, archived) VALUES " + a).c_str(), -1),
                0)
          << db.LastErrorText();
  }
  std::string Archived() {
    std::string all;
    for (const std::string& r : dbtest::Rows(&db, "SELECT message FROM nrvn_s_alert WHERE archived = 1 ORDER BY message"))
      all += r + ";";
    return all;
  }
  teltest::TempFolder dir{"retention"};
  CDBU db{CDBU::kSqlite};
  CEventStore events;
};

TEST_F(EventRetention, DeletesOldEventsCompactsAndArchivesClearedAlerts) {
  teltest::LogCapture log(dir.File("norvand.log"));
  CTsdbStoreSet stores(dir.File("tsdb"));
  std::atomic<bool> stop{false};
  EXPECT_EQ(3000 + 1, PruneEvents(&stores, &events, 90, 7, kNow, &db, 30, &stop));
  EXPECT_EQ(1000, events.CountEvents(0, -1, 7, 0, "", ""));
  EXPECT_EQ("done before;old;", Archived());
  const std::string text = log.Text();
  EXPECT_NE(std::string::npos, text.find("[retention] events: 3000 row(s) older than 7 day(s) pruned")) << text;
  EXPECT_NE(std::string::npos, text.find("[events] compacted: ")) << text;
  EXPECT_NE(std::string::npos, text.find("[retention] alerts: 1 cleared alert(s) older than 30 day(s) archived"))
      << text;
  EXPECT_EQ(0, PruneEvents(&stores, &events, 90, 7, kNow, &db, 30, &stop)) << "nothing left to do";
}

TEST_F(EventRetention, ZeroDaysSkipTheirStepAndAStopEndsThePass) {
  std::atomic<bool> stop{false};
  EXPECT_EQ(1, PruneEvents(nullptr, &events, 90, 0, kNow, &db, 30, &stop)) << "events kept, alerts archived";
  EXPECT_EQ(4000, events.CountEvents(0, -1, 7, 0, "", ""));
  EXPECT_EQ(0, PruneEvents(nullptr, &events, 90, 0, kNow, &db, 0, &stop));
  stop = true;
  EXPECT_EQ(0, PruneEvents(nullptr, &events, 90, 7, kNow, &db, 1, &stop)) << "a stop before the event step";
  EXPECT_EQ(4000, events.CountEvents(0, -1, 7, 0, "", ""));
  stop = false;
  events.Close();
  EXPECT_EQ(1, PruneEvents(nullptr, &events, 90, 7, kNow, &db, 1, &stop)) << "a closed store counts 0";
}

}  // namespace
