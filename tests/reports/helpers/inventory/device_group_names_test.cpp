// The top-level group of each device from a real device tree (SQLite,
// MariaDB): nested groups, devices outside any group, built-in rows, a
// missing parent and a loop of parents.
#include "reports/helpers/inventory/device_group_names.h"

#include <gtest/gtest.h>

#include <map>
#include <string>

#include "inventory/devices/builtin_devices.h"
#include "tests/reports/helpers/report_db_fixture.h"

namespace {

class DeviceGroupNamesTest : public reporttest::ReportDbTest {
 protected:
  void SetUp() override { OpenDatabase("group_names"); }
  void AddNode(int64_t did, const std::string& guid, const std::string& name, int64_t parent, const char* kind) {
    Exec("INSERT INTO nrvn_s_device (did, guid, display_name, status, is_monitored, is_custom, parent_device_id, "
         "node_kind) VALUES (" +
         std::to_string(did) + ", '" + guid + "', '" + name + "', 'up', 1, 0, " + std::to_string(parent) + ", " +
         (kind ? "'" + std::string(kind) + "'" : std::string("NULL")) + ")");
  }
};

TEST_P(DeviceGroupNamesTest, EachDeviceGetsItsTopLevelGroup) {
  AddNode(1, "g-sites", "Sites", 0, "group");
  AddNode(2, "g-north", "North", 1, "group");
  AddNode(3, "d-router", "router", 2, "device");  // two levels down
  AddNode(4, "d-switch", "switch", 1, nullptr);   // NULL kind reads device
  AddNode(5, "d-alone", "alone", 0, "device");
  AddNode(6, "d-orphan", "orphan", 999, "device");
  AddNode(7, "d-under-device", "port", 5, "device");  // a device's parent is a device at the top
  AddNode(8, kSelfMonitorGroupGuid, "Self-Monitor", 0, "group");
  AddNode(9, kSelfDeviceGuid, "server", 8, "device");
  AddNode(10, "d-in-builtin", "guest", 8, "device");  // its group is built in: not among the rows
  AddNode(11, "d-loop-a", "loop a", 12, "device");
  AddNode(12, "d-loop-b", "loop b", 11, "device");
  AddNode(13, "g-empty", "Empty", 0, "group");
  std::map<int64_t, std::string> names = {{99, "stale"}};
  ASSERT_EQ(LoadDeviceGroupNames(db_, &names), 0);
  const std::map<int64_t, std::string> want = {{3, "Sites"}, {4, "Sites"}, {5, ""},  {6, ""},
                                               {7, ""},      {10, ""},     {11, ""}, {12, ""}};
  EXPECT_EQ(names, want);
}

INSTANTIATE_TEST_SUITE_P(Databases, DeviceGroupNamesTest, ::testing::Values(CDBU::kSqlite, CDBU::kMysql),
                         reporttest::DatabaseName);

TEST(DeviceGroupNamesRefusal, WithoutDatabaseOrOutput) {
  dbtest::SqliteDb sqlite("group_names_refusal");
  std::map<int64_t, std::string> names;
  EXPECT_EQ(LoadDeviceGroupNames(nullptr, &names), -1);
  EXPECT_EQ(LoadDeviceGroupNames(sqlite.get(), nullptr), -1);
}

}  // namespace
