// Roles a Windows host turns out to carry (a server product among its
// services, a hardware class that answers over WMI) mapped to the built-in
// sensor types each stands for, and the attaching of those sensors with
// their built-in interval and default thresholds; a named SQL Server instance
// gets its own copies pointed at the instance's WMI classes. Not the scan that
// finds the roles (wmi_role_scan.h).
#pragma once

#include <cstdint>
#include <set>
#include <string>
#include <vector>

class CDBU;

// The role's sensor codes in their order; empty for any other role.
const std::vector<std::string>& RoleSensorCodes(const std::string& role);
// The built-in interval of the code when positive, else 60.
int32_t RoleSensorInterval(const std::string& code);

// Attaches the role's sensors the device lacks (without override); *count
// (set to 0 first) receives how many, written only on success. 0 or -1.
int AttachRoleSensors(CDBU* db, const std::string& role, int64_t did, uint32_t* count);
// The override of code's sensor for the named instance: its WQL over the
// instance's class and its label. False when the code has no SQL Server
// class, the catalog lacks it or the name is not an instance name.
bool BuildMssqlInstanceOverride(CDBU* db, const std::string& instance, const std::string& code, int64_t* pid,
                                std::string* override);
// The device has a primary sensor of pid with exactly this override; a
// failed read counts as present.
bool SensorWithOverrideExists(CDBU* db, const std::string& override, int64_t did, int64_t pid);
// Attaches the instance's copies of the MS SQL sensors the device lacks.
int AttachMssqlInstanceSensors(CDBU* db, const std::string& instance, int64_t did, uint32_t* count);
// The pids of the instance's copies the device lacks. 0 or -1.
int MissingMssqlInstanceSensors(CDBU* db, const std::string& instance, int64_t did, std::set<int64_t>* pids);
