// The whole-transaction retry after a lock conflict: which database error
// numbers are lock conflicts in each dialect (MS SQL Server has no server
// here: its codes are checked in the table), a COMMIT that meets a busy
// SQLite database, a MariaDB lock wait time-out at a statement, and failures
// that are never run again.
#include "storage/dbu/dbu_transaction_retry.h"

#include <gtest/gtest.h>
#include <sqlite3.h>

#include <functional>
#include <string>
#include <vector>

#include "storage/dbu/dbu.h"
#include "storage/dbu/dbu_transaction.h"
#include "storage/dbu/lock_conflict.h"
#include "tests/storage/db_test_peer.h"

namespace transaction_retry_test {

using dbtest::Rows;

TEST(LockConflictTable, DeadlocksLockTimeOutsAndBusyDatabasesByDialect) {
  struct Case {
    int32_t dialect;
    int32_t code;
    LockConflict conflict;
  } cases[] = {
      {CDBU::kMysql, 1213, LockConflict::kDeadlock},      // ER_LOCK_DEADLOCK
      {CDBU::kMysql, 1205, LockConflict::kLockTimeout},   // ER_LOCK_WAIT_TIMEOUT
      {CDBU::kMssql, 1205, LockConflict::kDeadlock},      // chosen as the deadlock victim
      {CDBU::kMssql, 1222, LockConflict::kLockTimeout},   // lock request time-out period exceeded
      {CDBU::kSqlite, 5, LockConflict::kBusy},            // SQLITE_BUSY
      {CDBU::kSqlite, 6, LockConflict::kBusy},            // SQLITE_LOCKED
      {CDBU::kSqlite, 517, LockConflict::kBusy},          // SQLITE_BUSY_SNAPSHOT counts as busy
      {CDBU::kMysql, 1222, LockConflict::kNone},          // MS SQL's code means nothing on MySQL
      {CDBU::kMssql, 1213, LockConflict::kNone},
      {CDBU::kMysql, 2013, LockConflict::kNone},          // a lost connection is not a lock conflict
      {CDBU::kMysql, 1062, LockConflict::kNone},          // a duplicate key
      {CDBU::kSqlite, 19, LockConflict::kNone},           // a constraint
      {CDBU::kMssql, 0, LockConflict::kNone},
      {0, 1205, LockConflict::kNone},
  };
  for (const Case& c : cases)
    EXPECT_EQ(c.conflict, LockConflictOf(c.dialect, c.code)) << "dialect " << c.dialect << " code " << c.code;
  EXPECT_STREQ("a deadlock", LockConflictText(LockConflict::kDeadlock));
  EXPECT_STREQ("a lock time-out", LockConflictText(LockConflict::kLockTimeout));
  EXPECT_STREQ("", LockConflictText(LockConflict::kNone));
}

// Counts the COMMITs sent; on the second one runs its release first.
struct CommitWatch {
  int commits = 0;
  std::function<void()> beforeSecond;
  static void Hook(CDBU*, void* context) {
    auto* w = static_cast<CommitWatch*>(context);
    if (++w->commits == 2 && w->beforeSecond) w->beforeSecond();
  }
};

// A second connection holding a read open on the file: with a rollback
// journal a COMMIT cannot take the file while it lasts. Opened without the
// database layer, which would put the file back into WAL mode.
class CSqliteReader {
 public:
  explicit CSqliteReader(const std::string& path) {
    EXPECT_EQ(SQLITE_OK, sqlite3_open_v2(path.c_str(), &db_, SQLITE_OPEN_READWRITE, nullptr));
    EXPECT_EQ(SQLITE_OK, sqlite3_exec(db_, "BEGIN; SELECT COUNT(*) FROM t;", nullptr, nullptr, nullptr));
  }
  ~CSqliteReader() { sqlite3_close(db_); }
  void End() { EXPECT_EQ(SQLITE_OK, sqlite3_exec(db_, "COMMIT", nullptr, nullptr, nullptr)); }

