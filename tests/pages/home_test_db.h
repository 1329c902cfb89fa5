// Test databases for the home dashboard: a fresh SQLite file per test, or a
// MariaDB database with the product schema kept for the test program's
// processes and emptied before each test; helpers that add devices with
// sensors in a chosen state, incidents, maintenance windows and run-history
// spans, and a time-series store folder per test.
#pragma once

#include <gtest/gtest.h>

#include <cctype>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "inventory/status/observe_state.h"
#include "storage/dbu/dbu.h"
#include "storage/schema.h"
#include "tests/storage/db_test_peer.h"

namespace hometest {

inline const std::vector<std::string>& HomeTables() {
  static const std::vector<std::string> tables = {
      "nrvn_s_alert",         "nrvn_s_device",     "nrvn_s_device_parameter", "nrvn_s_parameter_def",
      "nrvn_s_maint_window",  "nrvn_s_probe",      "nrvn_s_device_interface", "nrvn_s_watch_span",
      "nrvn_s_appstate",      "nrvn_s_dependency",
  };
  return tables;
}

inline dbtest::MysqlKeptSchemaDb* SharedMysql(const dbtest::MysqlEnv& env) {
  static std::unique_ptr<dbtest::MysqlKeptSchemaDb> shared(new dbtest::MysqlKeptSchemaDb(env, "home"));
  return shared.get();
}

// The observation state the tests hand the snapshot.
inline ObserveState& TestObserveState() {
  static ObserveState state;
  return state;
}
inline void TestObserveSource(ObserveState* out, int64_t) { *out = TestObserveState(); }

class HomeDbTest : public ::testing::TestWithParam<int> {
 protected:
  static constexpr int64_t kNow = 1790000000;  // a fixed instant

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
      for (const std::string& t : HomeTables()) db_->Update(("DELETE FROM " + t).c_str(), -1);
    TestObserveState() = ObserveState();
    TestObserveState().observing = 1;
    TestObserveState().last_beat = kNow - 10;
    SetObserveStateSource(TestObserveSource);
    Exec("INSERT INTO nrvn_s_parameter_def (code, pname, mid, value_type, is_builtin, default_poll_interval) VALUES "
         "('icmp_rtt', 'Ping', 0, 'float', 1, 60), ('icmp_loss', 'Ping loss', 0, 'float', 1, 60), "
         "('if_in_util', 'Inbound', 0, 'float', 1, 60), ('cpu', 'CPU load', 0, 'float', 1, 60)");
  }
  void TearDown() override { SetObserveStateSource(nullptr); }

  CDBU* db() { return db_; }
  void Exec(const std::string& sql) {
    ASSERT_GE(db_->Update(sql.c_str(), -1), 0) << sql << ": " << db_->LastErrorText();
  }
  int64_t Pid(const std::string& code) {
    int64_t pid = 0;
    CDBU::SelectFirstInt64(db_, "SELECT pid FROM nrvn_s_parameter_def WHERE code='" + code + "'", &pid);
    return pid;
  }
  int64_t AddProbe(const std::string& name) {
    static int serial = 0;
    const std::string sql = "INSERT INTO nrvn_s_probe (guid, pbname, is_local, status) VALUES ('probe-" +
                            std::to_string(++serial) + "', '" + name + "', 0, 'online')";
    int64_t id = 0;
    EXPECT_GE(db_->Insert(sql.c_str(), -1, &id), 1) << db_->LastErrorText();
    return id;
  }
  int64_t AddDevice(const std::string& name, const std::string& address = "192.0.2.1", int monitored = 1,
                    int64_t probe = 0, const std::string& status = "monitored") {
    static int serial = 0;
    const std::string sql =
        "INSERT INTO nrvn_s_device (guid, display_name, primary_address, status, is_monitored, is_custom, "
        "monitored_by_probe_id) VALUES ('dev-" +
        std::to_string(++serial) + "', '" + name + "', '" + address + "', '" + status + "', " +
        std::to_string(monitored) + ", 0, " + std::to_string(probe) + ")";
    int64_t did = 0;
    EXPECT_GE(db_->Insert(sql.c_str(), -1, &did), 1) << db_->LastErrorText();
    return did;
  }
  // A sensor of the code (empty: "cpu") in last_status, polled at polledAt
  // (0 never) with interval (0 none) and the value.
  int64_t AddSensor(int64_t did, const std::string& status, int64_t polledAt, int interval = 0,
                    const std::string& code = "cpu", const std::string& value = "1", int enabled = 1) {
    const std::string sql =
        "INSERT INTO nrvn_s_device_parameter (did, pid, enabled, last_status, last_polled_at, poll_interval, "
        "last_value, primary_dpid) VALUES (" +
        std::to_string(did) + ", " + std::to_string(Pid(code)) + ", " + std::to_string(enabled) + ", '" + status +
        "', " + (polledAt > 0 ? std::to_string(polledAt) : std::string("NULL")) + ", " + std::to_string(interval) +
        ", " + (value.empty() ? std::string("NULL") : "'" + value + "'") + ", 0)";
    int64_t dpid = 0;
    EXPECT_GE(db_->Insert(sql.c_str(), -1, &dpid), 1) << db_->LastErrorText();
    return dpid;
  }
  int64_t AddAlert(int64_t did, int64_t dpid, const std::string& severity, const std::string& state,
                   const std::string& message, int64_t raisedAt) {
    const std::string sev = severity == "NULL" ? "NULL" : "'" + severity + "'";
    const std::string sql = "INSERT INTO nrvn_s_alert (did, dpid, severity, state, message, raised_at) VALUES (" +
                            std::to_string(did) + ", " + std::to_string(dpid) + ", " + sev + ", '" + state + "', '" +
                            message + "', " + std::to_string(raisedAt) + ")";
    int64_t aid = 0;
    EXPECT_GE(db_->Insert(sql.c_str(), -1, &aid), 1) << db_->LastErrorText();
    return aid;
  }
  void AddMaintenance(int64_t did, int64_t from, int64_t to) {
    Exec("INSERT INTO nrvn_s_maint_window (mname, did, starts_at, ends_at) VALUES ('m', " + std::to_string(did) + ", " +
         std::to_string(from) + ", " + std::to_string(to) + ")");
  }
  // A reconstructed run-history span (observed from start to end).
  void AddObservedSpan(int64_t start, int64_t end) {
    Exec("INSERT INTO nrvn_s_watch_span (started_at, last_seen_at, tick_s, kind, cycles) VALUES (" +
         std::to_string(start) + ", " + std::to_string(end - 30) + ", 30, 2, 1)");
  }

  std::unique_ptr<dbtest::SqliteDb> sqlite_;
  std::unique_ptr<CDBU> conn_;
  CDBU* db_ = nullptr;
};

inline std::string DialectName(const ::testing::TestParamInfo<int>& info) {
  return info.param == CDBU::kSqlite ? "Sqlite" : "Mariadb";
}

#define NV_HOME_DIALECTS(suite) \
  INSTANTIATE_TEST_SUITE_P(Dialects, suite, ::testing::Values(CDBU::kSqlite, CDBU::kMysql), hometest::DialectName)

}  // namespace hometest
