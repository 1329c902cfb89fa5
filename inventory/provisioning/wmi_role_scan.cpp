// The hardware probes and the service listing of a WMI role scan.
#include "inventory/provisioning/wmi_role_scan.h"

#include <cstdio>

#include "inventory/credentials/user_credential.h"
#include "inventory/provisioning/device_capabilities.h"
#include "inventory/provisioning/role_sensors.h"
#include "inventory/provisioning/service_roles.h"
#include "protocols/wmi/wmi_capability_queries.h"
#include "protocols/wmi/wmi_thread_outcome.h"

namespace {

void Add(uint32_t* total, uint32_t n) { *total += n; }

}  // namespace

const std::vector<HardwareProbe>& HardwareProbeTable() {
  static const std::vector<HardwareProbe> table = {
      {"hwbattery", "root\\cimv2", "Win32_Battery", "", true},
      {"hwtemp", "root\\WMI", "MSAcpi_ThermalZoneTemperature", "", false},
      {"hwtemplhm", "root\\LibreHardwareMonitor", "Sensor", "SensorType='Temperature'", false},
      {"hwfanlhm", "root\\LibreHardwareMonitor", "Sensor", "SensorType='Fan'", false},
  };
  return table;
}

std::vector<std::string> UsableMssqlInstances(const std::vector<std::string>& instances, int64_t did) {
  std::vector<std::string> usable;
  for (const std::string& instance : instances) {
    if (IsMssqlInstanceName(instance)) {
      usable.push_back(instance);
      continue;
    }
    printf("[capability] device %lld reports a SQL Server instance whose name is not an instance name "
           "(1-16 letters, digits, '_', '$', '#'): skipped\n",
           static_cast<long long>(did));
    fflush(stdout);
  }
  return usable;
}

int ScanWmiRolesAndHardware(uint32_t* count, CDBU* db, int64_t did, DeviceCapabilities* caps, bool force,
                            std::string* diag) {
  if (count) *count = 0;
  if (diag) diag->clear();
  if (!db || did <= 0) return -1;
  DeviceProvisioningFacts facts;
  if (LoadDeviceProvisioningFacts(db, did, &facts) != 1) return -1;
  if (facts.primary_address.empty()) {
    if (diag) *diag = "this device has no primary address, so nothing was scanned - set an address and try again";
    return 0;
  }
  if (!force && !DetectableMethods(facts.sys_object_id, facts.os_name).count("wmi")) {
    if (diag)
      *diag = "this device is not classified as Windows (os_name is empty or names another OS), so no WMI scan was "
              "attempted - set the OS on the device, or re-run discovery with a WMI credential, then try again";
    return 0;
  }
  UserCredential cred;
  if (WmiCredentialLoadEffective(db, did, &cred) != 0) {
    if (diag)
      *diag = "the device's WMI credential could not be read from the database, so nothing was scanned - try again";
    return 0;
  }
  const std::string& host = facts.primary_address;
  uint32_t total = 0;
  std::set<std::string> found;  // hardware roles, in name order
  for (const HardwareProbe& probe : HardwareProbeTable()) {
    const int n = ReadWmiTemperatures(host, cred.user, cred.password, probe.wmiNamespace, probe.wmiClass,
                                      probe.filter, force, cred.tlsVerify);
    if (n < 0) {
      const std::string& error = ThreadWmiOutcome().text;
      if (diag && diag->empty() && !error.empty())
        *diag = std::string(probe.wmiNamespace) + " " + probe.wmiClass + ": " + error;
      if (probe.stopOnFailure) break;
      continue;
    }
    if (n > 0) found.insert(probe.role);
  }
  std::set<std::string> result;
  for (const std::string& role : found) {
    uint32_t n = 0;
    if (AttachRoleSensors(db, role, did, &n) == 0) Add(&total, n);
    result.insert(role);
  }
  std::vector<std::string> services;
  const int listed = ListWindowsServices(host, cred.user, cred.password, &services, cred.tlsVerify);
  if (listed < 0 && diag && diag->empty() && !ThreadWmiOutcome().text.empty())
    *diag = "root\\cimv2 Win32_Service: " + ThreadWmiOutcome().text;
  if (listed > 0) {
    const std::set<std::string> roles = ServiceRolesFromNames(services);
    const bool defaultInstance = RunsDefaultSqlInstance(services);
    const std::vector<std::string> instances = UsableMssqlInstances(MssqlInstancesFromServiceNames(services), did);
    for (const std::string& role : roles) {
      if (role == "mssql") continue;
      uint32_t n = 0;
      if (AttachRoleSensors(db, role, did, &n) == 0) Add(&total, n);
      result.insert(role);
    }
    if (defaultInstance) {
      uint32_t n = 0;
      if (AttachRoleSensors(db, "mssql", did, &n) == 0) Add(&total, n);
      result.insert("mssql");
    }
    for (const std::string& instance : instances) {
      uint32_t n = 0;
      if (AttachMssqlInstanceSensors(db, instance, did, &n) == 0) Add(&total, n);
      result.insert("mssql:" + instance);
    }
  }
  if (caps) caps->detected = result;
  if (count) *count = total;
  return 0;
}
