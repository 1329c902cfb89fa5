// Enabling and disabling monitoring on SQLite and MariaDB: only the type
// defaults of detected methods, the type's thresholds, idempotence, racing
// enables, ticked defaults of undetected methods, the device row's flags.
#include <gtest/gtest.h>

#include <thread>
#include <vector>

#include "inventory/provisioning/monitoring_enable.h"
#include "inventory/provisioning/type_thresholds.h"
#include "tests/inventory/provisioning/provisioning_test_db.h"
#include "tests/protocols/wmi/scripted_wmi_client.h"

namespace {

class MonitoringEnable : public provtest::ProvisioningDb {
 protected:
  void SetUp() override {
    provtest::ProvisioningDb::SetUp();
    if (HasFatalFailure() || IsSkipped()) return;
    // A type whose defaults are ping and SNMP sensors, with a type threshold on one.
    dtid_ = AddDeviceType("ping-and-snmp", {"icmp_rtt", "icmp_loss"});
    uptime_ = AddTypeDefault(dtid_, "sysuptime", 300);
    AddTypeDefault(dtid_, "if_in_errors", 0);
    AddTypeThreshold(uptime_, "warning", "<", "100");
    AddTypeThreshold(uptime_, "critical", "<", "10");
  }
  std::vector<std::string> Thresholds(int64_t did) {
    return Rows("SELECT pd.code, t.severity, t.operato, t.tvalue, t.duration_seconds, t.trigger_count, t.is_default "
                "FROM nrvn_s_threshold t JOIN nrvn_s_device_parameter dp ON dp.dpid=t.dpid JOIN nrvn_s_parameter_def "
                "pd ON pd.pid=dp.pid WHERE dp.did=" +
                std::to_string(did) + " ORDER BY t.tid");
  }
  std::vector<std::string> TypeThresholds(int64_t dtpid) {
    return Rows("SELECT severity, operato, tvalue, COALESCE(tvalue2,''), duration_seconds, trigger_count, enabled FROM "
                "nrvn_s_device_type_threshold WHERE dtpid=" +
                std::to_string(dtpid) + " ORDER BY severity DESC");
  }
  int64_t dtid_ = 0;
  int64_t uptime_ = 0;
  wmitest::CScriptedWmiClient wmi_;
};

TEST_P(MonitoringEnable, EnablingAttachesOnlyDetectedDefaultsWithTheTypesThresholds) {
  const int64_t did = AddDevice("switch", dtid_, "1.3.6.1.4.1.9.1.1", "");
  const std::string type = std::to_string(dtid_);
  MonitoredSetChanged().store(0);
  testing::internal::CaptureStdout();
  EXPECT_EQ(2, EnableDeviceMonitoring(db(), did));
  EXPECT_EQ("", testing::internal::GetCapturedStdout());
  EXPECT_EQ((std::vector<std::string>{"sysuptime||300|" + type, "if_in_errors||60|" + type}), Sensors(did));
  EXPECT_EQ((std::vector<std::string>{"sysuptime|warning|<|100|30|0|0", "sysuptime|critical|<|10|30|0|0"}),
            Thresholds(did));
  EXPECT_EQ("1|monitored", Rows("SELECT is_monitored, status FROM nrvn_s_device WHERE did=" + std::to_string(did))[0]);
  EXPECT_EQ(1u, MonitoredSetChanged().exchange(0));
  EXPECT_EQ(1, DeviceIsMonitored(db(), did));
  EXPECT_TRUE(wmi_.Asked().empty());  // not a Windows host: no WMI question

  EXPECT_EQ(0, EnableDeviceMonitoring(db(), did));
  EXPECT_EQ(2u, Sensors(did).size());
  EXPECT_EQ(2u, Thresholds(did).size());
}

TEST_P(MonitoringEnable, EightRacingEnablesLeaveOneRowPerType) {
  const int64_t did = AddDevice("raced", dtid_, "1.3.6.1.4.1.9.1.1", "");
  std::vector<std::thread> threads;
  std::vector<int> results(8, -9);
  for (int i = 0; i < 8; ++i) threads.emplace_back([&, i] { results[i] = EnableDeviceMonitoring(db(), did); });
  for (std::thread& t : threads) t.join();
  int total = 0;
  for (int r : results) {
    EXPECT_GE(r, 0);
    total += r;
  }
  EXPECT_EQ(2, total);
  EXPECT_EQ(2u, Sensors(did).size());
  EXPECT_EQ(2u, Thresholds(did).size());
}

TEST_P(MonitoringEnable, WhatADeviceHasAndWhatItLacks) {
  // Without a type: no type sensors, no threshold copy; monitored all the same.
  const int64_t untyped = AddDevice("untyped", 0, "1.3.6.1.4.1.9.1.1", "Linux 6.1");
  EXPECT_EQ(0, EnableDeviceMonitoring(db(), untyped));
  EXPECT_TRUE(Sensors(untyped).empty());
  EXPECT_EQ(1, DeviceIsMonitored(db(), untyped));
  // An instance row of a default does not count: the primary row is added.
  const int64_t walker = AddDevice("walker", dtid_, "1.3.6.1.4.1.9.1.1", "");
  const int64_t other = AddSensor(walker, Pid("hr_storage_used"));
  AddSensor(walker, Pid("if_in_errors"), other);
  EXPECT_EQ(2, EnableDeviceMonitoring(db(), walker));
  EXPECT_EQ(4u, Sensors(walker).size());
  EXPECT_EQ(-1, EnableDeviceMonitoring(db(), 999999));
  EXPECT_EQ(-1, EnableDeviceMonitoring(db(), 0));
  EXPECT_EQ(-1, DeviceIsMonitored(db(), 999999));
}

TEST_P(MonitoringEnable, TickedDefaultsOfUndetectedMethodsAreAttachedOnRequest) {
  const int64_t did = AddDevice("switch", dtid_, "1.3.6.1.4.1.9.1.1", "");
  const int64_t rttThreshold = AddTypeDefault(AddDeviceType("spare", {}), "icmp_rtt", 0);  // another type's: ignored
  AddTypeThreshold(rttThreshold, "warning", ">", "1");
  uint32_t count = 99;
  // sysuptime is detected (enabling brings it); icmp_rtt is not.
  EXPECT_EQ(0, AttachTickedTypeSensors(db(), {Pid("icmp_rtt"), Pid("sysuptime")}, did, &count));
  EXPECT_EQ(1u, count);
  EXPECT_EQ((std::vector<std::string>{"icmp_rtt||60|" + std::to_string(dtid_)}), Sensors(did));
  EXPECT_TRUE(Thresholds(did).empty());
  EXPECT_EQ(0, AttachTickedTypeSensors(db(), {Pid("icmp_rtt")}, did, &count));
  EXPECT_EQ(0u, count);
  EXPECT_EQ(0, AttachTickedTypeSensors(db(), {}, did, &count));
  EXPECT_EQ(0, AttachTickedTypeSensors(db(), {Pid("icmp_rtt")}, AddDevice("untyped"), &count));
  EXPECT_EQ(-1, AttachTickedTypeSensors(db(), {Pid("icmp_rtt")}, 999999, &count));
}

TEST_P(MonitoringEnable, DisablingKeepsTheSensors) {
  const int64_t did = AddDevice("switch", dtid_, "1.3.6.1.4.1.9.1.1", "");
  ASSERT_EQ(2, EnableDeviceMonitoring(db(), did));
  MonitoredSetChanged().store(0);
  EXPECT_EQ(0, DisableDeviceMonitoring(db(), did));
  EXPECT_EQ("0|discovered", Rows("SELECT is_monitored, status FROM nrvn_s_device WHERE did=" + std::to_string(did))[0]);
  EXPECT_EQ(1u, MonitoredSetChanged().load());
  EXPECT_EQ(2u, Sensors(did).size());
  EXPECT_EQ(0, DeviceIsMonitored(db(), did));
  EXPECT_EQ(0, DisableDeviceMonitoring(db(), 999999));
  EXPECT_EQ(-1, DisableDeviceMonitoring(db(), 0));
}

TEST_P(MonitoringEnable, AnUnreadableTypeListIsReportedAndEnablingGoesOn) {
  const int64_t did = AddDevice("switch", dtid_, "1.3.6.1.4.1.9.1.1", "");
  Exec("ALTER TABLE nrvn_s_device_type_param RENAME TO nrvn_s_device_type_param_away");
  testing::internal::CaptureStdout();
  const int attached = EnableDeviceMonitoring(db(), did);
  const std::string out = testing::internal::GetCapturedStdout();
  Exec("ALTER TABLE nrvn_s_device_type_param_away RENAME TO nrvn_s_device_type_param");
  EXPECT_EQ(0, attached);
  EXPECT_EQ("[capability] the device type's sensors could not be read (did=" + std::to_string(did) +
                "): nothing attached\n",
            out);
  EXPECT_EQ(1, DeviceIsMonitored(db(), did));
}

TEST_P(MonitoringEnable, SavedTypeThresholdsReplaceTheOldOnesAndReachOnlyNewSensors) {
  const int64_t before = AddDevice("before", dtid_, "1.3.6.1.4.1.9.1.1", "");
  ASSERT_EQ(2, EnableDeviceMonitoring(db(), before));

  // Any operator but "<" is ">"; a negative sustain is 0; one level only.
  EXPECT_EQ(0, SaveDeviceTypeThresholds(db(), ">=", uptime_, true, 2.5, false, 0, -7));
  EXPECT_EQ((std::vector<std::string>{"warning|>|2.5||0|0|1"}), TypeThresholds(uptime_));
  EXPECT_EQ(0, SaveDeviceTypeThresholds(db(), "<", uptime_, true, 50, true, 5, 120));
  EXPECT_EQ((std::vector<std::string>{"warning|<|50||120|0|1", "critical|<|5||120|0|1"}), TypeThresholds(uptime_));

  // The sensors that already carry thresholds keep theirs; a new device gets the saved ones.
  EXPECT_EQ((std::vector<std::string>{"sysuptime|warning|<|100|30|0|0", "sysuptime|critical|<|10|30|0|0"}),
            Thresholds(before));
  const int64_t after = AddDevice("after", dtid_, "1.3.6.1.4.1.9.1.1", "");
  ASSERT_EQ(2, EnableDeviceMonitoring(db(), after));
  EXPECT_EQ((std::vector<std::string>{"sysuptime|warning|<|50|120|0|0", "sysuptime|critical|<|5|120|0|0"}),
            Thresholds(after));

  // Neither level set clears the type's thresholds; bad ids touch nothing.
  EXPECT_EQ(-1, SaveDeviceTypeThresholds(db(), "<", 0, true, 1, true, 1, 0));
  EXPECT_EQ(-1, SaveDeviceTypeThresholds(nullptr, "<", uptime_, true, 1, true, 1, 0));
  EXPECT_EQ(2u, TypeThresholds(uptime_).size());
  EXPECT_EQ(0, SaveDeviceTypeThresholds(db(), "<", uptime_, false, 0, false, 0, 0));
  EXPECT_TRUE(TypeThresholds(uptime_).empty());
}

TEST_P(MonitoringEnable, AFailedTypeThresholdSaveKeepsTheOldRows) {
  // A trigger refusing the critical insert fails the save after its delete and warning insert.
  if (GetParam() == 2) {
    Exec("CREATE TRIGGER nv_refuse_critical BEFORE INSERT ON nrvn_s_device_type_threshold FOR EACH ROW "
         "BEGIN IF NEW.severity='critical' THEN SIGNAL SQLSTATE '45000'; END IF; END");
  } else {
    Exec("CREATE TRIGGER nv_refuse_critical BEFORE INSERT ON nrvn_s_device_type_threshold WHEN "
         "NEW.severity='critical' BEGIN SELECT RAISE(ABORT, 'refused'); END");
  }
  testing::internal::CaptureStdout();
  const int saved = SaveDeviceTypeThresholds(db(), "<", uptime_, true, 50, true, 5, 120);
  testing::internal::GetCapturedStdout();
  Exec("DROP TRIGGER nv_refuse_critical");
  EXPECT_EQ(-1, saved);
  EXPECT_EQ((std::vector<std::string>{"warning|<|100||30|0|1", "critical|<|10||30|0|1"}), TypeThresholds(uptime_));
}

NV_PROVISIONING_DIALECTS(MonitoringEnable);

}  // namespace
