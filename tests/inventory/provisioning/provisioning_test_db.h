// Test databases for sensor provisioning: SQLite or an own MariaDB database
// per test program, with the product schema and the full built-in catalog
// (seeded on SQLite; on MariaDB copied over from a seeded SQLite file in one
// statement per table, since seeding there costs seconds), and the tables
// the tests write emptied before every test. Helpers add device rows.
#pragma once

#include <gtest/gtest.h>

#include <cctype>
#include <memory>
#include <string>
#include <vector>

#include "inventory/catalog/device_types.h"
#include "inventory/inventory_start.h"
#include "storage/dbu/dbu.h"
#include "storage/dbu/dbu_outside_writes.h"
#include "storage/schema.h"
#include "tests/storage/db_test_peer.h"

namespace provtest {

// The catalog tables the seed writes, copied as they are.
inline const std::vector<std::string>& SeededTables() {
  static const std::vector<std::string> t = {
      "nrvn_s_device_type",     "nrvn_s_collection_method",       "nrvn_s_parameter_def",
      "nrvn_s_parameter_snmp",  "nrvn_s_parameter_wmi",           "nrvn_s_param_threshold_default",
      "nrvn_s_device_type_param", "nrvn_s_appstate",
  };
  return t;
}

// The tables a test may fill; emptied before each test.
inline const std::vector<std::string>& ScratchTables() {
  static const std::vector<std::string> t = {
      "nrvn_s_device",     "nrvn_s_device_parameter", "nrvn_s_threshold",    "nrvn_s_device_type_threshold",
      "nrvn_s_credential", "nrvn_s_device_credential", "nrvn_s_dependency",  "nrvn_s_discovered_endpoint",
      "nrvn_s_alert",      "nrvn_s_probe",
  };
  return t;
}

// One MySQL literal of a column: NULL, or the text quoted with ' and \ escaped.
inline std::string MysqlLiteral(void* row, const unsigned long* lengths, int i) {
  if (CDBU::ColumnIsNull(row, i)) return "NULL";
  std::string out = "'";
  for (char c : CDBU::ColumnText(row, lengths, i)) {
    if (c == '\'' || c == '\\') out += '\\';
    out += c;
  }
  return out + "'";
}

struct TableCopy {
  std::string values;
};

inline int CollectLiteralRow(void* user, void* row, const unsigned long* lengths, int columns) {
  auto* copy = static_cast<TableCopy*>(user);
  copy->values += copy->values.empty() ? "(" : ",(";
  for (int i = 0; i < columns; ++i) copy->values += (i ? "," : "") + MysqlLiteral(row, lengths, i);
  copy->values += ")";
  return 0;
}

// Copies every row of table from SQLite into the empty MySQL table.
inline void CopyTable(CDBU* from, CDBU* to, const std::string& table) {
  TableCopy copy;
  const std::string select = "SELECT * FROM " + table;
  ASSERT_GE(from->Select(select.c_str(), -1, CollectLiteralRow, &copy), 0) << from->LastErrorText();
  if (copy.values.empty()) return;
  const std::string insert = "INSERT INTO " + table + " VALUES " + copy.values;
  ASSERT_GE(to->Update(insert.c_str(), static_cast<int32_t>(insert.size())), 0) << to->LastErrorText();
}

// The program's seeded database of one dialect.
class CSeededDb {
 public:
  explicit CSeededDb(int dialect) {
    sqlite_.reset(new dbtest::SqliteDb("provisioning"));
    if (!sqlite_->get()) return;
    EXPECT_EQ(0, CreateAllTablesIfNeeded(sqlite_->get())) << sqlite_->get()->LastErrorText();
    testing::internal::CaptureStdout();
    SeedDeviceTypes(sqlite_->get());
    SeedCatalog(sqlite_->get());
    testing::internal::GetCapturedStdout();
    if (dialect == CDBU::kSqlite) {
      db_ = sqlite_->get();
      return;
    }
    if (!dbtest::GetMysqlEnv(&env_)) return;
    mysql_.reset(new dbtest::MysqlDb(env_, "provisioning"));
    conn_ = mysql_->Connect();
    if (!conn_) return;
    EXPECT_EQ(0, CreateAllTablesIfNeeded(conn_.get())) << conn_->LastErrorText();
    for (const std::string& t : SeededTables()) CopyTable(sqlite_->get(), conn_.get(), t);
    // The marker of other programs' writes, as the schema stage makes it.
    std::string why;
    EXPECT_EQ(0, DbuEnsureOutsideWriteMark(conn_.get(), &why)) << why;
    db_ = conn_.get();
  }
  CDBU* get() const { return db_; }
  // Rows a test added to the seeded tables go again.
  void ForgetAddedCatalogRows() {
    if (maxDtid_ < 0) {
      CDBU::SelectFirstInt64(db_, "SELECT COALESCE(MAX(dtid),0) FROM nrvn_s_device_type", &maxDtid_);
      CDBU::SelectFirstInt64(db_, "SELECT COALESCE(MAX(dtpid),0) FROM nrvn_s_device_type_param", &maxDtpid_);
      CDBU::SelectFirstInt64(db_, "SELECT COALESCE(MAX(pid),0) FROM nrvn_s_parameter_def", &maxPid_);
    }
    db_->Update(("DELETE FROM nrvn_s_device_type WHERE dtid > " + std::to_string(maxDtid_)).c_str(), -1);
    db_->Update(("DELETE FROM nrvn_s_device_type_param WHERE dtpid > " + std::to_string(maxDtpid_)).c_str(), -1);
    db_->Update(("DELETE FROM nrvn_s_parameter_def WHERE pid > " + std::to_string(maxPid_)).c_str(), -1);
  }

