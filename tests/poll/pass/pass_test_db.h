// Test databases for the poll pass: a fresh SQLite file per test, or one
// MariaDB database per program emptied before each test, both with the
// product schema and the built-in catalog; helpers that add devices and
// sensors by sensor-type code.
#pragma once

#include <cctype>
#include <memory>
#include <string>
#include <vector>

#include "inventory/inventory_start.h"
#include "storage/dbu/dbu.h"
#include "storage/dbu/dbu_outside_writes.h"
#include "storage/schema.h"
#include "tests/storage/db_test_peer.h"

namespace passtest {

inline const std::vector<std::string>& PassTables() {
  static const std::vector<std::string> tables = {
      "nrvn_s_device_type",     "nrvn_s_collection_method",  "nrvn_s_parameter_def",
      "nrvn_s_parameter_snmp",  "nrvn_s_parameter_wmi",      "nrvn_s_param_threshold_default",
      "nrvn_s_device_type_param", "nrvn_s_device_parameter", "nrvn_s_device",
      "nrvn_s_appstate",        "nrvn_s_event_alert_rule",   "nrvn_s_threshold",
      "nrvn_s_dependency",      "nrvn_s_device_interface",   "nrvn_s_credential",
      "nrvn_s_device_credential", "nrvn_s_maint_window",   "nrvn_s_alert",
      "nrvn_s_alert_comment",   "nrvn_s_notification_channel", "nrvn_s_notification_rule",
      "nrvn_s_notification_log",
  };
  return tables;
}

inline dbtest::MysqlDb* SharedMysql(const dbtest::MysqlEnv& env) {
  static std::unique_ptr<dbtest::MysqlDb> shared(new dbtest::MysqlDb(env, "pollpass"));
  return shared.get();
}

class CPassDb {
 public:
  CPassDb(int dialect, const std::string& tag) {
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
    // The catalog is seeded once per MariaDB program; the tests never change it.
    static bool mysqlSeeded = false;
    const bool seed = dialect == CDBU::kSqlite || !mysqlSeeded;
    if (dialect == CDBU::kMysql) {
      for (const std::string& t : PassTables())
        if (seed || (t.find("nrvn_s_device_type") != 0 && t != "nrvn_s_collection_method" &&
                     t.find("nrvn_s_param") != 0))
          db_->Update(("TRUNCATE TABLE " + t).c_str(), -1);
      // The marker of other programs' writes, as the schema stage makes it,
      // so that the roll-ups load only when this process's writes say so.
      std::string why;
      if (!mysqlSeeded) {
        EXPECT_EQ(0, DbuEnsureOutsideWriteMark(db_, &why)) << why;
      }
      mysqlSeeded = true;
    }
    if (seed) {
      UpgradeExistingTables(db_);
      SeedDeviceTypes(db_);
      SeedCatalog(db_);
    }
  }
  CDBU* get() const { return db_; }
  std::vector<std::string> Rows(const std::string& sql) const { return dbtest::Rows(db_, sql); }
  int64_t Count(const std::string& sql) const {
    int64_t n = -1;
    CDBU::SelectFirstInt64(db_, sql, &n);
    return n;
  }
  void Run(const std::string& sql) const { EXPECT_GE(db_->Update(sql.c_str(), -1), 0) << sql << ": " << db_->LastErrorText(); }
  int64_t Insert(const std::string& sql) const {
    int64_t id = 0;
    EXPECT_GE(db_->Insert(sql.c_str(), -1, &id), 0) << sql << ": " << db_->LastErrorText();
    return id;
  }
  int64_t AddDevice(const std::string& address, int monitored = 1) const {
    static int serial = 0;
    ++serial;
    return Insert("INSERT INTO nrvn_s_device (guid, display_name, primary_address, status, is_monitored, is_custom, "
                  "parent_device_id) VALUES ('00000000-0000-0000-0000-" + std::to_string(100000000000 + serial) +
                  "', 'dev" + std::to_string(serial) + "', '" + address + "', 'up', " + std::to_string(monitored) +
                  ", 0, 0)");
  }
  int64_t Pid(const std::string& typeCode) const {
    return Count("SELECT pid FROM nrvn_s_parameter_def WHERE code='" + typeCode + "'");
  }
  // last: "NULL" or a number; interval: "NULL" or a number.
  int64_t AddSensor(int64_t did, const std::string& typeCode, const std::string& last, const std::string& interval,
                    const std::string& overrideText = "", int enabled = 1) const {
    return Insert("INSERT INTO nrvn_s_device_parameter (did, pid, poll_interval, collection_config_override, "
                  "rate_state, enabled, last_polled_at, last_status) VALUES (" + std::to_string(did) + ", " +
                  std::to_string(Pid(typeCode)) + ", " + interval + ", '" + overrideText + "', '', " +
                  std::to_string(enabled) + ", " + last + ", 'ok')");
  }

 private:
  dbtest::MysqlEnv env_;
  std::unique_ptr<dbtest::SqliteDb> sqlite_;
  std::unique_ptr<CDBU> conn_;
  CDBU* db_ = nullptr;
};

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
    db_.reset(new CPassDb(GetParam(), tag));
    ASSERT_NE(nullptr, db_->get());
  }
  CDBU* db() { return db_->get(); }
  std::unique_ptr<CPassDb> db_;
};

inline std::string DialectName(const ::testing::TestParamInfo<int>& info) {
  return info.param == CDBU::kSqlite ? "Sqlite" : "Mariadb";
}

#define NV_PASS_DIALECTS(suite) \
  INSTANTIATE_TEST_SUITE_P(Dialects, suite, ::testing::Values(CDBU::kSqlite, CDBU::kMysql), passtest::DialectName)

}  // namespace passtest
