// Entry points of the pass into subsystems this program does not contain yet:
// the device reach rows of discovery. Each says so once and answers as if
// nothing applied.
#pragma once

#include <cstdint>
#include <string>

class CDBU;

// Upserts the device's reach row for the polling place; 1 written, 0 skipped,
// -1 refused or failed. flags bit 0 forces the write past the throttle.
int RecordDeviceReach(CDBU* db, bool reached, int64_t did, int64_t pbid, int64_t at, const std::string& how,
                      const std::string& detail, int32_t flags);