 private:
  dbtest::MysqlEnv env_;
  std::unique_ptr<dbtest::SqliteDb> sqlite_;
  std::unique_ptr<dbtest::MysqlDb> mysql_;
  std::unique_ptr<CDBU> conn_;
  CDBU* db_ = nullptr;
  int64_t maxDtid_ = -1, maxDtpid_ = -1, maxPid_ = -1;
};

inline CSeededDb* SharedSeededDb(int dialect) {
  static std::unique_ptr<CSeededDb> sqlite, mysql;
  std::unique_ptr<CSeededDb>& slot = dialect == CDBU::kSqlite ? sqlite : mysql;
  if (!slot) slot.reset(new CSeededDb(dialect));
  return slot.get();
}

// Parameterised over the two dialects; MariaDB cases skip without a server
// (and fail under CI).
class ProvisioningDb : public ::testing::TestWithParam<int> {
 protected:
  void SetUp() override {
    if (GetParam() == CDBU::kMysql) {
      dbtest::MysqlEnv env;
      NV_REQUIRE_MYSQL(env);
    }
    CSeededDb* seeded = SharedSeededDb(GetParam());
    db_ = seeded->get();
    ASSERT_NE(nullptr, db_);
    seeded->ForgetAddedCatalogRows();
    for (const std::string& t : ScratchTables())
      ASSERT_GE(db_->Update(("DELETE FROM " + t).c_str(), -1), 0) << db_->LastErrorText();
    ForgetDeviceTypeNamesForTest();
  }
  void TearDown() override { ForgetDeviceTypeNamesForTest(); }

  CDBU* db() { return db_; }

