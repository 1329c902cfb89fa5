// The first number of a query on a real SQLite file: value, no row, NULL
// and failure.
#include "storage/dbu/query_scalar.h"

#include <gtest/gtest.h>

#include "tests/storage/db_test_peer.h"

namespace {

TEST(QueryScalarInt64, AnswersTheFirstValueZeroForNoRowOrNullAndMinusOneOnFailure) {
  dbtest::SqliteDb db("scalar");
  ASSERT_EQ(0, db->Update("CREATE TABLE t (id INTEGER PRIMARY KEY, v INTEGER)", -1));
  ASSERT_GE(db->Update("INSERT INTO t (v) VALUES (42), (NULL), (7)", -1), 0);
  EXPECT_EQ(42, QueryScalarInt64(db.get(), "SELECT v FROM t ORDER BY id"));
  EXPECT_EQ(3, QueryScalarInt64(db.get(), "SELECT COUNT(*) FROM t"));
  EXPECT_EQ(0, QueryScalarInt64(db.get(), "SELECT v FROM t WHERE id = 2"));
  EXPECT_EQ(0, QueryScalarInt64(db.get(), "SELECT v FROM t WHERE id = 99"));
  EXPECT_EQ(-1, QueryScalarInt64(db.get(), "SELECT v FROM missing_table"));
  EXPECT_EQ(-1, QueryScalarInt64(nullptr, "SELECT 1"));
}

}  // namespace
