// Renaming a device from the device page: the checks every operator-typed
// name passes, and the one rename call that decides, writes, audits and
// answers the page's JSON.
// Not here: HTTP status codes and request parsing (the device controller).
#pragma once

#include <cstdint>
#include <string>

class CDBU;

// 0 valid (*trimmed gets the name without outer blanks and tabs), -1 refused
// (*message says why). Either output may be null.
int ValidateDeviceName(const std::string& name, std::string* trimmed, std::string* message);
std::string DeviceNameTooLongText();
// The answer object of one rename; the caller holds the database's sequence
// lock. With adoptDiscovered false, name already passed ValidateDeviceName.
std::string RenameDeviceJson(CDBU* db, int64_t uid, int64_t did, const std::string& name, bool adoptDiscovered);
