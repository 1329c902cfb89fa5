// The start-up repair of stored poll intervals that break the 30-second
// step rule: sensor-type defaults, device-type sensor defaults and device
// sensors. NormalizePollIntervalsOnce is declared with the other start-up
// steps in inventory/inventory_start.h. The rule itself lives in
// collect/settings/poll_interval.h.
#pragma once

#include <cstdint>
#include <string>

class CDBU;

// One pass: selects the offending rows and rewrites each with its effective
// interval. Failures add to *errors; the first rewrite fills *example. The
// number of rows rewritten.
int NormalizeIntervalPass(CDBU* db, const char* select, const char* update, bool useFallback, const char* label,
                          std::string* example, int* errors);
