// A product database for the report helper tests: a fresh SQLite file, or
// an own database on the shared MariaDB server, with every table created.
#pragma once

#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "storage/schema.h"
#include "tests/storage/db_test_peer.h"

namespace reporttest {

class ReportDbTest : public ::testing::TestWithParam<int32_t> {
 protected:
  void OpenDatabase(const std::string& tag) {
    if (GetParam() == CDBU::kSqlite) {
      sqlite_ = std::make_unique<dbtest::SqliteDb>(tag);
      db_ = sqlite_->get();
    } else {
      dbtest::MysqlEnv env;
      NV_REQUIRE_MYSQL(env);
      mysql_ = std::make_unique<dbtest::MysqlDb>(env, tag);
      conn_ = mysql_->Connect();
      ASSERT_TRUE(conn_);
      db_ = conn_.get();
    }
    ASSERT_EQ(CreateAllTablesIfNeeded(db_), 0) << db_->LastErrorText();
  }
  void Exec(const std::string& sql) { ASSERT_GE(db_->Update(sql.c_str(), -1), 0) << sql << ": " << db_->LastErrorText(); }

  std::unique_ptr<dbtest::SqliteDb> sqlite_;
  std::unique_ptr<dbtest::MysqlDb> mysql_;
  std::unique_ptr<CDBU> conn_;
  CDBU* db_ = nullptr;
};

inline std::string DatabaseName(const ::testing::TestParamInfo<int32_t>& info) {
  return info.param == CDBU::kSqlite ? "Sqlite" : "MariaDB";
}

}  // namespace reporttest
