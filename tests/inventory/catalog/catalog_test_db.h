// Test databases for the catalog: a fresh SQLite file per test, or one
// MariaDB database per test program whose catalog tables are emptied before
// each test, both with the product schema; dumps of tables for comparison.
#pragma once

#include <cctype>
#include <memory>
#include <string>
#include <vector>

#include "storage/dbu/dbu.h"
#include "storage/schema.h"
#include "tests/storage/db_test_peer.h"

namespace catalogtest {

// The tables the catalog writes; emptied between MariaDB tests.
inline const std::vector<std::string>& CatalogTables() {
  static const std::vector<std::string> tables = {
      "nrvn_s_device_type",         "nrvn_s_collection_method", "nrvn_s_parameter_def",
      "nrvn_s_parameter_snmp",      "nrvn_s_parameter_wmi",     "nrvn_s_param_threshold_default",
      "nrvn_s_device_type_param",   "nrvn_s_device_parameter",  "nrvn_s_device",
      "nrvn_s_appstate",            "nrvn_s_event_alert_rule",
  };
  return tables;
}

// The MariaDB database shared by the tests of one program.
inline dbtest::MysqlDb* SharedMysql(const dbtest::MysqlEnv& env) {
  static std::unique_ptr<dbtest::MysqlDb> shared(new dbtest::MysqlDb(env, "catalog"));
  return shared.get();
}

// One database of either dialect with every product table and empty
// catalog tables.
class CCatalogDb {
 public:
  CCatalogDb(int dialect, const std::string& tag) {
    if (dialect == CDBU::kSqlite) {
      sqlite_.reset(new dbtest::SqliteDb(tag));
      db_ = sqlite_->get();
    } else {
      if (!dbtest::GetMysqlEnv(&env_)) return;
      conn_ = SharedMysql(env_)->Connect();
      db_ = conn_.get();
    }
    if (!db_) return;
    EXPECT_EQ(0, CreateAllTablesIfNeeded(db_)) << db_->LastErrorText();
    if (dialect == CDBU::kMysql)
      for (const std::string& t : CatalogTables()) db_->Update(("TRUNCATE TABLE " + t).c_str(), -1);
  }
  CDBU* get() const { return db_; }
  CDBU* operator->() const { return db_; }
  std::vector<std::string> Rows(const std::string& sql) const { return dbtest::Rows(db_, sql); }
  int64_t Count(const std::string& sql) const {
    int64_t n = -1;
    CDBU::SelectFirstInt64(db_, sql, &n);
    return n;
  }
  // Every row of every catalog table, for before/after comparisons.
  std::vector<std::string> Dump() const {
    std::vector<std::string> all;
    for (const std::string& t : CatalogTables()) {
      for (const std::string& row : Rows("SELECT * FROM " + t + " ORDER BY 1")) all.push_back(t + ": " + row);
    }
    return all;
  }

 private:
  dbtest::MysqlEnv env_;
  std::unique_ptr<dbtest::SqliteDb> sqlite_;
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
