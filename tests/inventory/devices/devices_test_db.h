// Test databases for the device rows: the catalog's dialect fixture with
// the built-in device types seeded, and helpers that add rows directly.
#pragma once

#include <string>

#include "inventory/catalog/device_types.h"
#include "inventory/inventory_start.h"
#include "tests/inventory/catalog/catalog_test_db.h"

namespace devicestest {

class DevicesDb : public catalogtest::DialectTest {
 protected:
  void SetUp() override {
    DialectTest::SetUp();
    if (HasFatalFailure() || IsSkipped()) return;
    ForgetDeviceTypeNamesForTest();
    testing::internal::CaptureStdout();
    SeedDeviceTypes(db());
    testing::internal::GetCapturedStdout();
  }
  void TearDown() override { ForgetDeviceTypeNamesForTest(); }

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
};

}  // namespace devicestest
