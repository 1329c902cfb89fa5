// Which collection methods discovery detected on a device (only SNMP and
// WMI, from what it stored on the device row), the four device facts the
// provisioning reads once per call, and the operator sentence that explains
// why a method was not detected. Not the attaching of sensors.
#pragma once

#include <cstdint>
#include <set>
#include <string>

class CDBU;

// What discovery knew about a device. The WMI role scan hands role names back
// in detected.
struct DeviceCapabilities {
  std::set<std::string> detected;
  std::string os_name;
  int32_t has_sys_object_id = 0;
  std::string seen_by;   // discovery methods of its endpoints
  int64_t seen_at = 0;   // discovered_at of its newest endpoint
};

// The device row's facts that decide what provisioning attaches.
struct DeviceProvisioningFacts {
  int64_t device_type_id = 0;
  std::string sys_object_id;
  std::string os_name;
  std::string primary_address;
};

// "snmp" when either text is set; "wmi" when os_name names Windows.
std::set<std::string> DetectableMethods(const std::string& sysObjectId, const std::string& osName);
// 1 read, 0 no such device, -1 bad arguments or a failed read.
int LoadDeviceProvisioningFacts(CDBU* db, int64_t did, DeviceProvisioningFacts* out);
// 0, or -1 with *out left fresh (bad arguments, failed read, no row).
int LoadDeviceCapabilities(CDBU* db, DeviceCapabilities* out, int64_t did);
// Why the method was not detected; empty when it was.
std::string ExplainNotDetected(const std::string& method, const std::string& label, const DeviceCapabilities& caps);
// A method code that may be written into a statement: 1 to 32 of a-z, 0-9, "_".
bool IsMethodCode(const std::string& code);
// "SNMP", "WMI", the method's stored name, or the code itself.
std::string MethodLabel(CDBU* db, const std::string& code);
