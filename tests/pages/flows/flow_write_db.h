// The product database of the flows write handlers' tests: a SQLite file or
// a kept MariaDB database with the product schema, with row reads and a
// trigger that refuses writes to a table.
#pragma once

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "storage/dbu/dbu.h"
#include "storage/schema.h"
#include "tests/storage/db_test_peer.h"

namespace flowwrite {

class TestDb {
 public:
  // false (skipped or failed as the peer helpers decide) when MariaDB is
  // asked for and not there.
  bool Open(bool mariadb, const std::string& tag) {
    if (!mariadb) {
      sqlite_ = std::make_unique<dbtest::SqliteDb>(tag);
      db_ = sqlite_->get();
    } else {
      if (!dbtest::GetMysqlEnv(&env_)) return false;
      kept_ = std::make_unique<dbtest::MysqlKeptSchemaDb>(env_, tag);
      conn_ = kept_->Connect();
      db_ = conn_.get();
    }
    return db_ != nullptr && CreateAllTablesIfNeeded(db_) == 0;
  }
  CDBU* get() { return db_; }
  int32_t Dialect() const { return db_->Dialect(); }
  std::vector<std::string> Rows(const std::string& sql) { return dbtest::Rows(db_, sql); }
  std::string One(const std::string& sql) {
    const auto rows = Rows(sql);
    return rows.empty() ? "<none>" : rows[0];
  }
  std::string Joined(const std::string& sql) {
    std::string out;
    for (const std::string& r : Rows(sql)) out += (out.empty() ? "" : ";") + r;
    return out;
  }
  void Exec(const std::string& sql) {
    ASSERT_GE(db_->Update(sql.c_str(), -1), 0) << sql << ": " << db_->LastErrorText();
  }
  // Every insert into table fails until DropRefusal.
  void RefuseInserts(const std::string& table) {
    const std::string name = "nvt_refuse_" + table;
    if (Dialect() == CDBU::kMysql)
      Exec("CREATE TRIGGER " + name + " BEFORE INSERT ON " + table +
           " FOR EACH ROW SIGNAL SQLSTATE '45000' SET MESSAGE_TEXT = 'refused by the test'");
    else
      Exec("CREATE TRIGGER " + name + " BEFORE INSERT ON " + table +
           " BEGIN SELECT RAISE(ABORT, 'refused by the test'); END");
  }
  void DropRefusal(const std::string& table) { Exec("DROP TRIGGER nvt_refuse_" + table); }

 private:
  dbtest::MysqlEnv env_;
  std::unique_ptr<dbtest::SqliteDb> sqlite_;
  std::unique_ptr<dbtest::MysqlKeptSchemaDb> kept_;
  std::unique_ptr<CDBU> conn_;
  CDBU* db_ = nullptr;
};

#define NV_FLOW_TEST_DB(db, mariadb, tag)                                              \
  flowwrite::TestDb db;                                                                \
  if (mariadb) {                                                                       \
    dbtest::MysqlEnv env_check_;                                                       \
    NV_REQUIRE_MYSQL(env_check_);                                                      \
  }                                                                                    \
  ASSERT_TRUE(db.Open(mariadb, tag))

}  // namespace flowwrite
