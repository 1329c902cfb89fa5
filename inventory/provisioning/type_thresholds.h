// The device type's thresholds copied onto a device's sensors that have none
// of their own yet, when the type's default sensors are attached. Not the
// threshold editor's store.
#pragma once

#include <cstdint>

class CDBU;

// Rows inserted (0 for unusable ids), or -1 at the first failed insert (rows
// inserted before it stay). Runs under the database's sequence lock.
int ApplyTypeThresholdsToSensors(CDBU* db, int64_t did, int64_t dtid);
