// The product database for the probe registry and token tests: a SQLite file
// in the test's folder, or a database of its own on the throwaway MariaDB
// server, with the schema, the device types, the catalog and the
// "Self-Monitor" group the probe-health devices live in.
#pragma once

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "inventory/devices/builtin/self_device.h"
#include "inventory/inventory_start.h"
#include "storage/schema.h"
#include "tests/storage/db_test_peer.h"

namespace centraltest {

class CentralDbBase : public ::testing::Test {
 protected:
  virtual int Dialect() const { return CDBU::kSqlite; }
  void SetUp() override {
    if (Dialect() == CDBU::kMysql) {
      NV_REQUIRE_MYSQL(env_);
      kept_ = std::make_unique<dbtest::MysqlKeptSchemaDb>(env_, "probes_central");
      conn_ = kept_->Connect();
      ASSERT_NE(nullptr, conn_);
      db_ = conn_.get();
    } else {
      sqlite_ = std::make_unique<dbtest::SqliteDb>("probes-central");
      db_ = sqlite_->get();
    }
    testing::internal::CaptureStdout();
    const int made = CreateAllTablesIfNeeded(db_);
    SeedDeviceTypes(db_);
    SeedCatalog(db_);
    EnsureSelfDevice(nullptr, db_, 1000);
    testing::internal::GetCapturedStdout();
    ASSERT_EQ(0, made) << db_->LastErrorText();
  }
  // A second connection to the same database.
  std::unique_ptr<CDBU> Reconnect() {
    if (Dialect() == CDBU::kMysql) return kept_->Connect();
    std::unique_ptr<CDBU> db(new CDBU(CDBU::kSqlite));
    EXPECT_EQ(0, db->ConnectToDBServer(sqlite_->path.c_str()));
    return db;
  }
  CDBU* db() { return db_; }
  std::vector<std::string> Rows(const std::string& sql) { return dbtest::Rows(db_, sql); }
  std::string One(const std::string& sql) {
    const auto rows = Rows(sql);
    return rows.empty() ? "<none>" : rows[0];
  }
  void Exec(const std::string& sql) { ASSERT_GE(db_->Update(sql.c_str(), -1), 0) << sql << ": " << db_->LastErrorText(); }
  // A statement that fails every row change of table (op INSERT, UPDATE or
  // DELETE) until DropRefusal.
  void RefuseOn(const std::string& table, const std::string& op) {
    const std::string name = "nvt_refuse_" + table;
    if (Dialect() == CDBU::kMysql)
      Exec("CREATE TRIGGER " + name + " BEFORE " + op + " ON " + table +
           " FOR EACH ROW SIGNAL SQLSTATE '45000' SET MESSAGE_TEXT = 'refused by the test'");
    else
      Exec("CREATE TRIGGER " + name + " BEFORE " + op + " ON " + table +
           " BEGIN SELECT RAISE(ABORT, 'refused by the test'); END");
  }
  void DropRefusal(const std::string& table) { Exec("DROP TRIGGER nvt_refuse_" + table); }
  std::string DbFolder() const { return sqlite_ ? sqlite_->dir.string() : std::string(); }

  dbtest::MysqlEnv env_;
  std::unique_ptr<dbtest::SqliteDb> sqlite_;
  std::unique_ptr<dbtest::MysqlKeptSchemaDb> kept_;
  std::unique_ptr<CDBU> conn_;
  CDBU* db_ = nullptr;
};

// The same on each dialect of the parameter.
class CentralDb : public CentralDbBase, public ::testing::WithParamInterface<int> {
 protected:
  int Dialect() const override { return GetParam(); }
};

inline std::string DialectName(const ::testing::TestParamInfo<int>& info) {
  return info.param == CDBU::kMysql ? "MariaDB" : "SQLite";
}

// What the log said while fn ran (the log is not open in tests).
template <typename Fn>
std::string Logged(Fn fn) {
  testing::internal::CaptureStdout();
  fn();
  return testing::internal::GetCapturedStdout();
}

}  // namespace centraltest
