// The top-level group each device sits under, for the lists of the device,
// sensor, dashboard and events pages. Built-in devices are left out.
#pragma once

#include <cstdint>
#include <map>
#include <string>

class CDBU;

// out (emptied first): every device that is not a group -> the display name
// of the top-level group at the root of its parents, empty when it has
// none. A chain of parents is followed at most 64 steps. 0; -1 without a
// database or out map, or when the devices could not be read (map empty).
int LoadDeviceGroupNames(CDBU* db, std::map<int64_t, std::string>* out);
