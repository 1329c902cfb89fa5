// The statement observer of a connection: each statement it runs is seen
// once, in order, with its own text (markers, never the bound values), the
// bound flag, and a time; a failed statement is seen too; after the
// observer is removed nothing more is seen. On SQLite and on the test
// MariaDB server.
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "storage/dbu/dbu.h"
#include "storage/dbu/dbu_bind.h"
#include "tests/storage/db_test_peer.h"
#include "tests/storage/dbu/dialect_table_fixture.h"

namespace {

struct Seen {
  std::string sql;
  bool bound = false;
  double ms = -1;
};

void Record(void* user, std::string_view sql, bool bound, double ms) {
  static_cast<std::vector<Seen>*>(user)->push_back({std::string(sql), bound, ms});
}

class StatementObserverTest : public dbtest::DialectTableTest {
 protected:
  void SetUp() override { OpenWithTable("observer"); }
};

TEST_P(StatementObserverTest, EachStatementIsSeenOnceWithItsTextAndNeverItsValues) {
  std::vector<Seen> seen;
  db_->SetStatementObserver(Record, &seen);
  CDBUBindList values;
  values.AddInt64(7);
  const std::string secret = "hunter2-secret";
  values.AddText(secret.data(), static_cast<int32_t>(secret.size()));
  ASSERT_GE(db_->InsertPrepared("INSERT INTO t (id, name) VALUES (?, ?)", -1, &values, nullptr), 0)
      << db_->LastErrorText();
  const std::string select = "SELECT name FROM t WHERE id = 7 AND name <> 'x'";
  // A length shorter than the text: the statement is what was run.
  const std::string padded = select + " ; trailing text that is not sent";
  std::vector<std::string> rows;
  ASSERT_GE(db_->Select(padded.c_str(), static_cast<int32_t>(select.size()), dbtest::CollectTexts, &rows), 0)
      << db_->LastErrorText();
  EXPECT_EQ(std::vector<std::string>{secret}, rows);
  EXPECT_LT(db_->Update("UPDATE no_such_table SET x = 1", -1), 0);

  ASSERT_EQ(3u, seen.size());
  EXPECT_EQ("INSERT INTO t (id, name) VALUES (?, ?)", seen[0].sql);
  EXPECT_TRUE(seen[0].bound);
  EXPECT_EQ(select, seen[1].sql);
  EXPECT_FALSE(seen[1].bound);
  EXPECT_EQ("UPDATE no_such_table SET x = 1", seen[2].sql);
  for (const Seen& s : seen) {
    EXPECT_GE(s.ms, 0) << s.sql;
    EXPECT_EQ(std::string::npos, s.sql.find(secret)) << s.sql;
  }

  db_->SetStatementObserver(nullptr, nullptr);
  ASSERT_GE(db_->Update("DELETE FROM t", -1), 0) << db_->LastErrorText();
  EXPECT_EQ(3u, seen.size());
}

INSTANTIATE_TEST_SUITE_P(Dialects, StatementObserverTest, ::testing::Values(CDBU::kSqlite, CDBU::kMysql),
                         dbtest::DialectName);

}  // namespace
