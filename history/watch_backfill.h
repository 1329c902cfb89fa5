// The one-time reconstruction of the run spans that lie before the run
// history began, from the sample times of the service's own built-in
// device. Not the per-cycle beat.
#pragma once

#include <cstdint>

class CDBU;
class CTsdbStoreSet;

// Number of spans recorded (0 when nothing was done or it ran before);
// -1 without a database. now <= 0 takes the system clock.
int WatchBackfill(CTsdbStoreSet* stores, CDBU* db, int64_t now);
