// Table watches: which statements write a watched table (a table of texts),
// and on SQLite and on the test MariaDB server the counts a connection's
// statements advance: an autocommit write once, a write in a transaction
// again at its COMMIT or ROLLBACK, a reported write never, and a read never.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "storage/dbu/dbu.h"
#include "storage/dbu/dbu_transaction.h"
#include "storage/dbu/dbu_write_watch.h"
#include "tests/storage/dbu/dialect_table_fixture.h"

namespace {

TEST(DbuWriteWatch, StatementsWriteTheTablesTheyNameForChange) {
  const int watch = DbuWatchTables({"watched_a", "watched_b"});
  ASSERT_GE(watch, 0);
  EXPECT_EQ(watch, DbuWatchTables({"Watched_A", "watched_b"})) << "the same list, in another case";
  const uint32_t bit = 1u << watch;
  struct Case {
    const char* sql;
    bool writes;
  };
  for (const Case& c : {Case{"UPDATE watched_a SET x = 1", true},
                        Case{"  update WATCHED_B set x = 1 where y = 2", true},
                        Case{"INSERT INTO `watched_a` (x) VALUES (1)", true},
                        Case{"DELETE FROM [watched_b] WHERE 1", true},
                        Case{"REPLACE INTO watched_a VALUES (1)", true},
                        Case{"DROP TABLE watched_a", true},
                        Case{"WITH n(i) AS (SELECT 1) INSERT INTO watched_a SELECT i FROM n", true},
                        Case{"UPDATE other SET x = (SELECT MAX(x) FROM watched_b)", true},
                        Case{"SELECT * FROM watched_a", false},
                        Case{"select x from watched_b for update", false},
                        Case{"WITH r AS (SELECT x FROM watched_a) SELECT * FROM r", false},
                        Case{"PRAGMA table_info(watched_a)", false},
                        Case{"UPDATE watched_a_more SET x = 1", false},
                        Case{"UPDATE my_watched_a SET x = 1", false},
                        Case{"UPDATE other SET note = 'a text'", false}}) {
    SCOPED_TRACE(c.sql);
    EXPECT_EQ(c.writes, (DbuWatchesWritten(c.sql, strlen(c.sql)) & bit) != 0);
  }
  EXPECT_TRUE(DbuEndsTransaction("COMMIT", 6));
  EXPECT_TRUE(DbuEndsTransaction(" rollback", 9));
  EXPECT_TRUE(DbuEndsTransaction("END TRANSACTION", 15));
  EXPECT_FALSE(DbuEndsTransaction("BEGIN IMMEDIATE", 15));
}

class DbuWriteWatchTest : public dbtest::DialectTableTest {
 protected:
  void SetUp() override { OpenWithTable("write_watch"); }
  void Run(const std::string& sql) { ASSERT_GE(db_->Update(sql.c_str(), -1), 0) << sql << ": " << db_->LastErrorText(); }
};

TEST_P(DbuWriteWatchTest, WritesAdvanceTheCountOnceAndATransactionAgainAtItsEnd) {
  const int watch = DbuWatchTables({"t"});
  ASSERT_GE(watch, 0);
  uint64_t count = DbuWatchCount(watch);
  const auto advanced = [&]() {
    const uint64_t now = DbuWatchCount(watch);
    const uint64_t by = now - count;
    count = now;
    return by;
  };
  Run("INSERT INTO t (id, name) VALUES (1, 'a')");
  EXPECT_EQ(1u, advanced()) << "an autocommit write";
  std::vector<std::string> rows;
  ASSERT_GE(db_->Select("SELECT name FROM t", -1, dbtest::CollectTexts, &rows), 0);
  EXPECT_EQ(0u, advanced()) << "a read";
  for (const bool commit : {true, false}) {
    SCOPED_TRACE(commit ? "commit" : "rollback");
    CDBUTransaction tx(db_.get());
    ASSERT_EQ(0, tx.Begin());
    ASSERT_GE(tx.Update("UPDATE t SET name = 'b' WHERE id = 1", "rename"), 0);
    EXPECT_EQ(1u, advanced()) << "the write itself";
    if (commit)
      EXPECT_EQ(0, tx.Commit());
    else
      EXPECT_EQ(0, tx.Rollback());
    EXPECT_EQ(1u, advanced()) << "the end of the transaction that wrote";
  }
  {
    CDBUTransaction tx(db_.get());
    ASSERT_EQ(0, tx.Begin());
    {
      CDbuReportedWrites reported;
      ASSERT_GE(tx.Update("UPDATE t SET name = 'c' WHERE id = 1", "rename"), 0);
    }
    EXPECT_EQ(0, tx.Commit());
    EXPECT_EQ(0u, advanced()) << "a reported write, and the commit of a transaction of reported writes only";
  }
  CDbuReportedWrites reported;
  Run("DELETE FROM t");
  EXPECT_EQ(0u, advanced());
}

INSTANTIATE_TEST_SUITE_P(Dialects, DbuWriteWatchTest, ::testing::Values(CDBU::kSqlite, CDBU::kMysql),
                         dbtest::DialectName);

}  // namespace
