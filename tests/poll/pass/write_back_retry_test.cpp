// The pass's write-back stores each sensor's incident change in the
// transaction of its row: a deadlock with a second session that takes the
// same rows (MariaDB) rolls the whole transaction back and runs it again, so
// every row and exactly one incident per turned sensor are stored and the
// log says so; a pool pass whose writers store the changes notifies each
// stored change once, and none that could not be stored.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <map>
#include <mutex>
#include <thread>

#include "poll/pass/pass_connections.h"
#include "poll/pool/poll_pool.h"
#include "storage/dbu/dbu_connection_pool.h"
#include "tests/poll/pass/pass_fixture.h"

namespace write_back_test {

using passtest::kNow;
using passtest::Reading;

// 87 sensors of one device that every pass judges; all fail on the pass
// under test, so each turns from ok to error.
class WriteBackRetry : public passtest::PassFixture {
 protected:
  void AddSensors(int n) {
    device_ = db_->AddDevice("127.0.0.1");
    std::string values;
    for (int s = 0; s < n; ++s)
      values += std::string(s ? "," : "") + "(" + std::to_string(device_) + ", " +
                std::to_string(db_->Pid("sysuptime")) + ", 60, '', '', 1, 0, 'ok')";
    db_->Run("INSERT INTO nrvn_s_device_parameter (did, pid, poll_interval, collection_config_override, rate_state, "
             "enabled, last_polled_at, last_status) VALUES " + values);
    CDBU::SelectInt64List(db(), "SELECT dpid FROM nrvn_s_device_parameter WHERE did=" + std::to_string(device_) +
                                    " ORDER BY dpid", &dpids_);
  }
  int64_t device_ = 0;
  std::vector<int64_t> dpids_;
};

// The second session changes many rows of a table of its own first, so that
// the server picks the pass's lighter transaction as the deadlock victim;
// then it takes the last sensor's row, and once the pass waits for that row
// it asks for the first one, which the pass holds: a deadlock.
TEST_P(WriteBackRetry, ADeadlockedWriteBackIsRolledBackAndRunAgainWhole) {
  AddSensors(87);
  std::unique_ptr<CDBU> heavy = dbtest::MysqlSecondClient(db());
  ASSERT_TRUE(heavy);
  db_->Run("DROP TABLE IF EXISTS nvt_heavy_rows");
  db_->Run("CREATE TABLE nvt_heavy_rows (id INT PRIMARY KEY, v INT) ENGINE=InnoDB");
  std::string rows;
  for (int i = 1; i <= 500; ++i) rows += std::string(i > 1 ? "," : "") + "(" + std::to_string(i) + ", 0)";
  db_->Run("INSERT INTO nvt_heavy_rows VALUES " + rows);
  const std::string first = std::to_string(dpids_.front()), last = std::to_string(dpids_.back());
  int64_t passSession = 0;
  ASSERT_EQ(1, CDBU::SelectFirstInt64(db(), "SELECT CONNECTION_ID()", &passSession));
  ASSERT_EQ(0, heavy->Update("START TRANSACTION", -1));
  ASSERT_EQ(500, heavy->Update("UPDATE nvt_heavy_rows SET v = 1", -1));
  ASSERT_EQ(1, heavy->Update(("UPDATE nrvn_s_device_parameter SET rate_state='heavy' WHERE dpid=" + last).c_str(), -1));

  std::atomic<int> firstTaken{-2};
  std::thread second([&] {
    std::unique_ptr<CDBU> watch = dbtest::MysqlSecondClient(db());
    if (!watch) return;
    const std::string waiting = "SELECT COUNT(*) FROM information_schema.INNODB_TRX WHERE trx_state = 'LOCK WAIT' "
                                "AND trx_mysql_thread_id = " + std::to_string(passSession);
    // The server refreshes this table only when it was not read for 100 ms.
    for (int i = 0; i < 300; ++i) {  // bounded: at most about a minute
      int64_t n = 0;
      if (CDBU::SelectFirstInt64(watch.get(), waiting, &n) == 1 && n == 1) break;
      std::this_thread::sleep_for(std::chrono::milliseconds(200));
    }
    firstTaken = heavy->Update(("UPDATE nrvn_s_device_parameter SET rate_state='heavy' WHERE dpid=" + first).c_str(),
                               -1);
    heavy->Update("COMMIT", -1);
  });
  fake_.rc["sysuptime"] = -1;
  PollCycleSummary sum;
  testing::internal::CaptureStdout();
  const int judged = Run(kNow, &sum);
  const std::string log = testing::internal::GetCapturedStdout();
  second.join();
  db_->Run("DROP TABLE IF EXISTS nvt_heavy_rows");
  EXPECT_EQ(87, judged);
  EXPECT_EQ(1, firstTaken.load()) << "the second session won the deadlock";
  EXPECT_NE(std::string::npos,
            log.find("[probe] sensor writeback: 1 transaction(s) ended by a deadlock (database error 1213: Deadlock "
                     "found when trying to get lock; try restarting transaction) rolled back and run again after a "
                     "pause: 1 stored on the second attempt\n"))
      << log;
  EXPECT_EQ(std::string::npos, log.find("NOT stored")) << log;
  EXPECT_EQ(std::string::npos, log.find("could NOT be stored")) << log;
  // Every row the pass meant to store, with its own values over the second
  // session's, and one open incident per sensor (the first attempt's were
  // rolled back with it).
  for (int64_t dpid : dpids_) {
    ASSERT_EQ("error|", Status(dpid)) << dpid;
    ASSERT_EQ(kNow, LastPolled(dpid)) << dpid;
    ASSERT_EQ("error|active",
              db_->Rows("SELECT severity, state FROM nrvn_s_alert WHERE dpid=" + std::to_string(dpid)).at(0))
        << dpid;
  }
  EXPECT_EQ(87, db_->Count("SELECT COUNT(*) FROM nrvn_s_alert WHERE did=" + std::to_string(device_)));
  EXPECT_EQ(0, db_->Count("SELECT COUNT(*) FROM nrvn_s_device_parameter WHERE rate_state='heavy'"));
}

// A deadlock between two sessions needs the server.
INSTANTIATE_TEST_SUITE_P(Mariadb, WriteBackRetry, ::testing::Values(CDBU::kMysql), passtest::DialectName);

// What the send function was handed, by subject.
struct Sent {
  std::mutex lock;
  std::vector<std::string> subjects;
};
Sent* g_sent = nullptr;

int RecordSend(const std::string&, const std::string&, const std::string& subject, const std::string&,
               std::string* text) {
  std::lock_guard<std::mutex> hold(g_sent->lock);
  g_sent->subjects.push_back(subject);
  if (text) *text = "recorded";
  return 0;
}

class WriteBackNotifications : public WriteBackRetry {
 protected:
  void TearDown() override { g_sent = nullptr; }
};

// 600 sensors turn at once in a pool pass whose writers store the records
// beside the judging: every stored change is notified once, after its
// transaction; one the database refuses (SQLite: a trigger) is neither
// stored nor notified, and its sensor keeps its status.
TEST_P(WriteBackNotifications, EachStoredChangeIsNotifiedOnceAndARefusedOneNever) {
  AddSensors(600);
  db_->Run("INSERT INTO nrvn_s_notification_channel (ntype, ncname, nconfig, enabled, digest_min) VALUES ('webhook', "
           "'hook', 'url=http://127.0.0.1:9/', 1, 0)");
  db_->Run("INSERT INTO nrvn_s_notification_rule (ncid, min_severity, device_filter, enabled, src_mask) VALUES "
           "((SELECT MAX(ncid) FROM nrvn_s_notification_channel), 'info', '', 1, 3)");
  const int64_t refused = dpids_[300];
  if (GetParam() == CDBU::kSqlite)
    db_->Run("CREATE TRIGGER refuse_one BEFORE INSERT ON nrvn_s_alert WHEN NEW.dpid = " + std::to_string(refused) +
             " BEGIN SELECT RAISE(ABORT, 'refused by the test'); END");
  Sent sent;
  g_sent = &sent;
  CPollPool pool;
  pool.SetSize(8);
  CDBUConnectionPool connections(db(), 4);
  PollCycleContext ctx;
  ctx.workers = 8;
  ctx.pool = &pool;
  ctx.connections = DatabaseTakesPassConnections(db()) ? &connections : nullptr;
  fake_.rc["sysuptime"] = -1;
  PollCycleSummary sum;
  testing::internal::CaptureStdout();
  ASSERT_EQ(600, RunDueSensorsWith(db(), stores_.get(), kNow, passtest::FakeCollect, &fake_, &sum, &debounce_,
                                   RecordSend, 0, nullptr, nullptr, &ctx, kNow));
  const std::string log = testing::internal::GetCapturedStdout();
  pool.StopWorkers();
  const bool sqlite = GetParam() == CDBU::kSqlite;
  EXPECT_GE(connections.OpenCount(), 1u) << "the writers stored the changes on connections of their own";
  const size_t stored = sqlite ? 599 : 600;
  EXPECT_EQ(stored, sent.subjects.size());
  EXPECT_EQ(static_cast<int64_t>(stored),
            db_->Count("SELECT COUNT(*) FROM nrvn_s_notification_log WHERE nstatus='sent' AND aid IN (SELECT aid FROM "
                       "nrvn_s_alert WHERE did=" + std::to_string(device_) + ")"));
  for (const std::string& s : sent.subjects) ASSERT_EQ(0u, s.find("[Norvane] RAISED error")) << s;
  if (sqlite) {
    EXPECT_NE(std::string::npos, log.find("[db] poll cycle: 1 alert transition(s) could NOT be stored")) << log;
    EXPECT_EQ("ok|NULL", Status(refused)) << "the refused sensor keeps its status";
    EXPECT_EQ(0, db_->Count("SELECT COUNT(*) FROM nrvn_s_alert WHERE dpid=" + std::to_string(refused)));
    EXPECT_EQ(0u, debounce_.count(refused)) << "its debounce entry is taken back";
  }
  EXPECT_EQ("error|", Status(dpids_[299]));
  // The next pass clears them: one "cleared" notification each.
  db_->Run("DROP TRIGGER IF EXISTS refuse_one");
  sent.subjects.clear();
  fake_.rc.clear();
  fake_.readings["sysuptime"] = {Reading("", 5)};
  ASSERT_EQ(600, RunDueSensorsWith(db(), stores_.get(), kNow + 60, passtest::FakeCollect, &fake_, &sum, &debounce_,
                                   RecordSend, 0, nullptr, nullptr, &ctx, kNow + 60));
  pool.StopWorkers();
  EXPECT_EQ(stored, sent.subjects.size());
  EXPECT_EQ(0, db_->Count("SELECT COUNT(*) FROM nrvn_s_alert WHERE state='active' AND did=" + std::to_string(device_)));
}

NV_PASS_DIALECTS(WriteBackNotifications);

int SendNothing(const std::string&, const std::string&, const std::string&, const std::string&, std::string* text) {
  if (text) text->clear();
  return 0;
}

// 3,000 sensors turn at once in three pool passes (raised, cleared, raised
// again) whose eight writers store the incident changes side by side on
// connections of their own, each change's hand-off owed and then ended (a
// send function, no rule): no transaction ends by a lock conflict, every
// sensor in error has its one open incident and no ok sensor has one, and
// no hand-off is left owed.
TEST_P(WriteBackRetry, TurningSensorsOfAPoolPassAreStoredSideBySideWithoutALockConflict) {
  AddSensors(3000);
  CPollPool pool;
  pool.SetSize(16);
  CDBUConnectionPool connections(db(), 8);
  PollCycleContext ctx;
  ctx.workers = 16;
  ctx.pool = &pool;
  ctx.connections = &connections;
  const std::string ofDevice = " AND did=" + std::to_string(device_);
  for (int pass = 0; pass < 3; ++pass) {
    SCOPED_TRACE(pass);
    const bool failing = pass != 1;
    fake_.rc.clear();
    fake_.readings.clear();
    if (failing)
      fake_.rc["sysuptime"] = -1;
    else
      fake_.readings["sysuptime"] = {Reading("", 5)};
    const int64_t now = kNow + 60 * pass;
    PollCycleSummary sum;
    testing::internal::CaptureStdout();
    ASSERT_EQ(3000, RunDueSensorsWith(db(), stores_.get(), now, passtest::FakeCollect, &fake_, &sum, &debounce_,
                                      SendNothing, 0, nullptr, nullptr, &ctx, now));
    const std::string log = testing::internal::GetCapturedStdout();
    pool.StopWorkers();
    EXPECT_EQ(std::string::npos, log.find("sensor writeback:")) << log;
    EXPECT_EQ(std::string::npos, log.find("could NOT be stored")) << log;
    EXPECT_GE(connections.OpenCount(), 2u) << "writers on connections of their own";
    EXPECT_EQ(failing ? 3000 : 0,
              db_->Count("SELECT COUNT(*) FROM nrvn_s_device_parameter WHERE last_status='error'" + ofDevice));
    EXPECT_EQ(failing ? 3000 : 0,
              db_->Count("SELECT COUNT(*) FROM nrvn_s_alert WHERE state='active'" + ofDevice));
    EXPECT_EQ(failing ? 3000 : 0,
              db_->Count("SELECT COUNT(DISTINCT a.dpid) FROM nrvn_s_alert a JOIN nrvn_s_device_parameter dp ON "
                         "dp.dpid = a.dpid WHERE a.state='active' AND dp.last_status='error' AND a.did=" +
                         std::to_string(device_)))
        << "each sensor in error has its open incident";
    EXPECT_EQ(pass == 2 ? 6000 : 3000, db_->Count("SELECT COUNT(*) FROM nrvn_s_alert WHERE 1=1" + ofDevice))
        << "one incident a raise";
    EXPECT_EQ(0, db_->Count("SELECT COUNT(*) FROM nrvn_s_notification_handoff"));
  }
}

}  // namespace write_back_test
