// Transaction guards on a real SQLite file: failure sentences, rollback,
// refusals, and the statement lock held from BEGIN to the end.
#include "storage/dbu/dbu_transaction.h"

#include <gtest/gtest.h>

#include <atomic>
#include <string>
#include <thread>
#include <vector>

#include "storage/dbu/dbu_bind.h"
#include "tests/storage/db_test_peer.h"

namespace {

using dbtest::Rows;
using dbtest::SqliteDb;

class DbuTransactionTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_EQ(0, db->Update("CREATE TABLE t (id INTEGER PRIMARY KEY, v TEXT NOT NULL)", -1));
  }
  std::string Count() { return Rows(db.get(), "SELECT COUNT(*) FROM t")[0]; }
  SqliteDb db{"dbu-tx"};
};

TEST_F(DbuTransactionTest, CommitKeepsEveryStatement) {
  CDBUTransaction tx(db.get());
  ASSERT_EQ(0, tx.Begin());
  EXPECT_EQ(1, CDBU::TransactionHeldOnThisThread(db.get()));
  CDBUBindList values;
  values.AddText("a");
  int64_t id = 0;
  EXPECT_EQ(1, tx.InsertPrepared("INSERT INTO t (v) VALUES (?)", &values, &id, "adding a"));
  EXPECT_EQ(1, tx.Update("INSERT INTO t (v) VALUES ('b')", "adding b"));
  int64_t n = -1;
  EXPECT_EQ(1, tx.SelectFirstInt64("SELECT COUNT(*) FROM t", &n, "counting"));
  EXPECT_EQ(2, n);
  EXPECT_EQ(0, tx.Commit());
  EXPECT_TRUE(tx.Committed());
  EXPECT_EQ(0, CDBU::TransactionHeldOnThisThread(db.get()));
  EXPECT_EQ("2", Count());
  // After the commit the guard refuses statements and sends nothing.
  EXPECT_EQ(-1, tx.Update("INSERT INTO t (v) VALUES ('c')", "late"));
  EXPECT_EQ("statement outside an open transaction", tx.FailureText());
  EXPECT_EQ("2", Count());
}

TEST_F(DbuTransactionTest, ConstraintViolationRollsBackWithStepSentenceAndServerText) {
  CDBUTransaction tx(db.get());
  ASSERT_EQ(0, tx.Begin());
  EXPECT_EQ(1, tx.Update("INSERT INTO t (v) VALUES ('kept?')", "adding"));
  EXPECT_EQ(-1, tx.Update("INSERT INTO t (v) VALUES (NULL)", "adding the empty row"));
  EXPECT_EQ("adding the empty row failed", tx.FailureText());
  EXPECT_EQ("constraint failed", tx.ErrorDetail());
  EXPECT_FALSE(tx.FailedTransiently());
  EXPECT_EQ(3, tx.State());
  EXPECT_EQ("0", Count());
  // The statement lock was released: another thread's statement runs.
  std::thread([&] { EXPECT_EQ(1, db->Update("INSERT INTO t (v) VALUES ('other')", -1)); }).join();
  EXPECT_EQ(-1, tx.Commit());
  EXPECT_EQ("adding the empty row failed", tx.FailureText()) << "the first failure text stays";
}

TEST_F(DbuTransactionTest, DestroyingAnOpenGuardRollsBack) {
  {
    CDBUTransaction tx(db.get());
    ASSERT_EQ(0, tx.Begin());
    EXPECT_EQ(1, tx.Update("INSERT INTO t (v) VALUES ('gone')", nullptr));
  }
  EXPECT_EQ("0", Count());
  EXPECT_EQ(0, CDBU::TransactionHeldOnThisThread(db.get()));
}

TEST_F(DbuTransactionTest, BeginIsRefusedTwiceOnAGuardAndNestedOnAThread) {
  CDBUTransaction tx(db.get());
  ASSERT_EQ(0, tx.Begin());
  EXPECT_EQ(-1, tx.Begin());
  EXPECT_EQ("a transaction guard is begun only once", tx.FailureText());
  EXPECT_EQ(1, tx.State());
  CDBUTransaction nested(db.get());
  EXPECT_EQ(-1, nested.Begin());
  EXPECT_EQ("nested transaction refused (this thread already holds one on this connection)", nested.FailureText());
  EXPECT_EQ(0, nested.State());
  EXPECT_EQ(1, tx.Update("INSERT INTO t (v) VALUES ('x')", "adding"));
  EXPECT_EQ(0, tx.Commit());
  CDBUTransaction none(nullptr);
  EXPECT_EQ(-1, none.Begin());
  EXPECT_EQ("no database connection", none.FailureText());
}

