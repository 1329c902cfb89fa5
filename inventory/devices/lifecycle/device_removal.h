// Deleting a device from the inventory: the verdict that says whether
// anything of value would be lost (built-in, monitored, retired, or with
// collected history), and the removal of the row with everything that hangs
// on it in one transaction. Not retirement (device_retirement.h).
#pragma once

#include <cstdint>
#include <string>

class CDBU;
class CEventStore;
class CTsdbStoreSet;

struct DeviceDeleteVerdict {
  static constexpr int32_t kDeletable = 0;
  static constexpr int32_t kBuiltin = 1;
  static constexpr int32_t kMonitored = 2;
  static constexpr int32_t kHasIncidents = 3;
  static constexpr int32_t kRetiredOrMeasured = 4;
  static constexpr int32_t kHasPolledSensors = 5;
  static constexpr int32_t kHasAvailabilityEvents = 6;
  static constexpr int32_t kNoSuchDevice = 7;
  static constexpr int32_t kUnreadable = 8;

  int32_t code = 0;
  std::string message;  // for the operator; empty for code 0
  int64_t alerts = 0;
  int64_t availabilityEvents = 0;
  int32_t polledSensors = 0;
  int32_t sensors = 0;
  int64_t firstMeasurement = 0;  // Unix seconds, 0 none
};

// Fills the verdict; changes nothing. 0 when a verdict was reached (a refusal
// included); -1 for bad arguments (code 7) and unreadable records (code 8).
// The store set and the event store may be null.
int DeleteDevice(CDBU* db, CTsdbStoreSet* stores, CEventStore* events, int64_t did, DeviceDeleteVerdict* verdict);

// Removes the device row, its sensors with their thresholds, addresses,
// reach records, manual group pins, dependency, credentials, identifiers,
// interfaces, maintenance windows and map position, and hands its children
// and dependents to its parent, all in one transaction. Discovered-endpoint
// evidence stays. 0 when committed; -1 with the failure text otherwise.
// After the commit the removal listener is told the device's guid.
int RemoveDeviceRow(CDBU* db, std::string* failure, int64_t did);

// Told the guid of every device RemoveDeviceRow removed, after the commit, so
// that what caches the guid (the central's ingest of shipped items) forgets
// it. The start-up installs one; null removes it, and returns only once no
// call of the previous listener is running.
using DeviceRemovedFn = void (*)(void* user, const char* deviceGuid);
void SetDeviceRemovedListener(DeviceRemovedFn fn, void* user);
