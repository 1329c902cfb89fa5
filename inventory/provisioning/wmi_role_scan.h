// The WMI look at a Windows host: which hardware classes answer and which
// server products run among its services, turned into role names whose
// sensors are then attached, and the hardware probes shared with the
// enable preview. Not the role table (role_sensors.h) nor the service-name
// rules (service_roles.h).
#pragma once

#include <cstdint>
#include <set>
#include <string>
#include <vector>

class CDBU;
struct DeviceCapabilities;

// One hardware probe: a WMI class whose instances mean the role.
struct HardwareProbe {
  const char* role;
  const char* wmiNamespace;
  const char* wmiClass;
  const char* filter;
  bool stopOnFailure;
};

// The hardware probes in the order they are asked.
const std::vector<HardwareProbe>& HardwareProbeTable();
// The instances whose names may be built into a query; each other one is
// skipped with one "[capability]" line.
std::vector<std::string> UsableMssqlInstances(const std::vector<std::string>& instances, int64_t did);

// Scans the device over WMI and attaches the sensors of the roles found;
// *count (set to 0 first) receives how many. With caps, its detected set is
// replaced by the role names ("mssql:<instance>" for a named instance). With
// diag (emptied first), why nothing or not everything could be scanned.
// -1 only for bad arguments or a missing device row.
int ScanWmiRolesAndHardware(uint32_t* count, CDBU* db, int64_t did, DeviceCapabilities* caps, bool force,
                            std::string* diag);
