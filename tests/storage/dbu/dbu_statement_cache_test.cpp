// Prepared statements kept per connection: reused with fresh values, still
// right after a schema change, never carried over to a new or reopened
// connection, not kept after a failure, bounded in number, and (SQLite)
// holding no read snapshot between calls. The same cases run on SQLite and
// on the test MariaDB server.
#include <gtest/gtest.h>

#include <sqlite3.h>

#include <memory>
#include <string>
#include <vector>

#include "storage/dbu/dbu.h"
#include "storage/dbu/dbu_bind.h"
#include "storage/dbu/dbu_statement_cache.h"
#include "tests/storage/db_test_peer.h"
#include "tests/storage/dbu/dialect_table_fixture.h"

namespace {

using dbtest::Rows;

std::vector<std::string> BoundRows(CDBU* db, const char* sql, int64_t value) {
  CDBUBindList values;
  values.AddInt64(value);
  std::vector<std::string> rows;
  if (db->SelectBound(sql, -1, &values, dbtest::CollectTexts, &rows) < 0)
    rows.push_back(std::string("ERROR: ") + db->LastErrorText());
  return rows;
}

int InsertRow(CDBU* db, int64_t id, const std::string& name) {
  CDBUBindList values;
  values.AddInt64(id);
  values.AddText(name.data(), static_cast<int32_t>(name.size()));
  return db->InsertPrepared("INSERT INTO t (id, name) VALUES (?, ?)", -1, &values, nullptr);
}

// One database of the dialect under test, reconnectable.
class KeptStatementsTest : public dbtest::DialectTableTest {
 protected:
  void SetUp() override { OpenWithTable("kept"); }
  void Reconnect() {
    ASSERT_EQ(0, db_->DisconnectFromDBServer());
    const std::string target = GetParam() == CDBU::kSqlite ? sqlite_->path : env_.host;
    ASSERT_EQ(0, db_->ConnectToDBServer(target.c_str())) << db_->LastErrorText();
  }
};

TEST_P(KeptStatementsTest, AStatementIsPreparedOnceAndEveryRunSeesItsOwnValues) {
  for (int i = 1; i <= 3; ++i) ASSERT_EQ(1, InsertRow(db_.get(), i, "n" + std::to_string(i))) << db_->LastErrorText();
  EXPECT_EQ(1u, db_->KeptStatements());
  const char kById[] = "SELECT * FROM t WHERE id = ?";
  EXPECT_EQ((std::vector<std::string>{"2|n2"}), BoundRows(db_.get(), kById, 2));
  EXPECT_EQ((std::vector<std::string>{"3|n3"}), BoundRows(db_.get(), kById, 3));
  EXPECT_EQ((std::vector<std::string>{}), BoundRows(db_.get(), kById, 9));
  EXPECT_EQ(2u, db_->KeptStatements());

  // A changed table: the kept statement answers the new shape.
  ASSERT_GE(db_->Update("ALTER TABLE t ADD COLUMN extra INT", -1), 0) << db_->LastErrorText();
  ASSERT_GE(db_->Update("UPDATE t SET extra = 7 WHERE id = 2", -1), 0);
  EXPECT_EQ((std::vector<std::string>{"2|n2|7"}), BoundRows(db_.get(), kById, 2));

  // A failed run is not kept; the next run of the text prepares afresh.
  EXPECT_EQ(-1, InsertRow(db_.get(), 1, "again"));
  EXPECT_EQ(1u, db_->KeptStatements());
  EXPECT_EQ(1, InsertRow(db_.get(), 4, "n4")) << db_->LastErrorText();
  EXPECT_EQ((std::vector<std::string>{"4"}), Rows(db_.get(), "SELECT COUNT(*) FROM t"));
}

TEST_P(KeptStatementsTest, ANewConnectionStartsWithoutTheStatementsOfTheOldOne) {
  ASSERT_EQ(1, InsertRow(db_.get(), 1, "a"));
  ASSERT_EQ(1u, db_->KeptStatements());
  Reconnect();
  EXPECT_EQ(0u, db_->KeptStatements());
  EXPECT_EQ(1, InsertRow(db_.get(), 2, "b")) << db_->LastErrorText();
  EXPECT_EQ((std::vector<std::string>{"2"}), Rows(db_.get(), "SELECT COUNT(*) FROM t"));
}

TEST_P(KeptStatementsTest, TheNumberOfKeptStatementsIsBounded) {
  for (int i = 0; i < 100; ++i) {
    const std::string sql = "SELECT name FROM t WHERE id = ? AND " + std::to_string(i) + " = " + std::to_string(i);
    EXPECT_EQ((std::vector<std::string>{}), BoundRows(db_.get(), sql.c_str(), 1));
  }
  EXPECT_EQ(CDBUStatementCache<int*>::kDefaultCapacity, db_->KeptStatements());
}

INSTANTIATE_TEST_SUITE_P(Dialects, KeptStatementsTest, ::testing::Values(CDBU::kSqlite, CDBU::kMysql),
                         dbtest::DialectName);

TEST(KeptStatementsMariadb, AReopenedConnectionPreparesItsStatementsAgain) {
  dbtest::MysqlEnv env;
  NV_REQUIRE_MYSQL(env);
  dbtest::MysqlDb server(env, "kept_reopen");
  std::unique_ptr<CDBU> db = server.Connect();
  ASSERT_TRUE(db);
  ASSERT_EQ(0, db->Update("CREATE TABLE t (id BIGINT PRIMARY KEY, name VARCHAR(32))", -1));
  ASSERT_EQ(1, InsertRow(db.get(), 1, "a"));
  int64_t id = 0;
  ASSERT_EQ(1, CDBU::SelectFirstInt64(db.get(), "SELECT CONNECTION_ID()", &id));
  const std::string kill = "KILL CONNECTION " + std::to_string(id);
  ASSERT_EQ(0, server.admin->Update(kill.c_str(), -1)) << server.admin->LastErrorText();
  // The kept statement belonged to the killed session: the first run finds
  // the connection lost, the next one runs on the reopened connection.
  EXPECT_EQ(-1, InsertRow(db.get(), 2, "b"));
  EXPECT_EQ(1, CDBU::LostOnThisThread(db.get()));
  EXPECT_EQ(1, InsertRow(db.get(), 2, "b")) << db->LastErrorText();
  EXPECT_EQ((std::vector<std::string>{"2"}), Rows(db.get(), "SELECT COUNT(*) FROM t"));
}

TEST(KeptStatementsSqlite, AKeptStatementHoldsNoSnapshotAndANestedRunOfItsTextWorks) {
  dbtest::SqliteDb db("kept_snapshot");
  ASSERT_EQ(0, db->Update("CREATE TABLE t (id INTEGER PRIMARY KEY, name TEXT)", -1));
  ASSERT_EQ(1, InsertRow(db.get(), 1, "a"));
  const char kById[] = "SELECT name FROM t WHERE id = ?";
  EXPECT_EQ((std::vector<std::string>{"a"}), BoundRows(db.get(), kById, 1));

  // Another connection writes and checkpoints the whole log: nothing of the
  // kept statements holds it back, and the next run sees the new row.
  sqlite3* other = nullptr;
  ASSERT_EQ(SQLITE_OK, sqlite3_open(db.path.c_str(), &other));
  ASSERT_EQ(SQLITE_OK, sqlite3_exec(other, "INSERT INTO t VALUES (2, 'b')", nullptr, nullptr, nullptr));
  int logFrames = -1, checkpointed = -1;
  EXPECT_EQ(SQLITE_OK, sqlite3_wal_checkpoint_v2(other, nullptr, SQLITE_CHECKPOINT_TRUNCATE, &logFrames, &checkpointed));
  sqlite3_close(other);
  EXPECT_EQ((std::vector<std::string>{"b"}), BoundRows(db.get(), kById, 2));

  // A row callback that runs the same text while the outer run still steps.
  struct Nested {
    CDBU* db;
    std::vector<std::string> inner;
  } nested{db.get(), {}};
  CDBUBindList all;
  all.AddInt64(0);
  static constexpr char kAfter[] = "SELECT id FROM t WHERE id > ? ORDER BY id";
  ASSERT_EQ(2, db->SelectBound(kAfter, -1, &all, [](void* user, void* row, const unsigned long*, int) {
    auto* n = static_cast<Nested*>(user);
    CDBUBindList from;
    from.AddInt64(CDBU::ColumnInt64(row, 0));
    n->db->SelectBound(kAfter, -1, &from, dbtest::CollectTexts, &n->inner);
    return 0;
  }, &nested)) << db->LastErrorText();
  EXPECT_EQ((std::vector<std::string>{"2"}), nested.inner);
  EXPECT_EQ((std::vector<std::string>{"2"}), BoundRows(db.get(), "SELECT id FROM t WHERE id > ? ORDER BY id", 1));
}

TEST(StatementCache, TheLeastRecentlyGivenIsClosedAndADuplicateIsClosedAtOnce) {
  static std::vector<int> closed;
  closed.clear();
  int handles[4] = {0, 1, 2, 3};
  {
    CDBUStatementCache<int*> cache([](int* h) { closed.push_back(*h); }, 2);
    cache.Give("a", &handles[0]);
    cache.Give("b", &handles[1]);
    EXPECT_EQ(&handles[0], cache.Take("a"));
    EXPECT_EQ(nullptr, cache.Take("a"));
    cache.Give("a", &handles[0]);
    cache.Give("c", &handles[2]);  // b is now the oldest
    EXPECT_EQ((std::vector<int>{1}), closed);
    cache.Give("c", &handles[3]);  // one of that text is kept already
    EXPECT_EQ((std::vector<int>{1, 3}), closed);
    EXPECT_EQ(2u, cache.Size());
  }
  EXPECT_EQ(4u, closed.size());
}

}  // namespace