 private:
  sqlite3* db_ = nullptr;
};

class TransactionRetrySqlite : public ::testing::Test {
 protected:
  void SetUp() override {
    // A rollback journal: a reader's open read then keeps a COMMIT from
    // taking the file (in WAL mode it would not).
    ASSERT_EQ(0, db->Update("PRAGMA journal_mode=DELETE", -1)) << db->LastErrorText();
    ASSERT_EQ(0, db->Update("CREATE TABLE t (id INTEGER PRIMARY KEY, v TEXT NOT NULL)", -1));
    ASSERT_EQ(0, db->Update("PRAGMA busy_timeout=50", -1));
  }
  void TearDown() override { CDBUTransaction::SetBeforeCommitForTest(nullptr, nullptr); }
  dbtest::SqliteDb db{"tx-retry"};
};

TEST_F(TransactionRetrySqlite, ACommitThatMeetsABusyDatabaseIsRolledBackAndRunAgainWhole) {
  CSqliteReader reader(db.path);
  CommitWatch watch;
  watch.beforeSecond = [&] { reader.End(); };
  CDBUTransaction::SetBeforeCommitForTest(&CommitWatch::Hook, &watch);
  int runs = 0;
  TransactionRunOutcome out;
  const int rc = RunTransactionWithRetry(
      db.get(),
      [&](CDBUTransaction& tx) {
        ++runs;
        return tx.Update("INSERT INTO t (v) VALUES ('once')", "adding the row") < 0 ? -1 : 0;
      },
      &out);
  EXPECT_EQ(0, rc) << out.failure << ": " << out.detail;
  EXPECT_EQ(2, runs) << "the whole work ran again";
  EXPECT_EQ(2, watch.commits);
  EXPECT_TRUE(out.committed);
  EXPECT_TRUE(out.retried);
  EXPECT_EQ(5, out.conflict_code) << "busy at the COMMIT";
  EXPECT_EQ("", out.failure);
  EXPECT_EQ((std::vector<std::string>{"once"}), Rows(db.get(), "SELECT v FROM t")) << "stored once";
  EXPECT_EQ(0, CDBU::TransactionHeldOnThisThread(db.get()));
}

TEST_F(TransactionRetrySqlite, ASecondConflictOrAnyOtherFailureIsNotRunAgain) {
  // Busy at both COMMITs: two attempts, then the failure.
  CSqliteReader reader(db.path);
  int runs = 0;
  TransactionRunOutcome out;
  EXPECT_EQ(-1, RunTransactionWithRetry(
                    db.get(),
                    [&](CDBUTransaction& tx) {
                      ++runs;
                      return tx.Update("INSERT INTO t (v) VALUES ('never')", "adding the row") < 0 ? -1 : 0;
                    },
                    &out));
  EXPECT_EQ(2, runs);
  EXPECT_TRUE(out.retried);
  EXPECT_FALSE(out.committed);
  EXPECT_EQ("COMMIT failed", out.failure);
  reader.End();
  EXPECT_EQ((std::vector<std::string>{"0"}), Rows(db.get(), "SELECT COUNT(*) FROM t"));

  // A refused statement and the work's own refusal: one attempt each.
  struct Refusal {
    const char* what;
    std::function<int(CDBUTransaction&)> work;
    std::string failure;
  } refusals[] = {
      {"constraint",
       [](CDBUTransaction& tx) { return tx.Update("INSERT INTO t (v) VALUES (NULL)", "adding the empty row"); },
       "adding the empty row failed"},
      {"the work's own check", [](CDBUTransaction& tx) { return tx.Fail("the device vanished"); },
       "the device vanished"},
      {"given up without a word", [](CDBUTransaction&) { return -1; }, "the change was given up"},
  };
  for (const Refusal& r : refusals) {
    runs = 0;
    EXPECT_EQ(-1, RunTransactionWithRetry(
                      db.get(),
                      [&](CDBUTransaction& tx) {
                        ++runs;
                        EXPECT_EQ(1, tx.Update("INSERT INTO t (v) VALUES ('rolled back')", "adding"));
                        return r.work(tx) < 0 ? -1 : 0;
                      },
                      &out))
        << r.what;
    EXPECT_EQ(1, runs) << r.what;
    EXPECT_FALSE(out.retried) << r.what;
    EXPECT_EQ(r.failure, out.failure) << r.what;
    EXPECT_EQ((std::vector<std::string>{"0"}), Rows(db.get(), "SELECT COUNT(*) FROM t")) << r.what;
    EXPECT_EQ(0, CDBU::TransactionHeldOnThisThread(db.get())) << r.what;
  }
}

// MariaDB: another session holds the row; this session waits at most a
// second for it, gets the lock wait time-out (1205) at its statement, and
// the whole work runs again (its second attempt lets the other session go
// first).
TEST(TransactionRetryMariadb, ALockWaitTimeOutAtAStatementIsRolledBackAndRunAgainWhole) {
  dbtest::MysqlEnv env;
  NV_REQUIRE_MYSQL(env);
  dbtest::MysqlDb server(env, "tx_retry_timeout");
  std::unique_ptr<CDBU> db = server.Connect();
  std::unique_ptr<CDBU> other = server.Connect();
  ASSERT_TRUE(db && other);
  ASSERT_EQ(0, db->Update("CREATE TABLE t (id INT PRIMARY KEY, v INT) ENGINE=InnoDB", -1));
  ASSERT_EQ(2, db->Update("INSERT INTO t VALUES (1, 0), (2, 0)", -1));
  ASSERT_EQ(0, db->Update("SET SESSION innodb_lock_wait_timeout = 1", -1));
  ASSERT_EQ(0, other->Update("START TRANSACTION", -1));
  ASSERT_EQ(1, other->Update("UPDATE t SET v = 9 WHERE id = 2", -1));
  int runs = 0;
  TransactionRunOutcome out;
  const int rc = RunTransactionWithRetry(
      db.get(),
      [&](CDBUTransaction& tx) {
        if (++runs == 2) {
          EXPECT_EQ(0, other->Update("COMMIT", -1));
        }
        if (tx.Update("UPDATE t SET v = v + 1 WHERE id = 1", "taking row 1") < 0) return -1;
        return tx.Update("UPDATE t SET v = v + 1 WHERE id = 2", "taking row 2") < 0 ? -1 : 0;
      },
      &out);
  EXPECT_EQ(0, rc) << out.failure << ": " << out.detail;
  EXPECT_EQ(2, runs);
  EXPECT_TRUE(out.retried);
  EXPECT_EQ(1205, out.conflict_code);
  EXPECT_NE(std::string::npos, out.conflict_detail.find("Lock wait timeout")) << out.conflict_detail;
  EXPECT_EQ((std::vector<std::string>{"1|1", "2|10"}), Rows(db.get(), "SELECT id, v FROM t ORDER BY id"))
      << "the first attempt's row 1 was rolled back, not kept twice";
}

}  // namespace transaction_retry_test
