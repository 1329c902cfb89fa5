// Built-in device types: seeding once in table order, rows of the same name
// left alone, and the code -> dtid cache with its reload after a failure.
#include <gtest/gtest.h>

#include "inventory/catalog/device_types.h"
#include "inventory/inventory_start.h"
#include "tests/inventory/catalog/catalog_test_db.h"

namespace {

using catalogtest::DialectTest;

class DeviceTypes : public DialectTest {
 protected:
  void SetUp() override {
    DialectTest::SetUp();
    if (HasFatalFailure() || IsSkipped()) return;
    ForgetDeviceTypeNamesForTest();
  }
};

TEST_P(DeviceTypes, EmptyTableGetsSeventeenInOrderAndASecondSeedNone) {
  testing::internal::CaptureStdout();
  EXPECT_EQ(17, SeedDeviceTypes(db()));
  EXPECT_EQ(0, SeedDeviceTypes(db()));
  EXPECT_EQ("", testing::internal::GetCapturedStdout());
  const std::vector<std::string> rows =
      db_->Rows("SELECT dtname, is_builtin, is_custom, match_criteria FROM nrvn_s_device_type ORDER BY dtid");
  ASSERT_EQ(17u, rows.size());
  EXPECT_EQ("switch|1|0|", rows[0]);
  EXPECT_EQ("router|1|0|", rows[2]);
  EXPECT_EQ("unknown|1|0|", rows[16]);
  EXPECT_EQ(3, DeviceTypeIdByName(db(), "router"));
}

TEST_P(DeviceTypes, ExistingRowOfABuiltinNameIsKept) {
  ASSERT_GE(db()->Update("INSERT INTO nrvn_s_device_type (dtname, dtdesc, match_criteria, is_builtin, is_custom, "
                         "created_at) VALUES ('router', 'my routers', 'x', 0, 1, 5)", -1), 0);
  EXPECT_EQ(16, SeedDeviceTypes(db()));
  EXPECT_EQ((std::vector<std::string>{"1|my routers|x|0|1|5"}),
            db_->Rows("SELECT dtid, dtdesc, match_criteria, is_builtin, is_custom, created_at FROM nrvn_s_device_type "
                      "WHERE dtname='router'"));
  EXPECT_EQ(1, DeviceTypeIdByName(db(), "router"));
  EXPECT_EQ(17, db_->Count("SELECT COUNT(*) FROM nrvn_s_device_type"));
}

TEST_P(DeviceTypes, LookupIsExactAndEmptyCodesAskNothing) {
  ASSERT_EQ(17, SeedDeviceTypes(db()));
  EXPECT_EQ(0, DeviceTypeIdByName(nullptr, ""));
  EXPECT_EQ(0, DeviceTypeIdByName(db(), "Router"));
  EXPECT_EQ(0, DeviceTypeIdByName(db(), "router "));
  EXPECT_EQ(8, DeviceTypeIdByName(db(), "printer"));
}

TEST_P(DeviceTypes, FailedFirstLoadIsTriedAgainByTheNextLookup) {
  ASSERT_GE(db()->Update("DROP TABLE nrvn_s_device_type", -1), 0);
  EXPECT_EQ(0, DeviceTypeIdByName(db(), "server"));
  testing::internal::CaptureStdout();
  EXPECT_EQ(-1, SeedDeviceTypes(db()));
  EXPECT_NE(std::string::npos, testing::internal::GetCapturedStdout().find(
                                   "[classify] device_type seed skipped: the existing types could not be read: "));
  ASSERT_EQ(0, CreateAllTablesIfNeeded(db()));
  ASSERT_GE(db()->Update("INSERT INTO nrvn_s_device_type (dtname, dtdesc, match_criteria, is_builtin, is_custom, "
                         "created_at) VALUES ('server', '', '', 1, 0, 1)", -1), 0);
  EXPECT_EQ(1, DeviceTypeIdByName(db(), "server"));
}

NV_CATALOG_DIALECTS(DeviceTypes);

}  // namespace
