// Manual and automatic dependency rows over SQLite and MariaDB.
#include <gtest/gtest.h>

#include "inventory/devices/device_dependencies.h"
#include "tests/inventory/devices/devices_test_db.h"

namespace {

class Dependencies : public devicestest::DevicesDb {
 protected:
  std::vector<std::string> Links() { return db_->Rows("SELECT did, parent_did, dsource FROM nrvn_s_dependency ORDER BY did"); }
};

TEST_P(Dependencies, ManualLinksOverwriteAndClearOnlyManualRows) {
  EXPECT_EQ(0, DependencySetManual(db(), 5, 1));
  EXPECT_EQ(0, DependencySetManual(db(), 5, 1)) << "same values again, same second";
  EXPECT_EQ(0, DependencySetManual(db(), 5, 2));
  ASSERT_GE(db()->Update("INSERT INTO nrvn_s_dependency (did, parent_did, dsource, updated_at) VALUES (6, 1, 'auto', 1)", -1), 1);
  EXPECT_EQ(0, DependencySetManualMany(db(), {6, 2, 7}, 2));
  EXPECT_EQ((std::vector<std::string>{"5|2|manual", "6|2|manual", "7|2|manual"}), Links()) << "2 itself skipped";
  EXPECT_EQ(-1, DependencySetManualMany(db(), {8}, 0));
  ASSERT_GE(db()->Update("INSERT INTO nrvn_s_dependency (did, parent_did, dsource, updated_at) VALUES (9, 1, 'auto', 1)", -1), 1);
  EXPECT_EQ(0, DependencyClearManual(db(), {5, 9, 42}));
  EXPECT_EQ((std::vector<std::string>{"6|2|manual", "7|2|manual", "9|1|auto"}), Links());
  EXPECT_EQ(-1, DependencyClearManual(nullptr, {5}));
}

TEST_P(Dependencies, ImportAddsDeviceUnderDeviceLinksOnce) {
  const int64_t sw = AddRow("g-sw", "switch", "10.0.0.1", 0, 10);
  const int64_t grp = AddRow("g-grp", "group", "", 0, 20, "group");
  const int64_t a = AddRow("g-a", "a", "10.0.0.2", sw, 10);
  AddRow("g-b", "b", "10.0.0.3", grp, 10);
  const int64_t c = AddRow("g-c", "c", "10.0.0.4", sw, 20);
  ASSERT_EQ(0, DependencySetManual(db(), c, 77));
  EXPECT_EQ(1, DependencyImportAuto(db()));
  EXPECT_EQ(0, DependencyImportAuto(db()));
  EXPECT_EQ((std::vector<std::string>{std::to_string(a) + "|" + std::to_string(sw) + "|auto",
                                      std::to_string(c) + "|77|manual"}),
            Links());
  db()->Update(("UPDATE nrvn_s_device SET parent_device_id=" + std::to_string(c) + " WHERE did=" + std::to_string(a)).c_str(), -1);
  EXPECT_EQ(0, DependencyImportAuto(db())) << "existing links are never updated";
  ASSERT_GE(db()->Update("DROP TABLE nrvn_s_dependency", -1), 0);
  EXPECT_EQ(-1, DependencyImportAuto(db()));
}

NV_CATALOG_DIALECTS(Dependencies);

}  // namespace
