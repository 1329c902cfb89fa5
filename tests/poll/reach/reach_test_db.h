// The databases of the reach tests: a fresh SQLite file per test, or one
// MariaDB database per program whose reach, device, endpoint, probe and
// credential rows are emptied before each test; the writers' memory of
// earlier writes is forgotten too. Helpers add devices, endpoints and probes.
#pragma once

#include <gtest/gtest.h>

#include <cctype>
#include <memory>
#include <string>
#include <vector>

#include "poll/reach/reach_records.h"
#include "storage/dbu/dbu.h"
#include "storage/schema.h"
#include "tests/storage/db_test_peer.h"

namespace reachtest {

inline dbtest::MysqlDb* SharedMysql(const dbtest::MysqlEnv& env) {
  static std::unique_ptr<dbtest::MysqlDb> shared(new dbtest::MysqlDb(env, "reach"));
  return shared.get();
}

class ReachDbTest : public ::testing::TestWithParam<int> {
 protected:
  void SetUp() override {
    ReachWriteCacheClear();
    if (GetParam() == CDBU::kSqlite) {
      sqlite_.reset(new dbtest::SqliteDb("reach"));
      db_ = sqlite_->get();
    } else {
      dbtest::MysqlEnv env;
      NV_REQUIRE_MYSQL(env);
      conn_ = SharedMysql(env)->Connect();
      db_ = conn_.get();
    }
    ASSERT_NE(nullptr, db_);
    static bool mysqlCreated = false;
    if (GetParam() == CDBU::kSqlite || !mysqlCreated) {
      ASSERT_EQ(0, CreateAllTablesIfNeeded(db_)) << db_->LastErrorText();
      if (GetParam() == CDBU::kMysql) mysqlCreated = true;
    }
    if (GetParam() == CDBU::kMysql)
      for (const char* t : {"nrvn_s_device_reach", "nrvn_s_device", "nrvn_s_discovered_endpoint", "nrvn_s_probe",
                            "nrvn_s_credential", "nrvn_s_device_credential", "nrvn_s_appstate"})
        db_->Update(("TRUNCATE TABLE " + std::string(t)).c_str(), -1);
  }
  void TearDown() override { ReachWriteCacheClear(); }

  CDBU* db() { return db_; }
  std::vector<std::string> Rows(const std::string& sql) { return dbtest::Rows(db_, sql); }
  void Run(const std::string& sql) { ASSERT_GE(db_->Update(sql.c_str(), -1), 0) << sql << ": " << db_->LastErrorText(); }
  int64_t Insert(const std::string& sql) {
    int64_t id = 0;
    EXPECT_GE(db_->Insert(sql.c_str(), -1, &id), 0) << sql << ": " << db_->LastErrorText();
    return id;
  }
  // The reach rows of a device as "pbid|try|ok|how|detail", by rid.
  std::vector<std::string> ReachRows(int64_t did) {
    return Rows("SELECT pbid, last_try_at, last_ok_at, how, detail FROM nrvn_s_device_reach WHERE did=" +
                std::to_string(did) + " ORDER BY rid");
  }
  int64_t AddDevice(const std::string& address, const std::string& kind = "device", const std::string& status = "up",
                    const std::string& guidPrefix = "00000000-0000-0000-0000-", const std::string& osName = "") {
    ++serial_;
    return Insert("INSERT INTO nrvn_s_device (guid, display_name, primary_address, status, is_monitored, is_custom, "
                  "parent_device_id, node_kind, os_name) VALUES ('" +
                  guidPrefix + std::to_string(100000000000 + serial_) + "', 'dev" + std::to_string(serial_) + "', '" +
                  address + "', '" + status + "', 1, 0, 0, '" + kind + "', '" + osName + "')");
  }
  void AddEndpoint(int64_t did, int64_t pbid, const std::string& evidence, int64_t at, const std::string& ip = "10.0.0.1") {
    Run("INSERT INTO nrvn_s_discovered_endpoint (pbid, ip_address, raw_identifiers, resolved_device_id, "
        "discovered_at) VALUES (" + std::to_string(pbid) + ", '" + ip + "', '" + evidence + "', " +
        std::to_string(did) + ", " + std::to_string(at) + ")");
  }
  void AddProbe(int64_t pbid, const std::string& name, int isLocal = 0, const std::string& status = "online") {
    Run("INSERT INTO nrvn_s_probe (pbid, guid, pbname, is_local, status) VALUES (" + std::to_string(pbid) + ", 'g" +
        std::to_string(pbid) + "', '" + name + "', " + std::to_string(isLocal) + ", '" + status + "')");
  }

 private:
  std::unique_ptr<dbtest::SqliteDb> sqlite_;
  std::unique_ptr<CDBU> conn_;
  CDBU* db_ = nullptr;
  int serial_ = 0;
};

inline std::string DialectName(const ::testing::TestParamInfo<int>& info) {
  return info.param == CDBU::kSqlite ? "Sqlite" : "Mariadb";
}

#define NV_REACH_DIALECTS(suite) \
  INSTANTIATE_TEST_SUITE_P(Dialects, suite, ::testing::Values(CDBU::kSqlite, CDBU::kMysql), reachtest::DialectName)

}  // namespace reachtest
