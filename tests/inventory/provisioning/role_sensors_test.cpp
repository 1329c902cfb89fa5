// Role sensors on SQLite and MariaDB: every role code attaches its
// built-in interval and thresholds, a role attaches what the device lacks,
// a named SQL Server instance gets its own copies with the golden override,
// and a name that is no instance name is refused.
#include <gtest/gtest.h>

#include <fstream>
#include <iterator>

#include "inventory/catalog/catalog_content.h"
#include "inventory/provisioning/builtin_sensor_defaults.h"
#include "inventory/provisioning/role_sensors.h"
#include "tests/inventory/provisioning/provisioning_test_db.h"
#include "tests/service/source_tree.h"

namespace {

TEST(RoleSensors, EveryRoleCodeCarriesItsBuiltinIntervalAndThresholds) {
  // code, interval, operator, warning ("-" unset), critical
  const char* table[][5] = {
      {"mssql_batch_req_s", "120", ">", "-", "-"},      {"mssql_buffer_cache_pct", "300", "<", "90", "-"},
      {"mssql_ple", "300", "<", "300", "60"},           {"mssql_user_conn", "120", ">", "-", "-"},
      {"mssql_lock_waits_s", "120", ">", "5", "50"},    {"mssql_deadlocks_s", "120", ">", "-", "0.05"},
      {"mssql_grants_pending", "120", ">", "1", "5"},   {"mssql_trans_s", "120", ">", "-", "-"},
      {"iis_requests_s", "120", ">", "-", "-"},         {"iis_bytes_s", "120", ">", "-", "-"},
      {"iis_current_conn", "120", ">", "-", "-"},       {"iis_notfound_s", "120", ">", "5", "25"},
      {"iis_queue", "120", ">", "100", "1000"},         {"iis_pool_state", "120", "!=", "-", "3"},
      {"iis_pool_workers", "120", ">", "-", "-"},       {"exch_rpc_avg_ms", "120", ">", "50", "100"},
      {"exch_rpc_ops_s", "120", ">", "-", "-"},         {"exch_active_queue", "120", ">", "50", "250"},
      {"exch_retry_queue", "300", ">", "10", "100"},    {"dnssrv_qps", "120", ">", "-", "-"},
      {"dnssrv_recursion_fail_s", "120", ">", "1", "10"}, {"dnssrv_dynupd_rej_s", "300", ">", "1", "5"},
      {"hyperv_vm_state", "120", ">", "-", "2"},        {"hyperv_vm_count", "300", ">", "-", "-"},
      {"hyperv_vm_on", "300", ">", "-", "-"},           {"hyperv_lp_pct", "120", ">", "80", "95"},
      {"hyperv_vcpu_pct", "300", ">", "-", "-"},        {"hyperv_mem_pressure", "300", ">", "80", "100"},
      {"ntds_dra_pending", "120", ">", "10", "50"},     {"ntds_ldap_bind_ms", "120", ">", "100", "500"},
      {"ntds_ldap_searches_s", "120", ">", "-", "-"},   {"ntds_ldap_clients", "300", ">", "-", "-"},
      {"dhcp_requests_s", "120", ">", "-", "-"},        {"dhcp_acks_s", "120", ">", "-", "-"},
      {"dhcp_naks_s", "120", ">", "1", "5"},            {"dhcp_queue", "120", ">", "10", "50"},
      {"dhcp_scope_used_pct", "300", ">", "80", "95"},  {"msmq_queue_len", "120", ">", "100", "1000"},
      {"wmi_temp_acpi", "120", ">", "70", "85"},        {"wmi_temp_lhm", "120", ">", "70", "85"},
      {"wmi_fan_rpm", "120", ">", "-", "-"},            {"wmi_battery_pct", "300", "<", "30", "15"},
  };
  size_t listed = 0;
  for (const char* role : {"mssql", "iis", "exchange", "dnssrv", "hyperv", "addc", "dhcpsrv", "msmq", "hwtemp",
                           "hwtemplhm", "hwfanlhm", "hwbattery"})
    for (const std::string& code : RoleSensorCodes(role)) {
      ASSERT_LT(listed, sizeof table / sizeof table[0]);
      const char* const* row = table[listed++];
      EXPECT_EQ(row[0], code);
      const BuiltinDefaults d = BuiltinSensorDefaults(code);
      EXPECT_TRUE(d.found) << code;
      EXPECT_EQ(atoi(row[1]), RoleSensorInterval(code)) << code;
      EXPECT_EQ(row[2], d.op.empty() ? std::string(">") : d.op) << code;
      EXPECT_EQ(std::string(row[3]), d.warnSet ? FormatDoubleG(d.warn) : "-") << code;
      EXPECT_EQ(std::string(row[4]), d.critSet ? FormatDoubleG(d.crit) : "-") << code;
    }
  EXPECT_EQ(sizeof table / sizeof table[0], listed);
  EXPECT_TRUE(RoleSensorCodes("MSSQL").empty());
  EXPECT_EQ(60, RoleSensorInterval(""));
  EXPECT_EQ(60, RoleSensorInterval("no_such_code"));
}

class RoleSensorsDb : public provtest::ProvisioningDb {};

TEST_P(RoleSensorsDb, ARoleAttachesWhatTheDeviceLacks) {
  const int64_t did = AddDevice("web");
  AddSensor(did, Pid("iis_queue"), 0, "", 600);
  uint32_t count = 99;
  EXPECT_EQ(0, AttachRoleSensors(db(), "iis", did, &count));
  EXPECT_EQ(6u, count);
  const std::vector<std::string> sensors = Sensors(did);
  ASSERT_EQ(7u, sensors.size());
  EXPECT_EQ("iis_queue||600|0", sensors[0]);
  EXPECT_EQ("iis_notfound_s||120|0", sensors[4]);
  EXPECT_EQ((std::vector<std::string>{"warning|>|5|1", "critical|>|25|1"}),
            Rows("SELECT t.severity, t.operato, t.tvalue, t.is_default FROM nrvn_s_threshold t JOIN "
                 "nrvn_s_device_parameter dp ON dp.dpid=t.dpid WHERE dp.pid=" +
                 std::to_string(Pid("iis_notfound_s")) + " ORDER BY t.tid"));
  EXPECT_EQ(0, AttachRoleSensors(db(), "iis", did, &count));
  EXPECT_EQ(0u, count);
  EXPECT_EQ(-1, AttachRoleSensors(db(), "printers", did, &count));
  EXPECT_EQ(7u, Sensors(did).size());
}

TEST_P(RoleSensorsDb, TheSqlExpressOverridesMatchTheGoldenText) {
  std::ifstream in(nvtest::SourceFile("tests/inventory/provisioning/golden/mssql_sqlexpress_overrides.txt"));
  ASSERT_TRUE(in.good());
  std::string golden((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  std::string built;
  for (const std::string& code : RoleSensorCodes("mssql")) {
    int64_t pid = 0;
    std::string override;
    EXPECT_TRUE(BuildMssqlInstanceOverride(db(), "SQLEXPRESS", code, &pid, &override)) << code;
    built += code + " " + override + "\n";
  }
  EXPECT_EQ(golden, built);
}

TEST_P(RoleSensorsDb, NamedInstancesGetTheirOwnCopies) {
  const int64_t did = AddDevice("sql");
  int64_t pid = 0;
  std::string override;
  ASSERT_TRUE(BuildMssqlInstanceOverride(db(), "SQLEXPRESS", "mssql_lock_waits_s", &pid, &override));
  EXPECT_EQ(Pid("mssql_lock_waits_s"), pid);
  EXPECT_EQ("{\"wql\":\"SELECT LockWaitsPersec FROM Win32_PerfFormattedData_MSSQLSQLEXPRESS_MSSQLSQLEXPRESSLocks "
            "WHERE Name='_Total'\",\"wmi_label\":\"SQLEXPRESS\"}",
            override);
  EXPECT_FALSE(BuildMssqlInstanceOverride(db(), "SQLEXPRESS", "iis_queue", &pid, &override));
  EXPECT_FALSE(BuildMssqlInstanceOverride(db(), "EVIL\" OR 1=1", "mssql_ple", &pid, &override));

  uint32_t count = 0;
  EXPECT_EQ(0, AttachMssqlInstanceSensors(db(), "SQLEXPRESS", did, &count));
  EXPECT_EQ(8u, count);
  EXPECT_TRUE(SensorWithOverrideExists(db(), override, did, Pid("mssql_lock_waits_s")));
  EXPECT_EQ(0, AttachMssqlInstanceSensors(db(), "SQLEXPRESS", did, &count));
  EXPECT_EQ(0u, count);
  EXPECT_EQ(0, AttachMssqlInstanceSensors(db(), "SALES", did, &count));
  EXPECT_EQ(8u, count);
  std::set<int64_t> missing = {1};
  EXPECT_EQ(0, MissingMssqlInstanceSensors(db(), "SALES", did, &missing));
  EXPECT_TRUE(missing.empty());
  EXPECT_EQ(0, MissingMssqlInstanceSensors(db(), "OTHER", did, &missing));
  EXPECT_EQ(8u, missing.size());
  // The plain role sensors are not held back by the instance copies.
  EXPECT_EQ(0, AttachRoleSensors(db(), "mssql", did, &count));
  EXPECT_EQ(8u, count);
  EXPECT_EQ(24u, Sensors(did).size());
  // Instance copies carry the built-in interval and thresholds too.
  EXPECT_EQ("300", Text("SELECT poll_interval FROM nrvn_s_device_parameter WHERE did=" + std::to_string(did) +
                        " AND pid=" + std::to_string(Pid("mssql_ple")) + " ORDER BY dpid"));
  EXPECT_EQ(-1, AttachMssqlInstanceSensors(db(), "", did, &count));
  const size_t before = Sensors(did).size();
  EXPECT_EQ(0, AttachMssqlInstanceSensors(db(), "BAD\\NAME", did, &count));
  EXPECT_EQ(0u, count);
  EXPECT_EQ(before, Sensors(did).size());
}

NV_PROVISIONING_DIALECTS(RoleSensorsDb);

}  // namespace
