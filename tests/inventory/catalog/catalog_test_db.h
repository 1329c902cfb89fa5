// Test databases for the catalog: a SQLite file or an own MariaDB database
// with the product schema, and dumps of the catalog tables for comparison.
#pragma once

#include <cctype>
#include <memory>
#include <string>
#include <vector>

#include "storage/dbu.h"
#include "storage/schema.h"
#include "tests/storage/db_test_peer.h"

namespace catalogtest {

// One database of either dialect with every product table.
class CCatalogDb {
 public:
  CCatalogDb(int dialect, const std::string& tag) {
    if (dialect == CDBU::kSqlite) {
      sqlite_.reset(new dbtest::SqliteDb(tag));
      db_ = sqlite_->get();
    } else {
      if (!dbtest::GetMysqlEnv(&env_)) return;
      mysql_.reset(new dbtest::MysqlDb(env_, tag));
      conn_ = mysql_->Connect();
      db_ = conn_.get();
    }
    if (db_) {
      EXPECT_EQ(0, CreateAllTablesIfNeeded(db_)) << db_->LastErrorText();
    }
  }
  CDBU* get() const { return db_; }
  CDBU* operator->() const { return db_; }
  std::vector<std::string> Rows(const std::string& sql) const { return dbtest::Rows(db_, sql); }
  int64_t Count(const std::string& sql) const {
    int64_t n = -1;
    CDBU::SelectFirstInt64(db_, sql, &n);
    return n;
  }

 private:
  dbtest::MysqlEnv env_;
  std::unique_ptr<dbtest::SqliteDb> sqlite_;
  std::unique_ptr<dbtest::MysqlDb> mysql_;
  std::unique_ptr<CDBU> conn_;
  CDBU* db_ = nullptr;
};

// Parameterised over the two dialects; MariaDB cases skip without a server
// (and fail under CI).
class DialectTest : public ::testing::TestWithParam<int> {
 protected:
  void SetUp() override {
    if (GetParam() == CDBU::kMysql) {
      dbtest::MysqlEnv env;
      NV_REQUIRE_MYSQL(env);
    }
    const std::string name = ::testing::UnitTest::GetInstance()->current_test_info()->name();
    std::string tag;
    for (char c : name) tag += (isalnum(static_cast<unsigned char>(c)) ? c : '_');
    db_.reset(new CCatalogDb(GetParam(), tag));
    ASSERT_NE(nullptr, db_->get());
  }
  CDBU* db() { return db_->get(); }
  std::unique_ptr<CCatalogDb> db_;
};

inline std::string DialectName(const ::testing::TestParamInfo<int>& info) {
  return info.param == CDBU::kSqlite ? "Sqlite" : "Mariadb";
}

#define NV_CATALOG_DIALECTS(suite) \
  INSTANTIATE_TEST_SUITE_P(Dialects, suite, ::testing::Values(CDBU::kSqlite, CDBU::kMysql), catalogtest::DialectName)

}  // namespace catalogtest
