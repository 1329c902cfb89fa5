// The role points table: verdicts and confidences for typical fact sets.
#include <gtest/gtest.h>

#include "discovery/classify/device_role.h"

namespace {

struct role_case_t {
  const char* name;
  disc_role_facts_t facts;
  const char* role;
  int confidence;
};

disc_role_facts_t Facts(int services, int caps, std::vector<std::string> methods, const char* description = "",
                        const char* vendor = "", const char* name = "") {
  disc_role_facts_t f;
  f.services = services;
  f.capabilities = caps;
  f.methods = std::move(methods);
  f.description = description;
  f.vendor = vendor;
  f.sys_name = name;
  return f;
}

TEST(DeviceRole, VerdictsOfTypicalHosts) {
  const role_case_t cases[] = {
      {"lldp bridge and router", Facts(0, 4 | 16, {}), "l3_switch", 71},
      {"snmp and lldp only", Facts(0, 0, {"snmp", "lldp"}), "network_device", 49},
      {"snmp layers 4 and 7: tie goes to text order", Facts(72, 0, {"snmp"}), "server", 53},
      {"wmi with Windows Server", Facts(0, 0, {"wmi"}, "Hardware: x64 - Windows Server 2019"), "server", 64},
      {"wmi with snmp and lldp: no snmp evidence", Facts(0, 0, {"wmi", "snmp", "lldp"}), "", 0},
      {"snmp and lldp without wmi", Facts(0, 0, {"snmp", "lldp"}, "", "", ""), "network_device", 49},
      {"best 24, evidence 19: nothing", Facts(0, 2, {}, "", "", "x-sw"), "", 0},
      {"printer by words", Facts(0, 0, {"snmp"}, "HP LaserJet 400", "Hewlett-Packard", "print-01"), "printer", 67},
      {"repeater bit sets evidence 18 only", Facts(0, 2, {}), "", 0},
      {"nothing at all", Facts(0, 0, {}), "", 0},
  };
  for (const role_case_t& c : cases) {
    SCOPED_TRACE(c.name);
    disc_role_verdict_t v;
    v.role = "stale";
    ClassifyDeviceRole(c.facts, &v);
    EXPECT_EQ(c.role, v.role);
    EXPECT_EQ(c.confidence, v.confidence);
  }
}

TEST(DeviceRole, RadiosInADescriptionCountsAsIosEvidence) {
  // 12 from "ios" plus 14 from snmp passes the 20 of the fallback.
  disc_role_verdict_t v;
  ClassifyDeviceRole(Facts(0, 0, {"snmp"}, "two radios"), &v);
  EXPECT_EQ("network_device", v.role);
  EXPECT_EQ(40 + 7, v.confidence);
}

TEST(DeviceRole, ConfidenceCapAndEvidenceFallback) {
  disc_role_verdict_t v;
  // switch: 50 (bridge) + 40 (layer 2) + 30 (words) + 8 (name) = 128 alone.
  ClassifyDeviceRole(Facts(2, 4, {}, "catalyst switch", "", "core-sw"), &v);
  EXPECT_EQ("switch", v.role);
  EXPECT_EQ(85, v.confidence);
  // evidence 18 (repeater) + 18 (lldp) + 12 (junos) + 6 (mikrotik) = 54; router 12 stays under 25.
  ClassifyDeviceRole(Facts(0, 2, {"lldp"}, "junos", "mikrotik", ""), &v);
  EXPECT_EQ("network_device", v.role);
  EXPECT_EQ(40 + 16, v.confidence);
}

TEST(DeviceRole, MethodNamesMatchExactly) {
  EXPECT_TRUE(MethodsContain({"snmp", "wmi"}, "wmi"));
  EXPECT_FALSE(MethodsContain({"SNMP"}, "snmp"));
  EXPECT_FALSE(MethodsContain({}, "snmp"));
}

}  // namespace
