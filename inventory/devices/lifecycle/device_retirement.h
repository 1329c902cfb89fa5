// Retiring a device that leaves the fleet while its history stays: it stops
// being monitored, its live incidents close without notifications, it moves
// into the built-in "Retired" group, and its children and dependents go to
// its former parent. Un-retiring puts it back at the top level, discovered
// and unmonitored. Not deletion (device_removal.h).
#pragma once

#include <cstdint>
#include <string>

class CDBU;
class CDBUTransaction;

// The did of the Retired group, created (after every other top-level row)
// when missing; 0 with the failure recorded in the transaction.
int64_t EnsureRetiredGroup(CDBUTransaction* tx, int64_t now);
// Clears the live incidents of the device and of its sensors, without
// clearing notifications; 0, or -1 with the failure recorded.
int ClearDeviceLiveAlerts(CDBUTransaction* tx, int64_t did, int64_t now);

// 0 when the device was retired. -1 otherwise, with the failure text; an
// empty text means there was nothing to do (a built-in row, a group, no such
// device).
int RetireDevice(CDBU* db, std::string* failure, int64_t did, int64_t now);
// 0 when a retired device was put back. -1 otherwise; an empty text means
// the device is not retired.
int UnretireDevice(CDBU* db, std::string* failure, int64_t did);
