// Test databases for the device rows: one SQLite file and one own MariaDB
// database for the whole program (creating the schema costs seconds on
// MariaDB), emptied of the tables these tests write before every test, with
// the built-in device types seeded; and helpers that add rows directly.
#pragma once

#include <cctype>
#include <memory>
#include <string>

#include "inventory/catalog/device_types.h"
#include "inventory/devices/ingest_store.h"
#include "inventory/inventory_start.h"
#include "storage/schema.h"
#include "tests/inventory/catalog/catalog_test_db.h"

namespace devicestest {

inline catalogtest::CCatalogDb* SharedDb(int dialect) {
  static std::unique_ptr<catalogtest::CCatalogDb> sqlite, mysql;
  std::unique_ptr<catalogtest::CCatalogDb>& slot = dialect == CDBU::kSqlite ? sqlite : mysql;
  if (!slot) slot.reset(new catalogtest::CCatalogDb(dialect, "inventory_devices"));
  return slot.get();
}

class DevicesDb : public ::testing::TestWithParam<int> {
 protected:
  void SetUp() override {
    if (GetParam() == CDBU::kMysql) {
      dbtest::MysqlEnv env;
      NV_REQUIRE_MYSQL(env);
    }
    db_ = SharedDb(GetParam());
    ASSERT_NE(nullptr, db_->get());
    // Tables a test dropped come back; the rest are emptied.
    ASSERT_EQ(0, CreateAllTablesIfNeeded(db())) << db()->LastErrorText();
    ASSERT_EQ(0, CIngestStoreCDBU(db()).EnsureMapPositionTable());
    for (const char* table :
         {"nrvn_s_device", "nrvn_s_discovered_endpoint", "nrvn_s_dependency", "nrvn_s_group_rule", "nrvn_s_audit_log",
          "nrvn_s_probe", "nrvn_s_device_map_position", "nrvn_s_alert", "nrvn_s_device_parameter", "nrvn_s_threshold",
          "nrvn_s_device_address", "nrvn_s_device_reach", "nrvn_s_device_identifier", "nrvn_s_device_interface",
          "nrvn_s_maint_window", "nrvn_s_device_credential", "nrvn_s_credential"})
      ASSERT_GE(db()->Update((std::string("DELETE FROM ") + table).c_str(), -1), 0) << db()->LastErrorText();
    ForgetDeviceTypeNamesForTest();
    testing::internal::CaptureStdout();
    SeedDeviceTypes(db());
    testing::internal::GetCapturedStdout();
  }
  void TearDown() override { ForgetDeviceTypeNamesForTest(); }

  CDBU* db() { return db_->get(); }

  // A device row with the given columns; its did.
  int64_t AddRow(const std::string& guid, const std::string& name, const std::string& address, int64_t parent,
                 int seq, const std::string& kind = "device", int isCustom = 0, const std::string& status = "discovered",
                 int64_t probe = 0, int64_t typeId = 0) {
    const std::string sql =
        "INSERT INTO nrvn_s_device (guid, display_name, primary_address, status, is_monitored, is_custom, "
        "parent_device_id, tree_sequence, node_kind, monitored_by_probe_id, device_type_id, last_seen_at) VALUES ('" +
        guid + "', '" + name + "', '" + address + "', '" + status + "', 0, " + std::to_string(isCustom) + ", " +
        std::to_string(parent) + ", " + std::to_string(seq) + ", '" + kind + "', " + std::to_string(probe) + ", " +
        std::to_string(typeId) + ", 0)";
    int64_t did = 0;
    EXPECT_GE(db()->Insert(sql.c_str(), -1, &did), 1) << db()->LastErrorText();
    return did;
  }
  std::string One(const std::string& sql) {
    const auto rows = db_->Rows(sql);
    return rows.empty() ? "<none>" : rows[0];
  }

  catalogtest::CCatalogDb* db_ = nullptr;
};

}  // namespace devicestest
