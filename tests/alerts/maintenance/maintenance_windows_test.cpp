// Maintenance window rows on both dialects.
#include "alerts/maintenance/maintenance_windows.h"

#include <gtest/gtest.h>

#include "tests/alerts/alerts_test_db.h"

namespace {

class MaintenanceWindows : public alertstest::DialectTest {};

TEST_P(MaintenanceWindows, WindowsAreOpenFromTheirStartUntilJustBeforeTheirEnd) {
  const int64_t t = 1700000000;
  int64_t id = 0;
  ASSERT_EQ(0, AddMaintenanceWindow(db(), "patch", 5, t, t + 600, 1, &id));
  EXPECT_GT(id, 0);
  ASSERT_EQ(0, AddMaintenanceWindow(db(), "", 0, t + 100, t + 200, 1, nullptr));
  struct Case {
    int64_t at;
    std::vector<int64_t> dids;
    bool global;
  } cases[] = {{t - 1, {}, false}, {t, {5}, false}, {t + 150, {5}, true}, {t + 599, {5}, false}, {t + 600, {}, false}};
  for (const Case& c : cases) {
    std::vector<int64_t> dids{99};
    bool global = true;
    ASSERT_EQ(0, DevicesInMaintenance(db(), &dids, c.at, &global));
    EXPECT_EQ(c.dids, dids) << c.at - t;
    EXPECT_EQ(c.global, global) << c.at - t;
  }
}

TEST_P(MaintenanceWindows, RefusedWindowsWriteNothingAndTheListShowsOnlyUnendedOnes) {
  const int64_t t = 1700000000;
  EXPECT_EQ(-1, AddMaintenanceWindow(db(), "same", 1, t, t, 1, nullptr));
  EXPECT_EQ(-1, AddMaintenanceWindow(db(), "zero", 1, 0, t, 1, nullptr));
  EXPECT_EQ(-1, AddMaintenanceWindow(db(), "neg", -1, t, t + 1, 1, nullptr));
  EXPECT_EQ(0, Count("SELECT COUNT(*) FROM nrvn_s_maint_window"));
  ASSERT_EQ(0, AddMaintenanceWindow(db(), "past", 1, t - 100, t, 1, nullptr));
  ASSERT_EQ(0, AddMaintenanceWindow(db(), "tomorrow", 2, t + 86400, t + 90000, 1, nullptr));
  std::vector<MaintenanceWindow> list;
  ASSERT_EQ(0, MaintenanceWindowList(db(), t, &list));
  ASSERT_EQ(1u, list.size());
  EXPECT_EQ("tomorrow", list[0].name);
  EXPECT_EQ(t + 86400, list[0].starts_at);
}

NV_ALERT_DIALECTS(MaintenanceWindows);

TEST(MaintenanceWindowsSqlite, AFailedListQueryAnswersMinusOne) {
  dbtest::SqliteDb s("maintfail");
  std::vector<MaintenanceWindow> list;
  EXPECT_EQ(-1, MaintenanceWindowList(s.get(), 1, &list));  // no table
  std::vector<int64_t> dids;
  bool global = true;
  EXPECT_EQ(-1, DevicesInMaintenance(s.get(), &dids, 1, &global));
  EXPECT_FALSE(global);
}

}  // namespace
