// The built-in defaults of sensor codes and the writes that put them on
// sensors: default thresholds after an availability sensor is added, and the
// start-up refresh of a built-in type's stored values.
#include <gtest/gtest.h>

#include "inventory/provisioning/builtin_sensor_defaults.h"
#include "tests/inventory/provisioning/provisioning_test_db.h"

namespace {

TEST(BuiltinSensorDefaults, LooksTheCodeUpInTheThreeListsWithTheirAddressFields) {
  struct Case {
    const char* code;
    bool found;
    int interval;
    const char* op;
    int warnSet;
    double warn;
    int critSet;
    double crit;
    const char* cls;
    const char* filter;
  } cases[] = {
      // A WMI type with its own namespace keeps its filter.
      {"mssql_lock_waits_s", true, 120, "", 1, 5, 1, 50, "Win32_PerfFormattedData_MSSQLSERVER_SQLServerLocks",
       "Name='_Total'"},
      // A row of the SNMP and WMI list gives class and property, never its filter.
      {"wmi_cpu", true, 60, "", 1, 80, 1, 95, "Win32_PerfFormattedData_PerfOS_Processor", ""},
      // A settings-driven type has no address.
      {"icmp_rtt", true, 60, "", 1, 200, 1, 500, "", ""},
      {"mssql_deadlocks_s", true, 120, "", 0, 0, 1, 0.05, "Win32_PerfFormattedData_MSSQLSERVER_SQLServerLocks",
       "Name='_Total'"},
      {"no_such_code", false, 60, "", 0, 0, 0, 0, "", ""},
      {"", false, 60, "", 0, 0, 0, 0, "", ""},
  };
  for (const Case& c : cases) {
    const BuiltinDefaults d = BuiltinSensorDefaults(c.code);
    EXPECT_EQ(c.found, d.found) << c.code;
    EXPECT_EQ(c.interval, d.interval) << c.code;
    EXPECT_EQ(c.op, d.op) << c.code;
    EXPECT_EQ(c.warnSet, d.warnSet) << c.code;
    EXPECT_EQ(c.critSet, d.critSet) << c.code;
    if (c.warnSet) {
      EXPECT_DOUBLE_EQ(c.warn, d.warn) << c.code;
    }
    if (c.critSet) {
      EXPECT_DOUBLE_EQ(c.crit, d.crit) << c.code;
    }
    EXPECT_EQ(c.cls, d.wmiClass) << c.code;
    EXPECT_EQ(c.filter, d.wmiFilter) << c.code;
  }
}

class BuiltinDefaultsDb : public provtest::ProvisioningDb {
 protected:
  std::vector<std::string> Thresholds(int64_t dpid) {
    return Rows("SELECT severity, operato, tvalue, COALESCE(tvalue2,''), duration_seconds, trigger_count, "
                "is_default, enabled FROM nrvn_s_threshold WHERE dpid=" +
                std::to_string(dpid) + " ORDER BY tid");
  }
};

TEST_P(BuiltinDefaultsDb, AvailabilitySensorGetsItsBuiltinThresholdsOnce) {
  const int64_t did = AddDevice("host");
  const int64_t rtt = Pid("icmp_rtt");
  const int64_t dpid = AddSensor(did, rtt);
  ApplyBuiltinDefaultThresholds(db(), did, rtt);
  const std::vector<std::string> expected = {"warning|>|200||0|0|1|1", "critical|>|500||0|0|1|1"};
  EXPECT_EQ(expected, Thresholds(dpid));
  ApplyBuiltinDefaultThresholds(db(), did, rtt);
  EXPECT_EQ(expected, Thresholds(dpid));

  // A type without built-in levels, and a device without the sensor, get nothing.
  const int64_t uptime = AddSensor(did, Pid("sysuptime"));
  ApplyBuiltinDefaultThresholds(db(), did, Pid("sysuptime"));
  EXPECT_TRUE(Thresholds(uptime).empty());
  ApplyBuiltinDefaultThresholds(db(), AddDevice("other"), rtt);
  EXPECT_EQ(2, Int("SELECT COUNT(*) FROM nrvn_s_threshold"));
  ApplyBuiltinDefaultThresholds(nullptr, did, rtt);
}

TEST_P(BuiltinDefaultsDb, OnlyACriticalLevelAndTheLowerThanOperatorAreCopied) {
  const int64_t did = AddDevice("sql");
  const int64_t deadlocks = AddSensor(did, Pid("mssql_deadlocks_s"));
  ApplyBuiltinDefaultThresholds(db(), did, Pid("mssql_deadlocks_s"));
  EXPECT_EQ(std::vector<std::string>{"critical|>|0.05||0|0|1|1"}, Thresholds(deadlocks));
}

TEST_P(BuiltinDefaultsDb, RefreshPutsBuiltinValuesBackAndLeavesOperatorThresholds) {
  const std::string code = "self_poll_err_pct";  // 30 s, warning 10, critical 50
  const int64_t pid = Pid(code);
  const int64_t did = AddDevice("self");
  const int64_t dpid = AddSensor(did, pid, 0, "", 300);
  AddThreshold(dpid, "warning", "25", 1);
  AddThreshold(dpid, "critical", "77", 0);  // set by an operator
  const std::string id = std::to_string(pid);
  ASSERT_GE(db()->Update(("UPDATE nrvn_s_parameter_def SET default_poll_interval=600 WHERE pid=" + id).c_str(), -1), 1);
  ASSERT_GE(db()->Update(("UPDATE nrvn_s_param_threshold_default SET tvalue='99' WHERE pid=" + id).c_str(), -1), 2);

  // Type interval, sensor interval, two type defaults, one default threshold.
  EXPECT_EQ(5, RefreshBuiltinSensorDefaults(db(), code, did));
  EXPECT_EQ(30, Int("SELECT default_poll_interval FROM nrvn_s_parameter_def WHERE pid=" + id));
  EXPECT_EQ(30, Int("SELECT poll_interval FROM nrvn_s_device_parameter WHERE dpid=" + std::to_string(dpid)));
  EXPECT_EQ((std::vector<std::string>{"critical|50", "warning|10"}),
            Rows("SELECT severity, tvalue FROM nrvn_s_param_threshold_default WHERE pid=" + id + " ORDER BY severity"));
  EXPECT_EQ((std::vector<std::string>{"warning|>|10||0|0|1|1", "critical|>|77||0|0|0|1"}), Thresholds(dpid));
  EXPECT_EQ(0, RefreshBuiltinSensorDefaults(db(), code, did));
  EXPECT_EQ(0, RefreshBuiltinSensorDefaults(db(), "no_such_code", did));
  EXPECT_EQ(-1, RefreshBuiltinSensorDefaults(db(), "", did));
  EXPECT_EQ(-1, RefreshBuiltinSensorDefaults(nullptr, code, did));
}

NV_PROVISIONING_DIALECTS(BuiltinDefaultsDb);

}  // namespace