TEST_F(DbuTransactionTest, GuardOnAnotherThreadWaitsForTheFirstToEnd) {
  CDBUTransaction tx(db.get());
  ASSERT_EQ(0, tx.Begin());
  std::atomic<bool> firstEnded{false};
  std::atomic<bool> sawEnd{false};
  std::thread second([&] {
    CDBUTransaction other(db.get());
    EXPECT_EQ(0, other.Begin());
    sawEnd = firstEnded.load();
    EXPECT_EQ(1, other.Update("INSERT INTO t (v) VALUES ('second')", nullptr));
    EXPECT_EQ(0, other.Commit());
  });
  EXPECT_EQ(1, tx.Update("INSERT INTO t (v) VALUES ('first')", nullptr));
  firstEnded = true;
  EXPECT_EQ(0, tx.Commit());
  second.join();
  EXPECT_TRUE(sawEnd) << "the second guard began before the first ended";
  EXPECT_EQ((std::vector<std::string>{"first", "second"}), Rows(db.get(), "SELECT v FROM t ORDER BY id"));
}

TEST_F(DbuTransactionTest, CallerFailureRollsBackAndSelectNeedsAReset) {
  CDBUTransaction tx(db.get());
  ASSERT_EQ(0, tx.Begin());
  EXPECT_EQ(1, tx.Update("INSERT INTO t (v) VALUES ('x')", nullptr));
  std::vector<std::string> rows;
  EXPECT_EQ(-1, tx.Select("SELECT v FROM t", dbtest::CollectTexts, &rows, nullptr, "reading"));
  EXPECT_EQ("", tx.FailureText());
  EXPECT_EQ(-1, tx.Fail("the device vanished"));
  EXPECT_EQ("the device vanished", tx.FailureText());
  EXPECT_EQ(3, tx.State());
  EXPECT_EQ("0", Count());
  CDBUTransaction commitLess(db.get());
  EXPECT_EQ(-1, commitLess.Commit());
  EXPECT_EQ("COMMIT without an open transaction", commitLess.FailureText());
}

TEST_F(DbuTransactionTest, PlainInsertCountsItsRowAndIsRefusedOutsideTheTransaction) {
  CDBUTransaction idle(db.get());
  EXPECT_EQ(-1, idle.Insert("INSERT INTO t (v) VALUES ('early')", "adding early"));
  EXPECT_EQ("statement outside an open transaction", idle.FailureText());
  CDBUTransaction tx(db.get());
  ASSERT_EQ(0, tx.Begin());
  EXPECT_EQ(1, tx.Insert("INSERT INTO t (v) VALUES ('a')", "adding a"));
  EXPECT_EQ(-1, tx.Insert("INSERT INTO t (v) VALUES (NULL)", "adding the empty row"));
  EXPECT_EQ("adding the empty row failed", tx.FailureText());
  EXPECT_EQ("0", Count());
}

TEST_F(DbuTransactionTest, BoundSelectsReadTheLiteralTextOfTheirValues) {
  ASSERT_EQ(1, db->Update("INSERT INTO t (v) VALUES ('it''s \\ here')", -1));
  CDBUTransaction tx(db.get());
  ASSERT_EQ(0, tx.Begin());
  CDBUBindList values;
  values.AddText("it's \\ here");
  int64_t id = -1;
  EXPECT_EQ(1, tx.SelectFirstInt64Bound("SELECT id FROM t WHERE v = ?", &values, &id, "finding"));
  EXPECT_EQ(1, id);
  values.Init();
  values.AddInt64(1);
  std::string text;
  EXPECT_EQ(1, tx.SelectFirstTextBound("SELECT v FROM t WHERE id = ?", &values, &text, "reading"));
  EXPECT_EQ("it's \\ here", text);
  values.Init();
  values.AddInt64(99);
  EXPECT_EQ(0, tx.SelectFirstTextBound("SELECT v FROM t WHERE id = ?", &values, &text, "reading"));
  EXPECT_EQ("", text);
  EXPECT_EQ(-1, tx.SelectFirstInt64Bound("SELECT id FROM nowhere WHERE v = ?", &values, &id, "reading the rest"));
  EXPECT_EQ("reading the rest failed", tx.FailureText());
  EXPECT_EQ(0, id);
}

}  // namespace
