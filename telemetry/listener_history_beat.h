// The run-history beat of the receivers' bind history, called by the poll
// engine every cycle. Not the listener registry itself.
#pragma once

#include <cstdint>

class CDBU;

// Records the running listeners' states for this beat; the number of
// listeners written or confirmed, or -1.
int ListenerHistoryBeat(CDBU* db, int32_t tickS, int64_t now);
