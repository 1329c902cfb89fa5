// The disk alert through warning, pause, resume and all clear.
#include "alerts/disk/disk_alert.h"

#include <gtest/gtest.h>

#include "inventory/devices/builtin_devices.h"
#include "tests/alerts/alerts_test_db.h"

namespace {

class DiskAlertRows : public alertstest::DialectTest {};

TEST_P(DiskAlertRows, EachTransitionReplacesTheOpenDiskAlertAndLeavesKeyedIncidents) {
  const int64_t self = AddDevice("server", "127.0.0.1", 1, kSelfDeviceGuid);
  Exec(
      "INSERT INTO nrvn_s_alert (did, dpid, severity, state, triggered_value, raised_at) VALUES (3, 0, 'error', "
      "'active', 'norvane:device.down', 1)");
  ASSERT_EQ(0, DiskAlert(db(), 1, 86, 10));
  ASSERT_EQ(0, DiskAlert(db(), 2, 96, 20));
  ASSERT_EQ(0, DiskAlert(db(), 3, 85, 30));
  EXPECT_EQ(0, DiskAlert(db(), 0, 85, 35));
  EXPECT_EQ((std::vector<std::string>{
                "warning|85%|Monitoring server disk 85% full (history writes resumed). History retention can be "
                "shortened in settings.|" +
                std::to_string(self)}),
            Rows("SELECT severity, triggered_value, message, did FROM nrvn_s_alert WHERE dpid=0 AND state='active' "
                 "AND triggered_value NOT LIKE '%:%'"));
  EXPECT_EQ(1, Count("SELECT COUNT(*) FROM nrvn_s_alert WHERE severity='critical' AND state='cleared' AND message "
                     "LIKE '%HISTORY WRITES PAUSED%'"));
  ASSERT_EQ(0, DiskAlert(db(), 4, 70, 40));
  EXPECT_EQ((std::vector<std::string>{"norvane:device.down"}),
            Rows("SELECT triggered_value FROM nrvn_s_alert WHERE state='active'"));
}

NV_ALERT_DIALECTS(DiskAlertRows);

}  // namespace
