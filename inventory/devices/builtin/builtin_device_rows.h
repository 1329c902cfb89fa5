// Creating the inventory rows the service owns (on first use) and equipping
// them with the catalog's sensors of one collection method ("self",
// "probehealth"), and taking that method's sensors off devices where they do
// not belong. Not the guids and lookups (builtin_devices.h) nor the Retired
// group (device_retirement.h).
#pragma once

#include <cstdint>
#include <set>
#include <string>
#include <vector>

class CDBU;

// One built-in row as it is created. Its guid and the method codes and
// conditions below are fixed texts of the program (or hex digests), never
// outside text: they are written into the SQL.
struct nv_builtin_row_t {
  std::string guid;
  std::string displayName;
  std::string primaryAddress;
  std::string nodeKind;  // "device" or "group"
  int64_t parent = 0;
  bool monitored = false;
  int64_t deviceTypeId = 0;
};

// The pids of the method's sensor types, ascending; nothing without a
// database or a list.
void ListMethodSensorTypes(CDBU* db, const std::string& method, std::vector<int64_t>* pids);
// The new did, or 0 (logged) when the insert fails.
int64_t CreateBuiltinDeviceRow(CDBU* db, const nv_builtin_row_t& row, int64_t now);
// The did of the row with the guid, created when missing (*created set
// then); 0 on failure.
int64_t FindOrCreateBuiltinDevice(CDBU* db, const nv_builtin_row_t& row, int64_t now, bool* created);
// Attaches every sensor type of the method the device lacks, except those
// whose codes are in skip (may be null), each new one with its built-in
// default thresholds; *added (may be null) counts them. Sensors present are
// left as they are. 0; -1 without a database or for a did of 0 or less.
int AttachMethodSensors(CDBU* db, const std::string& method, int64_t did, int* added,
                        const std::set<std::string>* skip);
// Removes the method's sensors on devices that do not satisfy the condition
// (a fixed SQL text over the aliases d and dp); the number found, -1 without
// a database.
int DetachMethodSensorsExcept(CDBU* db, const std::string& method, const std::string& condition);
