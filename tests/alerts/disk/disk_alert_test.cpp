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

// The disk alert replaces only its own row: the plain incidents of other
// devices and of the server itself (no value, or a value without ':') stay
// open through every transition and the all clear.
TEST_P(DiskAlertRows, TransitionsLeaveEveryOtherPlainIncidentOpen) {
  const int64_t self = AddDevice("server", "127.0.0.1", 1, kSelfDeviceGuid);
  const int64_t other = AddDevice("edge", "127.0.0.2");
  Exec("INSERT INTO nrvn_s_alert (did, dpid, severity, state, message, raised_at) VALUES (" + std::to_string(other) +
       ", 0, 'warning', 'active', 'Disk 91% full', 1)");
  Exec("INSERT INTO nrvn_s_alert (did, dpid, severity, state, triggered_value, message, raised_at, acknowledged_at) "
       "VALUES (" + std::to_string(other) + ", 0, 'critical', 'acknowledged', 'CPU 91 %', 'Backup failed', 2, 3)");
  Exec("INSERT INTO nrvn_s_alert (did, dpid, severity, state, triggered_value, message, raised_at) VALUES (" +
       std::to_string(self) + ", 0, 'info', 'active', '', 'Config changed', 4)");
  const std::vector<std::string> others{"Backup failed|acknowledged", "Config changed|active", "Disk 91% full|active"};
  const std::string othersSql =
      "SELECT message, state FROM nrvn_s_alert WHERE message NOT LIKE 'Monitoring server disk %' ORDER BY message";
  for (const int kind : {1, 2, 3}) {
    SCOPED_TRACE(kind);
    ASSERT_EQ(0, DiskAlert(db(), kind, 90 + kind, 10 * kind));
    EXPECT_EQ(others, Rows(othersSql));
    EXPECT_EQ(1, Count("SELECT COUNT(*) FROM nrvn_s_alert WHERE message LIKE 'Monitoring server disk %' AND state IN "
                       "('active','acknowledged')"));
  }
  ASSERT_EQ(0, DiskAlert(db(), 4, 70, 40));
  EXPECT_EQ(others, Rows(othersSql));
  EXPECT_EQ(0, Count("SELECT COUNT(*) FROM nrvn_s_alert WHERE message LIKE 'Monitoring server disk %' AND state IN "
                     "('active','acknowledged')"));
  EXPECT_EQ(3, Count("SELECT COUNT(*) FROM nrvn_s_alert WHERE message LIKE 'Monitoring server disk %' AND state = "
                     "'cleared' AND cleared_at > 0"));
}

NV_ALERT_DIALECTS(DiskAlertRows);

}  // namespace
