// The WMI role and hardware scan against a scripted WMI client on SQLite and
// MariaDB: service roles and SQL Server instances, the hardware probes and
// their first failure, the scan's refusals, and instance names that cannot
// be built into a query.
#include <gtest/gtest.h>

#include <cstring>

#include "inventory/credentials/user_credential.h"
#include "inventory/provisioning/device_capabilities.h"
#include "inventory/provisioning/wmi_role_scan.h"
#include "service/config/sealed_value_key.h"
#include "tests/inventory/provisioning/provisioning_test_db.h"
#include "tests/protocols/wmi/scripted_wmi_client.h"

namespace {

class WmiRoleScan : public provtest::ProvisioningDb {
 protected:
  void SetUp() override {
    provtest::ProvisioningDb::SetUp();
    if (HasFatalFailure() || IsSkipped()) return;
    uint8_t key[kCredentialKeyBytes];
    memset(key, 0x5a, sizeof key);
    CredentialKeySet(key);
    UserCredential cred;
    cred.user = "scanner";
    cred.password = "secret";
    ASSERT_EQ(0, WmiCredentialSaveGlobal(db(), cred));
  }
  void TearDown() override {
    CredentialKeyWipe();
    provtest::ProvisioningDb::TearDown();
  }
  int64_t Windows(const std::string& name) {
    return AddDevice(name, 0, "", "Microsoft Windows Server 2019", "10.1.1.1");
  }
  wmitest::CScriptedWmiClient wmi_;
};

TEST_P(WmiRoleScan, DefaultAndNamedInstancesAttachSixteenSensors) {
  wmi_.Services({"MSSQLSERVER", "MSSQL$SALES", "Spooler"});
  const int64_t did = Windows("sql");
  DeviceCapabilities caps;
  caps.detected = {"snmp"};
  uint32_t count = 0;
  std::string diag = "old";
  EXPECT_EQ(0, ScanWmiRolesAndHardware(&count, db(), did, &caps, false, &diag));
  EXPECT_EQ(16u, count);
  EXPECT_EQ((std::set<std::string>{"mssql", "mssql:SALES"}), caps.detected);
  EXPECT_EQ(8, Int("SELECT COUNT(*) FROM nrvn_s_device_parameter WHERE did=" + std::to_string(did) +
                   " AND collection_config_override LIKE '%\"wmi_label\":\"SALES\"%'"));
  // The battery probe fails (unscripted), so the other hardware classes are not asked.
  EXPECT_NE(std::string::npos, diag.find("root\\cimv2 Win32_Battery: That WMI class does not exist"));
  const std::vector<std::string> asked = wmi_.Asked();
  ASSERT_EQ(2u, asked.size());
  EXPECT_EQ("10.1.1.1 root\\cimv2 SELECT * FROM Win32_Battery as scanner", asked[0]);
  EXPECT_EQ("10.1.1.1 root\\cimv2 SELECT Name FROM Win32_Service as scanner", asked[1]);

  EXPECT_EQ(0, ScanWmiRolesAndHardware(&count, db(), did, nullptr, false, nullptr));
  EXPECT_EQ(0u, count);
}

TEST_P(WmiRoleScan, OnlyANamedInstanceGivesNoPlainSqlSensors) {
  wmi_.Services({"MSSQL$SALES", "MSExchangeIS", "MSExchangeTransport"});
  const int64_t did = Windows("sales");
  DeviceCapabilities caps;
  uint32_t count = 0;
  EXPECT_EQ(0, ScanWmiRolesAndHardware(&count, db(), did, &caps, false, nullptr));
  EXPECT_EQ((std::set<std::string>{"exchange", "mssql:SALES"}), caps.detected);
  EXPECT_EQ(12u, count);
  EXPECT_EQ(0, Int("SELECT COUNT(*) FROM nrvn_s_device_parameter WHERE did=" + std::to_string(did) +
                   " AND COALESCE(collection_config_override,'')='' AND pid IN (SELECT pid FROM nrvn_s_parameter_def "
                   "WHERE code LIKE 'mssql%')"));
}

TEST_P(WmiRoleScan, AnInstanceNameThatIsNoInstanceNameAttachesNothing) {
  wmi_.Services({"MSSQL$BAD\"NAME", "MSSQL$X'--", "MSSQL$TOOLONGINSTANCENAME1"});
  const int64_t did = Windows("odd");
  DeviceCapabilities caps;
  uint32_t count = 9;
  testing::internal::CaptureStdout();
  EXPECT_EQ(0, ScanWmiRolesAndHardware(&count, db(), did, &caps, false, nullptr));
  const std::string out = testing::internal::GetCapturedStdout();
  EXPECT_EQ(0u, count);
  EXPECT_TRUE(Sensors(did).empty());
  EXPECT_TRUE(caps.detected.empty());
  const std::string line = "[capability] device " + std::to_string(did) +
                           " reports a SQL Server instance whose name is not an instance name (1-16 letters, "
                           "digits, '_', '$', '#'): skipped\n";
  EXPECT_EQ(line + line + line, out);
}

TEST_P(WmiRoleScan, HardwareProbesFindTheirRolesUntilTheBatteryFails) {
  wmi_.Instances("root\\cimv2", "SELECT * FROM Win32_Battery", 1);
  wmi_.Instances("root\\WMI", "SELECT * FROM MSAcpi_ThermalZoneTemperature", 2);
  wmi_.Instances("root\\LibreHardwareMonitor", "SELECT * FROM Sensor WHERE SensorType='Fan'", 0);
  const int64_t did = Windows("laptop");
  DeviceCapabilities caps;
  uint32_t count = 0;
  std::string diag;
  EXPECT_EQ(0, ScanWmiRolesAndHardware(&count, db(), did, &caps, true, &diag));
  EXPECT_EQ((std::set<std::string>{"hwbattery", "hwtemp"}), caps.detected);
  EXPECT_EQ(2u, count);
  EXPECT_EQ((std::vector<std::string>{"wmi_battery_pct||300|0", "wmi_temp_acpi||120|0"}), Sensors(did));
  // The LibreHardwareMonitor temperature probe was the first to fail; the service list failed too.
  EXPECT_EQ(0u, diag.find("root\\LibreHardwareMonitor Sensor: That WMI class does not exist"));
  EXPECT_EQ(5u, wmi_.Asked().size());
}

TEST_P(WmiRoleScan, TheScanSaysWhyItDidNotAsk) {
  const int64_t linuxHost = AddDevice("linuxHost", 0, "1.3.6.1.4.1.8072", "Linux 6.1", "10.1.1.2");
  const int64_t noAddress = AddDevice("nowhere", 0, "", "Windows 10", "");
  uint32_t count = 0;
  std::string diag;
  EXPECT_EQ(0, ScanWmiRolesAndHardware(&count, db(), linuxHost, nullptr, false, &diag));
  EXPECT_EQ("this device is not classified as Windows (os_name is empty or names another OS), so no WMI scan was "
            "attempted - set the OS on the device, or re-run discovery with a WMI credential, then try again",
            diag);
  EXPECT_TRUE(wmi_.Asked().empty());
  EXPECT_EQ(0, ScanWmiRolesAndHardware(&count, db(), linuxHost, nullptr, true, &diag));
  EXPECT_FALSE(wmi_.Asked().empty());
  EXPECT_EQ(0, ScanWmiRolesAndHardware(&count, db(), noAddress, nullptr, true, &diag));
  EXPECT_EQ("this device has no primary address, so nothing was scanned - set an address and try again", diag);
  EXPECT_EQ(-1, ScanWmiRolesAndHardware(&count, db(), 999999, nullptr, true, &diag));
  Exec("ALTER TABLE nrvn_s_credential RENAME TO nrvn_s_credential_away");
  const int rc = ScanWmiRolesAndHardware(&count, db(), linuxHost, nullptr, true, &diag);
  Exec("ALTER TABLE nrvn_s_credential_away RENAME TO nrvn_s_credential");
  EXPECT_EQ(0, rc);
  EXPECT_EQ("the device's WMI credential could not be read from the database, so nothing was scanned - try again",
            diag);
}

TEST_P(WmiRoleScan, OnThisPlatformWmiIsNotAvailable) {
  InstallWmiClient(nullptr);
  const int64_t did = Windows("far");
  uint32_t count = 0;
  std::string diag;
  EXPECT_EQ(0, ScanWmiRolesAndHardware(&count, db(), did, nullptr, false, &diag));
  EXPECT_EQ(0u, count);
  EXPECT_EQ("root\\cimv2 Win32_Battery: WMI is not available on this platform (asked for Win32_Battery in "
            "root\\cimv2)",
            diag);
}

NV_PROVISIONING_DIALECTS(WmiRoleScan);

}  // namespace