  int64_t Int(const std::string& sql) {
    int64_t n = -1;
    EXPECT_GE(CDBU::SelectFirstInt64(db_, sql, &n), 0) << sql << ": " << db_->LastErrorText();
    return n;
  }
  std::string Text(const std::string& sql) {
    std::string s;
    CDBU::SelectFirstText(db_, sql, &s);
    return s;
  }
  std::vector<std::string> Rows(const std::string& sql) { return dbtest::Rows(db_, sql); }
  int64_t Pid(const std::string& code) {
    return Int("SELECT pid FROM nrvn_s_parameter_def WHERE code='" + code + "'");
  }
  int64_t TypeId(const std::string& name) {
    return Int("SELECT dtid FROM nrvn_s_device_type WHERE dtname='" + name + "'");
  }
  // A device row; its did.
  int64_t AddDevice(const std::string& name, int64_t typeId = 0, const std::string& sysObjectId = "",
                    const std::string& osName = "", const std::string& address = "10.0.0.1") {
    static int serial = 0;
    ++serial;
    const std::string sql =
        "INSERT INTO nrvn_s_device (guid, display_name, primary_address, status, is_monitored, is_custom, "
        "parent_device_id, tree_sequence, node_kind, device_type_id, sys_object_id, os_name) VALUES ('dev-" +
        std::to_string(serial) + "-" + name + "', '" + name + "', '" + address + "', 'discovered', 0, 0, 0, " +
        std::to_string(serial) + ", 'device', " + std::to_string(typeId) + ", '" + sysObjectId + "', '" + osName +
        "')";
    int64_t did = 0;
    EXPECT_GE(db_->Insert(sql.c_str(), -1, &did), 1) << db_->LastErrorText();
    return did;
  }
  // A sensor row written directly; its dpid.
  int64_t AddSensor(int64_t did, int64_t pid, int64_t primary = 0, const std::string& override = "",
                    int interval = 60, const std::string& role = "") {
    const std::string sql =
        "INSERT INTO nrvn_s_device_parameter (did, pid, source_device_type_id, cid, poll_interval, "
        "collection_config_override, rate_state, enabled, last_polled_at, last_value, last_status, avail_role, "
        "created_at, vantage_pbid, primary_dpid) VALUES (" +
        std::to_string(did) + ", " + std::to_string(pid) + ", 0, 0, " + std::to_string(interval) + ", '" + override +
        "', '', 1, 0, '', '', '" + role + "', 0, 0, " + std::to_string(primary) + ")";
    int64_t dpid = 0;
    EXPECT_GE(db_->Insert(sql.c_str(), -1, &dpid), 1) << db_->LastErrorText();
    return dpid;
  }
  // A device type of its own with the given default sensor codes; its dtid.
  int64_t AddDeviceType(const std::string& name, const std::vector<std::string>& codes) {
    const std::string sql =
        "INSERT INTO nrvn_s_device_type (dtname, dtdesc, match_criteria, is_builtin, is_custom, created_at) VALUES ('" +
        name + "', '', '', 0, 1, 0)";
    int64_t dtid = 0;
    EXPECT_GE(db_->Insert(sql.c_str(), -1, &dtid), 1) << db_->LastErrorText();
    for (const std::string& code : codes) AddTypeDefault(dtid, code, 0);
    return dtid;
  }
  // A default sensor of the type; its dtpid.
  int64_t AddTypeDefault(int64_t dtid, const std::string& code, int interval) {
    const std::string sql =
        "INSERT INTO nrvn_s_device_type_param (dtid, pid, default_poll_interval, enabled) VALUES (" +
        std::to_string(dtid) + ", " + std::to_string(Pid(code)) + ", " + std::to_string(interval) + ", 1)";
    int64_t dtpid = 0;
    EXPECT_GE(db_->Insert(sql.c_str(), -1, &dtpid), 1) << db_->LastErrorText();
    return dtpid;
  }
  void AddTypeThreshold(int64_t dtpid, const std::string& severity, const std::string& op, const std::string& value) {
    const std::string sql =
        "INSERT INTO nrvn_s_device_type_threshold (dtpid, severity, operato, tvalue, tvalue2, duration_seconds, "
        "trigger_count, enabled) VALUES (" +
        std::to_string(dtpid) + ", '" + severity + "', '" + op + "', '" + value + "', '', 30, 0, 1)";
    ASSERT_GE(db_->Update(sql.c_str(), -1), 1) << db_->LastErrorText();
  }
  // The device's sensors as "code|override|interval|source type", in dpid order.
  std::vector<std::string> Sensors(int64_t did) {
    return Rows("SELECT pd.code, COALESCE(dp.collection_config_override,''), dp.poll_interval, "
                "dp.source_device_type_id FROM nrvn_s_device_parameter dp JOIN nrvn_s_parameter_def pd ON "
                "pd.pid = dp.pid WHERE dp.did=" +
                std::to_string(did) + " ORDER BY dp.dpid");
  }
  void Exec(const std::string& sql) { ASSERT_GE(db_->Update(sql.c_str(), -1), 0) << sql << db_->LastErrorText(); }
  void AddThreshold(int64_t dpid, const std::string& severity, const std::string& value, int isDefault) {
    const std::string sql =
        "INSERT INTO nrvn_s_threshold (dpid, severity, operato, tvalue, tvalue2, duration_seconds, trigger_count, "
        "is_default, enabled) VALUES (" +
        std::to_string(dpid) + ", '" + severity + "', '>', '" + value + "', '', 0, 0, " + std::to_string(isDefault) +
        ", 1)";
    ASSERT_GE(db_->Update(sql.c_str(), -1), 1) << db_->LastErrorText();
  }

  CDBU* db_ = nullptr;
};

inline std::string DialectName(const ::testing::TestParamInfo<int>& info) {
  return info.param == CDBU::kSqlite ? "Sqlite" : "Mariadb";
}

#define NV_PROVISIONING_DIALECTS(suite)                                                               \
  INSTANTIATE_TEST_SUITE_P(Dialects, suite, ::testing::Values(CDBU::kSqlite, CDBU::kMysql), \
                           provtest::DialectName)

}  // namespace provtest
