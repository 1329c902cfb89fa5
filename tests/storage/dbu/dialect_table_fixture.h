// A test run once per database dialect: a database of its own on SQLite or
// on the test MariaDB server, holding the table t (id, name), and the names
// of the two runs.
#pragma once

#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "storage/dbu/dbu.h"
#include "tests/storage/db_test_peer.h"

namespace dbtest {

class DialectTableTest : public ::testing::TestWithParam<int32_t> {
 protected:
  // Opens the database named name of the dialect under test (skipped when
  // there is no MariaDB server outside CI) and creates t.
  void OpenWithTable(const char* name) {
    if (GetParam() == CDBU::kSqlite) {
      sqlite_ = std::make_unique<dbtest::SqliteDb>(name);
      db_ = std::move(sqlite_->db);
    } else {
      NV_REQUIRE_MYSQL(env_);
      server_ = std::make_unique<dbtest::MysqlDb>(env_, name);
      db_ = server_->Connect();
    }
    ASSERT_TRUE(db_);
    ASSERT_GE(db_->Update("CREATE TABLE t (id BIGINT PRIMARY KEY, name VARCHAR(32))", -1), 0) << db_->LastErrorText();
  }
  void TearDown() override {
    db_.reset();
    if (sqlite_) sqlite_->db.reset();
  }

  dbtest::MysqlEnv env_;
  std::unique_ptr<dbtest::SqliteDb> sqlite_;
  std::unique_ptr<dbtest::MysqlDb> server_;
  std::unique_ptr<CDBU> db_;
};

// "Sqlite" or "Mariadb", for INSTANTIATE_TEST_SUITE_P.
inline std::string DialectName(const ::testing::TestParamInfo<int32_t>& info) {
  return info.param == CDBU::kSqlite ? std::string("Sqlite") : std::string("Mariadb");
}

}  // namespace dbtest
