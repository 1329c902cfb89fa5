// The server's disk alert: raised, renewed or cleared as the disk guard
// moves between normal, warning and paused. Not the guard's own rule nor
// the measurement of the disk.
#pragma once

#include <cstdint>

class CDBU;

// kind 1 warning, 2 history writes paused, 3 resumed into warning, 4 all
// clear; 0 and anything else does nothing. 0 / -1.
int DiskAlert(CDBU* db, int kind, int percent, int64_t now);
