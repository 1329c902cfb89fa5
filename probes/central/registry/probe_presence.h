// The presence sweep of remote probes: a probe silent for longer than the
// offline limit goes "offline", one heard from again goes back to
// "enrolled", each change handed to the event sink as an availability event
// on the probe's health device. Not the watch thread that runs it.
#pragma once

#include <cstdint>

class CDBU;
class ITelemetrySink;

// 0, or 1 when db is missing, now is not positive or offlineAfterS is below
// 1. Nothing changes while the host's own network is down, and no probe goes
// offline within offlineAfterS of the network's return (restoredAt).
int ProbeOfflineSweep(CDBU* db, int64_t offlineAfterS, int64_t now, ITelemetrySink* sink, bool hostNetworkDown,
                      int64_t restoredAt);
