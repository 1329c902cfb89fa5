// The device type's thresholds copied onto a device's sensors that have none
// of their own yet, when the type's default sensors are attached. Not the
// threshold editor's store.
#pragma once

#include <cstdint>
#include <string>

class CDBU;

// Rows inserted (0 for unusable ids), or -1 at the first failed insert (rows
// inserted before it stay). Runs under the database's sequence lock.
int ApplyTypeThresholdsToSensors(CDBU* db, int64_t did, int64_t dtid);

// Replaces a device-type parameter's thresholds: every row of dtpid goes, then
// a "warning" and/or a "critical" row with the operator ("<" when op is
// exactly "<", else ">"), the value and the sustain seconds (negative: 0), in
// one transaction under the sequence lock. Sensors already carrying
// thresholds are not touched. 0, or -1 (no database, dtpid not above 0, or a
// failed step: nothing stays).
int SaveDeviceTypeThresholds(CDBU* db, const std::string& op, int64_t dtpid, bool warnSet, double warn, bool critSet,
                             double crit, int64_t sustainS);
