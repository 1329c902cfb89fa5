// Detected methods, the capability record of a device with its endpoints,
// the not-detected sentences and method labels.
#include <gtest/gtest.h>

#include <ctime>

#include "inventory/provisioning/device_capabilities.h"
#include "tests/inventory/provisioning/provisioning_test_db.h"

namespace {

TEST(DeviceCapabilities, OnlySnmpAndWmiAreDetected) {
  struct Case {
    const char* sysObjectId;
    const char* os;
    std::set<std::string> methods;
  } cases[] = {
      {"", "Microsoft Windows Server 2019", {"snmp", "wmi"}},
      {"", "WINDOWS 10", {"snmp", "wmi"}},
      {"", "Linux", {"snmp"}},
      {"1.3.6.1.4.1.9.1.1", "", {"snmp"}},
      {"", "", {}},
  };
  for (const Case& c : cases) EXPECT_EQ(c.methods, DetectableMethods(c.sysObjectId, c.os)) << c.os;
}

TEST(DeviceCapabilities, ExplainNotDetectedSaysWhyAndWhenDiscoverySawIt) {
  DeviceCapabilities caps;
  caps.detected = {"snmp"};
  caps.os_name = "Linux 5.10";
  EXPECT_EQ("", ExplainNotDetected("snmp", "SNMP", caps));
  EXPECT_EQ("Ping is not something discovery detects (it detects SNMP and WMI only)",
            ExplainNotDetected("icmp", "Ping", caps));
  EXPECT_EQ("WMI was not detected on this device when it was discovered (its recorded operating system is Linux 5.10, "
            "not Windows)",
            ExplainNotDetected("wmi", "WMI", caps));
  caps = DeviceCapabilities();
  struct tm when = {};
  when.tm_year = 125;
  when.tm_mon = 2;
  when.tm_mday = 3;
  when.tm_hour = 14;
  when.tm_min = 2;
  when.tm_isdst = -1;
  caps.seen_at = mktime(&when);
  caps.seen_by = "icmp, arp";
  EXPECT_EQ("SNMP was not detected on this device when it was discovered (no SNMP system object ID or operating "
            "system name was recorded for it; the discovery sweeps up to 03 Mar 2025 14:02 saw it by icmp, arp)",
            ExplainNotDetected("snmp", "SNMP", caps));
  caps.seen_by.clear();
  EXPECT_NE(std::string::npos, ExplainNotDetected("wmi", "WMI", caps)
                                   .find("(no operating system name was recorded for it; the discovery sweeps up to "
                                         "03 Mar 2025 14:02 recorded no protocol for it)"));
}

class DeviceCapabilitiesDb : public provtest::ProvisioningDb {};

TEST_P(DeviceCapabilitiesDb, LoadsTheRecordAndMethodLabels) {
  const int64_t did = AddDevice("host", 0, "1.3.6.1.4.1.311.1", "Windows 10");
  DeviceCapabilities caps;
  ASSERT_EQ(0, LoadDeviceCapabilities(db(), &caps, did));
  EXPECT_EQ((std::set<std::string>{"snmp", "wmi"}), caps.detected);
  EXPECT_EQ(1, caps.has_sys_object_id);
  EXPECT_EQ(0, caps.seen_at);
  EXPECT_EQ("", caps.seen_by);
  Exec("INSERT INTO nrvn_s_discovered_endpoint (pbid, ip_address, raw_identifiers, resolved_device_id, "
       "discovered_at) VALUES (1, '10.0.0.1', '{\"methods\":[\"icmp\",\"snmp\"]}', " +
       std::to_string(did) + ", 1700000000)");
  ASSERT_EQ(0, LoadDeviceCapabilities(db(), &caps, did));
  EXPECT_EQ(1700000000, caps.seen_at);
  EXPECT_EQ("icmp, snmp", caps.seen_by);
  EXPECT_EQ(-1, LoadDeviceCapabilities(db(), &caps, 999999));
  EXPECT_TRUE(caps.detected.empty());

  EXPECT_EQ("SNMP", MethodLabel(db(), "snmp"));
  EXPECT_EQ("Ping (ICMP)", MethodLabel(db(), "icmp"));
  EXPECT_EQ("no-such", MethodLabel(db(), "no-such"));
  EXPECT_EQ("x' OR '1'='1", MethodLabel(db(), "x' OR '1'='1"));
  EXPECT_EQ("unknown_code", MethodLabel(db(), "unknown_code"));
  EXPECT_EQ("icmp", MethodLabel(nullptr, "icmp"));

  DeviceProvisioningFacts facts;
  EXPECT_EQ(1, LoadDeviceProvisioningFacts(db(), did, &facts));
  EXPECT_EQ("10.0.0.1", facts.primary_address);
  EXPECT_EQ(0, LoadDeviceProvisioningFacts(db(), 999999, &facts));
}

NV_PROVISIONING_DIALECTS(DeviceCapabilitiesDb);

}  // namespace
