// Test databases for the incident tables: a fresh SQLite file per test, or a
// MariaDB database with the product schema kept for the test program's
// processes, emptied when a process claims it and its tables emptied again
// before each test; helpers that add devices and sensors and read incidents
// back.
#pragma once

#include <gtest/gtest.h>

#include <cctype>
#include <memory>
#include <string>
#include <vector>

#include "storage/dbu/dbu.h"
#include "storage/schema.h"
#include "tests/storage/db_test_peer.h"

namespace alertstest {

inline const std::vector<std::string>& AlertTables() {
  static const std::vector<std::string> tables = {
      "nrvn_s_alert",          "nrvn_s_alert_comment",
      "nrvn_s_device",         "nrvn_s_device_parameter",
      "nrvn_s_device_address", "nrvn_s_discovered_endpoint",
      "nrvn_s_appstate",       "nrvn_s_event_alert_rule",
      "nrvn_s_maint_window",   "nrvn_s_probe",
      "nrvn_s_parameter_def",  "nrvn_s_notification_channel",
      "nrvn_s_notification_rule", "nrvn_s_notification_log",
      "nrvn_s_notification_last", "nrvn_s_notification_outbox",
      "nrvn_s_notification_handoff",
  };
  return tables;
}

inline dbtest::MysqlKeptSchemaDb* SharedMysql(const dbtest::MysqlEnv& env) {
  static std::unique_ptr<dbtest::MysqlKeptSchemaDb> shared(new dbtest::MysqlKeptSchemaDb(env, "alerts"));
  return shared.get();
}

class DialectTest : public ::testing::TestWithParam<int> {
 protected:
  void SetUp() override {
    const std::string name = ::testing::UnitTest::GetInstance()->current_test_info()->name();
    std::string tag;
    for (char c : name) tag += (isalnum(static_cast<unsigned char>(c)) ? c : '_');
    if (GetParam() == CDBU::kMysql) {
      dbtest::MysqlEnv env;
      NV_REQUIRE_MYSQL(env);
      conn_ = SharedMysql(env)->Connect();
      db_ = conn_.get();
    } else {
      sqlite_.reset(new dbtest::SqliteDb(tag.substr(0, 40)));
      db_ = sqlite_->get();
    }
    ASSERT_NE(nullptr, db_);
    ASSERT_EQ(0, CreateAllTablesIfNeeded(db_)) << db_->LastErrorText();
    if (GetParam() == CDBU::kMysql)
      for (const std::string& t : AlertTables()) db_->Update(("DELETE FROM " + t).c_str(), -1);
  }
  CDBU* db() { return db_; }
  bool IsSqlite() const { return GetParam() == CDBU::kSqlite; }

  void Exec(const std::string& sql) {
    ASSERT_GE(db_->Update(sql.c_str(), -1), 0) << sql << ": " << db_->LastErrorText();
  }
  std::vector<std::string> Rows(const std::string& sql) { return dbtest::Rows(db_, sql); }
  int64_t Count(const std::string& sql) {
    int64_t n = -1;
    CDBU::SelectFirstInt64(db_, sql, &n);
    return n;
  }
  int64_t AddDevice(const std::string& name, const std::string& address, int monitored = 1,
                    const std::string& guid = "") {
    static int serial = 0;
    const std::string g = guid.empty() ? "dev-" + std::to_string(++serial) + "-" + name : guid;
    const std::string sql =
        "INSERT INTO nrvn_s_device (guid, display_name, primary_address, status, is_monitored, is_custom) VALUES ('" +
        g + "', '" + name + "', '" + address + "', 'monitored', " + std::to_string(monitored) + ", 0)";
    int64_t did = 0;
    EXPECT_GE(db_->Insert(sql.c_str(), -1, &did), 1) << db_->LastErrorText();
    return did;
  }
  int64_t AddSensor(int64_t did, const std::string& status, const std::string& role = "", int enabled = 1) {
    const std::string sql =
        "INSERT INTO nrvn_s_device_parameter (did, pid, enabled, last_status, avail_role, primary_dpid) VALUES (" +
        std::to_string(did) + ", 0, " + std::to_string(enabled) + ", '" + status + "', " +
        (role.empty() ? std::string("NULL") : "'" + role + "'") + ", 0)";
    int64_t dpid = 0;
    EXPECT_GE(db_->Insert(sql.c_str(), -1, &dpid), 1) << db_->LastErrorText();
    return dpid;
  }

 private:
  std::unique_ptr<dbtest::SqliteDb> sqlite_;
  std::unique_ptr<CDBU> conn_;
  CDBU* db_ = nullptr;
};

inline std::string DialectName(const ::testing::TestParamInfo<int>& info) {
  return info.param == CDBU::kSqlite ? "Sqlite" : "Mariadb";
}

#define NV_ALERT_DIALECTS(suite) \
  INSTANTIATE_TEST_SUITE_P(Dialects, suite, ::testing::Values(CDBU::kSqlite, CDBU::kMysql), alertstest::DialectName)

}  // namespace alertstest
