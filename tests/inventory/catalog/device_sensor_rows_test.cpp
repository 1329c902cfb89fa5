// Attaching and removing a device's sensor rows on SQLite and MariaDB: the
// interval and role rules, one primary row per type and override even when
// callers race, removal of instance rows with their thresholds.
#include <gtest/gtest.h>

#include <thread>
#include <vector>

#include "inventory/catalog/device_sensor_rows.h"
#include "tests/inventory/provisioning/provisioning_test_db.h"

namespace {

class DeviceSensorRows : public provtest::ProvisioningDb {
 protected:
  std::string Row(int64_t did, int64_t pid) {
    const auto rows = Rows("SELECT poll_interval, COALESCE(avail_role,''), source_device_type_id, enabled, "
                           "COALESCE(primary_dpid,0) FROM nrvn_s_device_parameter WHERE did=" +
                           std::to_string(did) + " AND pid=" + std::to_string(pid) + " ORDER BY dpid");
    std::string all;
    for (const std::string& r : rows) all += (all.empty() ? "" : " / ") + r;
    return all.empty() ? "<none>" : all;
  }
};

TEST_P(DeviceSensorRows, AddTakesTheIntervalAndRoleRulesAndRefusesBadArguments) {
  const int64_t did = AddDevice("host");
  const int64_t uptime = Pid("sysuptime");          // 60 s
  const int64_t storage = Pid("hr_storage_used");   // 300 s
  const int64_t loss = Pid("icmp_loss");
  const int64_t rtt = Pid("icmp_rtt");
  ASSERT_GT(uptime, 0);
  // A type whose stored default is 0 falls back to 60.
  ASSERT_GE(db()->Update(("UPDATE nrvn_s_parameter_def SET default_poll_interval=0 WHERE pid=" +
                          std::to_string(rtt)).c_str(), -1), 1);
  struct Case {
    int32_t interval;
    int64_t pid;
    const char* role;
    int result;
    const char* row;
  } cases[] = {
      {0, storage, nullptr, 0, "300||7|1|0"},
      {45, uptime, "", 0, "60||7|1|0"},
      {0, rtt, "reach", 0, "60|reach|7|1|0"},
      {90, loss, "reach_value", 0, "90|reach_value|7|1|0"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(c.result, DeviceSensorAdd(db(), c.interval, did, c.pid, 7, c.role)) << c.row;
    EXPECT_EQ(c.row, Row(did, c.pid));
  }
  ASSERT_GE(db()->Update(("UPDATE nrvn_s_parameter_def SET default_poll_interval=60 WHERE pid=" +
                          std::to_string(rtt)).c_str(), -1), 1);
  // A second add changes nothing on the row it finds.
  EXPECT_EQ(0, DeviceSensorAdd(db(), 600, did, loss, 0, "health"));
  EXPECT_EQ("90|reach_value|7|1|0", Row(did, loss));
  const int64_t before = Int("SELECT COUNT(*) FROM nrvn_s_device_parameter");
  EXPECT_EQ(-1, DeviceSensorAdd(db(), 0, did, Pid("wmi_cpu"), 0, "bogus"));
  EXPECT_EQ(-1, DeviceSensorAdd(db(), 0, 0, uptime, 0, nullptr));
  EXPECT_EQ(-1, DeviceSensorAdd(db(), 0, did, 0, 0, nullptr));
  EXPECT_EQ(-1, DeviceSensorAdd(nullptr, 0, did, uptime, 0, nullptr));
  EXPECT_EQ(before, Int("SELECT COUNT(*) FROM nrvn_s_device_parameter"));
}

TEST_P(DeviceSensorRows, AnInstanceRowDoesNotCountAsTheDevicesSensorOfThatType) {
  const int64_t did = AddDevice("walker");
  const int64_t pid = Pid("if_in_octets");
  const int64_t primary = AddSensor(did, Pid("sysuptime"));
  AddSensor(did, pid, primary);
  EXPECT_EQ(0, DeviceSensorAdd(db(), 0, did, pid, 0, nullptr));
  EXPECT_EQ(1, Int("SELECT COUNT(*) FROM nrvn_s_device_parameter WHERE did=" + std::to_string(did) + " AND pid=" +
                   std::to_string(pid) + " AND COALESCE(primary_dpid,0)=0"));
}

TEST_P(DeviceSensorRows, ProvisioningInsertKeepsOnePrimaryRowPerTypeAndOverride) {
  const int64_t did = AddDevice("sql");
  const int64_t pid = Pid("mssql_ple");
  int64_t dpid = 0;
  EXPECT_EQ(1, InsertProvisionedSensor(db(), did, pid, 0, 300, "{\"wmi_label\":\"A\"}", &dpid));
  EXPECT_GT(dpid, 0);
  dpid = 0;
  EXPECT_EQ(0, InsertProvisionedSensor(db(), did, pid, 0, 300, "{\"wmi_label\":\"A\"}", &dpid));
  EXPECT_EQ(0, dpid);
  EXPECT_EQ(1, InsertProvisionedSensor(db(), did, pid, 0, 300, "{\"wmi_label\":\"B\"}", nullptr));
  EXPECT_EQ(1, InsertProvisionedSensor(db(), did, pid, 4, 120, "", nullptr));
  EXPECT_EQ(0, InsertProvisionedSensor(db(), did, pid, 4, 120, "", nullptr));
  // DeviceSensorAdd sees any primary row of the type.
  EXPECT_EQ(0, DeviceSensorAdd(db(), 0, did, pid, 0, nullptr));
  EXPECT_EQ(3, Int("SELECT COUNT(*) FROM nrvn_s_device_parameter WHERE did=" + std::to_string(did)));
  EXPECT_EQ(-1, InsertProvisionedSensor(db(), 0, pid, 0, 60, "", nullptr));
}

TEST_P(DeviceSensorRows, RacingAddsLeaveOneRow) {
  const int64_t did = AddDevice("raced");
  const int64_t pid = Pid("sysuptime");
  std::vector<std::thread> threads;
  std::vector<int> results(8, 99);
  for (int i = 0; i < 8; ++i)
    threads.emplace_back([&, i] {
      results[i] = i % 2 ? DeviceSensorAdd(db(), 0, did, pid, 0, nullptr)
                         : (InsertProvisionedSensor(db(), did, pid, 0, 60, "", nullptr) >= 0 ? 0 : -1);
    });
  for (std::thread& t : threads) t.join();
  for (int r : results) EXPECT_EQ(0, r);
  EXPECT_EQ(1, Int("SELECT COUNT(*) FROM nrvn_s_device_parameter WHERE did=" + std::to_string(did)));
}

TEST_P(DeviceSensorRows, RemovingAPrimaryRowTakesItsInstancesAndAllTheirThresholds) {
  const int64_t did = AddDevice("walker");
  const int64_t walk = AddSensor(did, Pid("if_in_errors"));
  const int64_t eth0 = AddSensor(did, Pid("if_in_errors"), walk);
  const int64_t eth1 = AddSensor(did, Pid("if_in_errors"), walk);
  const int64_t other = AddSensor(did, Pid("sysuptime"));
  for (int64_t dpid : {walk, eth0, eth1, other}) AddThreshold(dpid, "warning", "1", 1);
  const std::string remaining = "SELECT dpid FROM nrvn_s_device_parameter ORDER BY dpid";
  const std::string thresholds = "SELECT dpid FROM nrvn_s_threshold ORDER BY dpid";

  EXPECT_EQ(0, DeviceSensorRemove(db(), eth1));  // an instance row: only itself
  EXPECT_EQ((std::vector<std::string>{std::to_string(walk), std::to_string(eth0), std::to_string(other)}),
            Rows(remaining));
  EXPECT_EQ(Rows(remaining), Rows(thresholds));

  EXPECT_EQ(0, DeviceSensorRemove(db(), walk));
  EXPECT_EQ(std::vector<std::string>{std::to_string(other)}, Rows(remaining));
  EXPECT_EQ(std::vector<std::string>{std::to_string(other)}, Rows(thresholds));

  EXPECT_EQ(0, DeviceSensorRemove(db(), 999999));
  EXPECT_EQ(-1, DeviceSensorRemove(db(), 0));
}

TEST_P(DeviceSensorRows, EnableAndRoleWritesOnOneRow) {
  const int64_t did = AddDevice("host");
  const int64_t dpid = AddSensor(did, Pid("sysuptime"));
  EXPECT_EQ(0, SetDeviceSensorEnabled(db(), false, dpid));
  EXPECT_EQ(0, Int("SELECT enabled FROM nrvn_s_device_parameter WHERE dpid=" + std::to_string(dpid)));
  EXPECT_EQ(0, SetDeviceSensorEnabled(db(), false, dpid));  // unchanged value, still one row
  EXPECT_EQ(-2, SetDeviceSensorEnabled(db(), true, 999999));
  EXPECT_EQ(-1, SetDeviceSensorEnabled(db(), true, 0));

  EXPECT_EQ(0, WriteSensorAvailRole(db(), "reach", dpid));
  EXPECT_EQ(-1, WriteSensorAvailRole(db(), "bogus", dpid));
  EXPECT_EQ("reach", Text("SELECT avail_role FROM nrvn_s_device_parameter WHERE dpid=" + std::to_string(dpid)));
  EXPECT_EQ(0, WriteSensorAvailRole(db(), nullptr, dpid));
  EXPECT_EQ("", Text("SELECT avail_role FROM nrvn_s_device_parameter WHERE dpid=" + std::to_string(dpid)));
  EXPECT_EQ(0, WriteSensorAvailRole(db(), "health", 999999));
}

NV_PROVISIONING_DIALECTS(DeviceSensorRows);

}  // namespace
