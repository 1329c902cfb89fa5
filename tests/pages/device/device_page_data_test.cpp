// LoadDevicePageData over real SQLite and MariaDB databases: the device row
// and its neighbours, the probe label with and without a readable probe
// list, a 64-bit probe id, the sensor order with vantage copies, and the
// thresholds in force.
#include "pages/device/data/device_page_data.h"

#include <gtest/gtest.h>

#include <string>

#include "flows/attribution/flow_attribution.h"
#include "inventory/status/device_status.h"
#include "web/server/request_timing.h"
#include "tests/reports/helpers/report_db_fixture.h"

namespace {

class LoadDevicePageDataTest : public reporttest::ReportDbTest {
 protected:
  void SetUp() override {
    OpenDatabase("device_page_data");
    if (!db_) return;
    Exec("INSERT INTO nrvn_s_probe (pbid, guid, pbname, is_local, status) VALUES (1, 'p-local', 'central', 1, 'ok')");
    Exec("INSERT INTO nrvn_s_probe (pbid, guid, pbname, is_local, status) VALUES (5, 'p-north', 'north', 0, 'ok')");
    Exec("INSERT INTO nrvn_s_device (did, guid, display_name, status, is_monitored, is_custom, parent_device_id, "
         "node_kind) VALUES (1, 'g-sites', 'Sites', 'up', 1, 0, 0, 'group')");
    Exec("INSERT INTO nrvn_s_device (did, guid, display_name, primary_address, vendor, model, status, is_monitored, "
         "is_custom, parent_device_id, node_kind, firmware_version, serial_number, os_name, monitored_by_probe_id, "
         "last_seen_at, first_discovered_at) VALUES (10, 'd-core', 'core-sw', '10.0.0.10', 'Acme', 'X1', "
         "'discovered', 1, 0, 1, 'device', '4.2', 'SN1', 'AcmeOS', 9, 1700000100, 1700000000)");
    Exec("INSERT INTO nrvn_s_device (did, guid, display_name, primary_address, status, is_monitored, is_custom, "
         "parent_device_id) VALUES (11, 'd-leaf1', 'leaf-1', '10.0.0.11', 'up', 0, 0, 10)");
    Exec("INSERT INTO nrvn_s_device (did, guid, display_name, primary_address, status, is_monitored, is_custom, "
         "parent_device_id, monitored_by_probe_id) VALUES (12, 'd-leaf2', 'leaf-2', '10.0.0.12', 'up', 0, 0, 10, "
         "4294967301)");
    Exec("INSERT INTO nrvn_s_discovered_endpoint (pbid, ip_address, raw_identifiers, resolved_device_id, "
         "discovered_at) VALUES (1, '10.0.0.10', '{\"sys_name\":\"  core   sw \",\"methods\":[\"snmp\",\"icmp\"]}', "
         "10, 1700000500)");
    Exec("INSERT INTO nrvn_s_discovered_endpoint (pbid, ip_address, raw_identifiers, resolved_device_id, "
         "discovered_at) VALUES (5, '10.0.0.10', '{\"sys_name\":\"old-name\",\"methods\":[\"wmi\"]}', 10, 1700000400)");
    // "sysXname" does not match the literal underscore
    Exec("INSERT INTO nrvn_s_discovered_endpoint (pbid, ip_address, raw_identifiers, resolved_device_id, "
         "discovered_at) VALUES (1, '10.0.0.10', '{\"sysXname\":\"wrong\"}', 10, 1700000900)");
    Exec("INSERT INTO nrvn_s_collection_method (mid, code, mname, is_builtin, detail_kind, created_at) VALUES "
         "(1, 'snmp', 'SNMP', 1, 'snmp', 1)");
    Exec("INSERT INTO nrvn_s_collection_method (mid, code, mname, is_builtin, detail_kind, created_at) VALUES "
         "(2, 'icmp', 'Ping', 1, 'icmp', 1)");
    Exec("INSERT INTO nrvn_s_parameter_def (pid, code, pname, mid, value_type, unit, is_builtin, "
         "default_poll_interval, category, subcategory) VALUES (100, 'cpu', 'CPU load', 1, 'float', '%', 1, 120, "
         "'system', 'cpu')");
    Exec("INSERT INTO nrvn_s_parameter_def (pid, code, pname, mid, value_type, unit, is_builtin, "
         "default_poll_interval) VALUES (101, 'icmp_rtt', 'Ping time', 2, 'float', 'ms', 1, 0)");
    Exec("INSERT INTO nrvn_s_parameter_snmp (sid, pid, oid, is_walk) VALUES (1, 100, '1.3.6.1.4.1.2021.10.1.3', 1)");
    // dpid order is not page order: the copy 1001 of 1003 follows 1003
    Exec("INSERT INTO nrvn_s_device_parameter (dpid, did, pid, poll_interval, enabled, created_at, last_value, "
         "last_status, last_polled_at, collection_config_override) VALUES (1003, 10, 100, 0, 1, 7, '42', 'ok', "
         "1700000600, '{\"thr:eth0\":\"1,2\"}')");
    Exec("INSERT INTO nrvn_s_device_parameter (dpid, did, pid, poll_interval, enabled, vantage_pbid, primary_dpid) "
         "VALUES (1001, 10, 100, 60, 1, 5, 1003)");
    Exec("INSERT INTO nrvn_s_device_parameter (dpid, did, pid, poll_interval, enabled, avail_role) VALUES "
         "(1002, 10, 101, 30, 1, 'reach')");
    Exec("INSERT INTO nrvn_s_device_parameter (dpid, did, pid, poll_interval, enabled) VALUES (1004, 10, 101, 30, 0)");
    // the type's warning and "~" rows; the cpu sensor 1003 has an own critical row only
    Exec("INSERT INTO nrvn_s_param_threshold_default (ptdid, pid, severity, operato, tvalue) VALUES "
         "(1, 100, 'warning', '>', '80')");
    Exec("INSERT INTO nrvn_s_param_threshold_default (ptdid, pid, severity, operato, tvalue) VALUES "
         "(2, 100, 'warning', '~', '3 sigma')");
    Exec("INSERT INTO nrvn_s_param_threshold_default (ptdid, pid, severity, operato, tvalue) VALUES "
         "(3, 101, 'critical', '>=', 'abc')");
    Exec("INSERT INTO nrvn_s_param_threshold_default (ptdid, pid, severity, operato, tvalue) VALUES "
         "(4, 101, 'warning', '~', '2.5')");
    Exec("INSERT INTO nrvn_s_param_threshold_default (ptdid, pid, severity, operato, tvalue) VALUES "
         "(5, 101, 'info', '<', '1')");
    Exec("INSERT INTO nrvn_s_threshold (dpid, severity, operato, tvalue, is_default, enabled) VALUES "
         "(1003, 'critical', '>', '95.5', 0, 1)");
    Exec("INSERT INTO nrvn_s_threshold (dpid, severity, operato, tvalue, is_default, enabled) VALUES "
         "(1003, 'warning', '>', '10', 0, 0)");
  }
};

TEST_P(LoadDevicePageDataTest, UnknownDeviceIsNotFoundWithoutFailure) {
  if (!db_) return;
  for (int64_t did : {0LL, -3LL, 999LL}) {
    DevicePageModel m;
    EXPECT_EQ(0, LoadDevicePageData(db_, &m, did)) << did;
    EXPECT_FALSE(m.found) << did;
    EXPECT_EQ(did, m.did);
    EXPECT_TRUE(m.sensors.empty());
    EXPECT_TRUE(m.display_name.empty());
  }
  DevicePageModel m;
  EXPECT_EQ(-1, LoadDevicePageData(nullptr, &m, 10));
  EXPECT_EQ(-1, LoadDevicePageData(db_, nullptr, 10));
}

TEST_P(LoadDevicePageDataTest, DeviceRowAndItsNeighbours) {
  if (!db_) return;
  DevicePageModel m;
  ASSERT_EQ(0, LoadDevicePageData(db_, &m, 10));
  ASSERT_TRUE(m.found);
  EXPECT_EQ("core-sw", m.display_name);
  EXPECT_EQ("10.0.0.10", m.primary_address);
  EXPECT_EQ("Acme", m.vendor);
  EXPECT_EQ("X1", m.model);
  EXPECT_EQ("device", m.node_kind);
  EXPECT_EQ("4.2", m.firmware_version);
  EXPECT_EQ("SN1", m.serial_number);
  EXPECT_EQ("AcmeOS", m.os_name);
  EXPECT_EQ("d-core", m.guid);
  EXPECT_EQ(1, m.is_monitored);
  EXPECT_EQ(1700000100, m.last_seen_at);
  EXPECT_EQ(1700000000, m.first_discovered_at);
  EXPECT_EQ(1, m.parent_device_id);
  EXPECT_EQ("Sites", m.parent_name);
  EXPECT_EQ(2, m.child_count);
  // the monitored device shows its roll-up word
  DeviceStatusRow rollUp;
  ASSERT_EQ(1, LoadDeviceStatus(db_, &rollUp, 10));
  EXPECT_EQ(rollUp.status, m.status);
  EXPECT_NE("discovered", m.status);
  EXPECT_EQ(1700000600, m.observed_at);
  // the newest endpoint that reports a name, its blanks collapsed
  EXPECT_EQ("core sw", m.sys_name);
  EXPECT_EQ(1700000500, m.sys_name_seen_at);
  EXPECT_EQ("snmp, icmp, wmi", m.discovery_methods);
  EXPECT_TRUE(m.seen_by.server_seen);
  ASSERT_EQ(1u, m.seen_by.probes.size());
  EXPECT_EQ(5, m.seen_by.probes[0].pbid);
  EXPECT_TRUE(m.probes_loaded);
  EXPECT_EQ(2u, m.probes.size());
  EXPECT_TRUE(m.vantage_loaded);
  EXPECT_FALSE(m.vantage_rows.empty());
  EXPECT_TRUE(m.flow_status_loaded);
  EXPECT_TRUE(m.flow_status.exporters.empty());
}

TEST_P(LoadDevicePageDataTest, ProbeLabelOfADeletedProbeAndAnUnreadableList) {
  if (!db_) return;
  {
    DevicePageModel m;
    ASSERT_EQ(0, LoadDevicePageData(db_, &m, 10));
    EXPECT_EQ(9, m.monitored_by_probe_id);
    EXPECT_EQ("probe 9 (deleted)", m.probe_name);
  }
  {
    // above 2^31: kept whole, not cut to 32 bits
    DevicePageModel m;
    ASSERT_EQ(0, LoadDevicePageData(db_, &m, 12));
    EXPECT_EQ(4294967301LL, m.monitored_by_probe_id);
    EXPECT_EQ("probe 4294967301 (deleted)", m.probe_name);
  }
  {
    DevicePageModel m;
    Exec("UPDATE nrvn_s_device SET monitored_by_probe_id=5 WHERE did=10");
    ASSERT_EQ(0, LoadDevicePageData(db_, &m, 10));
    EXPECT_EQ("north", m.probe_name);
    Exec("UPDATE nrvn_s_device SET monitored_by_probe_id=1 WHERE did=10");
    DevicePageModel local;
    ASSERT_EQ(0, LoadDevicePageData(db_, &local, 10));
    EXPECT_EQ("central", local.probe_name);  // the row's name, when it has one
    Exec("UPDATE nrvn_s_device SET monitored_by_probe_id=9 WHERE did=10");
  }
  Exec("DROP TABLE nrvn_s_probe");
  DevicePageModel m;
  ASSERT_EQ(0, LoadDevicePageData(db_, &m, 10));
  EXPECT_FALSE(m.probes_loaded);
  EXPECT_FALSE(m.vantage_loaded);
  EXPECT_EQ("probe 9", m.probe_name);
  EXPECT_EQ(3u, m.sensors.size());  // the rest of the page still loads
}

TEST_P(LoadDevicePageDataTest, SensorsInPageOrderWithTheirThresholds) {
  if (!db_) return;
  DevicePageModel m;
  ASSERT_EQ(0, LoadDevicePageData(db_, &m, 10));
  ASSERT_EQ(3u, m.sensors.size());  // the disabled 1004 is left out
  const DevicePageSensor& cpu = m.sensors[0];
  const DevicePageSensor& copy = m.sensors[1];
  const DevicePageSensor& ping = m.sensors[2];
  EXPECT_EQ(1003, cpu.dpid);
  EXPECT_EQ(1001, copy.dpid);
  EXPECT_EQ(1002, ping.dpid);

  EXPECT_EQ("cpu", cpu.code);
  EXPECT_EQ("CPU load", cpu.name);
  EXPECT_EQ("%", cpu.unit);
  EXPECT_EQ("snmp", cpu.method);
  EXPECT_EQ("1.3.6.1.4.1.2021.10.1.3", cpu.oid);
  EXPECT_EQ(1, cpu.is_walk);
  EXPECT_EQ("42", cpu.last_value);
  EXPECT_EQ("ok", cpu.last_status);
  EXPECT_EQ(1700000600, cpu.last_polled_at);
  EXPECT_EQ(100, cpu.pid);
  EXPECT_EQ(120, cpu.interval_s);  // no own interval: the type's
  EXPECT_EQ(7, cpu.created_at);
  EXPECT_EQ("{\"thr:eth0\":\"1,2\"}", cpu.override_config);
  EXPECT_EQ("system", cpu.category);
  EXPECT_EQ("cpu", cpu.subcategory);
  EXPECT_EQ("cpu", cpu.series_key);
  EXPECT_EQ(1003, copy.primary_dpid);
  EXPECT_EQ(5, copy.vantage_pbid);
  EXPECT_EQ("cpu@v5", copy.series_key);
  EXPECT_EQ(60, copy.interval_s);
  EXPECT_EQ(30, ping.interval_s);
  EXPECT_EQ("reach", ping.avail_role);
  EXPECT_EQ("icmp", ping.method);
  EXPECT_EQ("", ping.oid);

  // own rows replace the type's as a whole, "~" rows included
  EXPECT_TRUE(cpu.has_own_thresholds);
  EXPECT_FALSE(cpu.warn_set);
  EXPECT_TRUE(cpu.crit_set);
  EXPECT_DOUBLE_EQ(95.5, cpu.crit_value);
  EXPECT_EQ(">", cpu.threshold_operator);
  EXPECT_FALSE(cpu.unusual_warn_set);
  // the copy has no own rows: the type's warning and its unusual level
  EXPECT_FALSE(copy.has_own_thresholds);
  EXPECT_TRUE(copy.warn_set);
  EXPECT_DOUBLE_EQ(80, copy.warn_value);
  EXPECT_FALSE(copy.crit_set);
  EXPECT_TRUE(copy.unusual_warn_set);
  EXPECT_DOUBLE_EQ(3, copy.unusual_warn_value);
  // "~" fills the unusual level and leaves the operator; a text that is no
  // number reads 0; another severity changes nothing
  EXPECT_TRUE(ping.crit_set);
  EXPECT_DOUBLE_EQ(0, ping.crit_value);
  EXPECT_EQ(">=", ping.threshold_operator);
  EXPECT_FALSE(ping.warn_set);
  EXPECT_TRUE(ping.unusual_warn_set);
  EXPECT_DOUBLE_EQ(2.5, ping.unusual_warn_value);
  EXPECT_FALSE(ping.unusual_crit_set);
}

TEST_P(LoadDevicePageDataTest, AvailabilitySourcesOfAMonitoredDevice) {
  if (!db_) return;
  DevicePageModel m;
  ASSERT_EQ(0, LoadDevicePageData(db_, &m, 10));
  ASSERT_EQ(3u, m.sensors.size());
  EXPECT_EQ(0, m.sensors[0].is_avail_source);
  EXPECT_EQ(1, m.sensors[2].is_avail_source);
  Exec("UPDATE nrvn_s_device SET is_monitored=0 WHERE did=10");
  DevicePageModel off;
  ASSERT_EQ(0, LoadDevicePageData(db_, &off, 10));
  EXPECT_EQ(0, off.sensors[2].is_avail_source);
  EXPECT_EQ("discovered", off.status);  // the stored word when not monitored
  EXPECT_EQ(0, off.observed_at);
}

TEST_P(LoadDevicePageDataTest, AFailedSensorQueryFailsWithTheDeviceRead) {
  if (!db_) return;
  Exec("DROP TABLE nrvn_s_parameter_snmp");
  DevicePageModel m;
  EXPECT_EQ(-1, LoadDevicePageData(db_, &m, 10));
  EXPECT_TRUE(m.found);
  EXPECT_EQ("core-sw", m.display_name);
  EXPECT_TRUE(m.sensors.empty());
}

TEST_P(LoadDevicePageDataTest, FlowStatusOfTheDeviceAndNoneForAGroup) {
  if (!db_) return;
  ClearFlowAttribution();
  const int64_t now = UnixTimeNow();
  FlowExporterStatusRow row;
  row.address = "10.0.0.10";
  row.protocol = "netflow";
  row.packets = 100;
  row.records = 900;
  row.firstSeen = now - 600;
  row.lastSeen = now - 30;
  SetFlowListenerState("netflow", 1);
  PublishFlowExporters({row}, now);
  DevicePageModel m;
  ASSERT_EQ(0, LoadDevicePageData(db_, &m, 10));
  EXPECT_TRUE(m.flow_status_loaded);
  ASSERT_EQ(1u, m.flow_status.exporters.size());
  EXPECT_EQ(kFlowReceiving, m.flow_status.status);
  EXPECT_EQ("10.0.0.10: sending to this server, last packet 30 s ago (NETFLOW, 100 packets)",
            DeviceFlowStatusText(m.flow_status.exporters[0], now));
  DevicePageModel leaf;
  ASSERT_EQ(0, LoadDevicePageData(db_, &leaf, 11));
  EXPECT_TRUE(leaf.flow_status_loaded);
  EXPECT_TRUE(leaf.flow_status.exporters.empty());
  DevicePageModel group;
  ASSERT_EQ(0, LoadDevicePageData(db_, &group, 1));
  EXPECT_TRUE(group.found);
  EXPECT_EQ("group", group.node_kind);
  EXPECT_FALSE(group.flow_status_loaded);
  ClearFlowAttribution();
}

INSTANTIATE_TEST_SUITE_P(Databases, LoadDevicePageDataTest, ::testing::Values(CDBU::kSqlite, CDBU::kMysql),
                         reporttest::DatabaseName);

}  // namespace
