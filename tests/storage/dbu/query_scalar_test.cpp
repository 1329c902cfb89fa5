// The first number and the first text of a query on a real SQLite file:
// value, no row, NULL and failure.
#include "storage/dbu/query_scalar.h"

#include <gtest/gtest.h>

#include "storage/dbu/dbu.h"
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

// The text form is CDBU::SelectFirstText: the empty text for no row, a NULL
// or a failure, told apart by its answer (1 a row, 0 none, -1 failed).
TEST(QueryFirstText, AnswersTheFirstTextAndTheEmptyTextForNoRowNullOrFailure) {
  dbtest::SqliteDb db("first-text");
  ASSERT_EQ(0, db->Update("CREATE TABLE t (id INTEGER PRIMARY KEY, v TEXT)", -1));
  ASSERT_GE(db->Update("INSERT INTO t (v) VALUES ('first'), (NULL), ('third')", -1), 0);
  std::string text = "stale";
  EXPECT_EQ(1, CDBU::SelectFirstText(db.get(), "SELECT v FROM t ORDER BY id", &text));
  EXPECT_EQ("first", text);
  const struct {
    const char* sql;
    int answer;
  } empty[] = {{"SELECT v FROM t WHERE id = 2", 1}, {"SELECT v FROM t WHERE id = 99", 0},
               {"SELECT v FROM missing_table", -1}};
  for (const auto& c : empty) {
    text = "stale";
    EXPECT_EQ(c.answer, CDBU::SelectFirstText(db.get(), c.sql, &text)) << c.sql;
    EXPECT_EQ("", text) << c.sql;
  }
}

}  // namespace
