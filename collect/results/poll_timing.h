// Poll timing rules: the collection time-out of an interval, the phase
// alignment of poll times on the tick, and when a collection counts as an
// overrun. Pure functions.
#pragma once

#include <cstdint>

// The interval less 2 s, between 1 and 3600 s, in ms; <= 0 counts as 60 s.
int64_t CollectTimeoutMs(int64_t intervalS);
// Whether an overrun recorded under explicitS (the interval stored with the
// mark, 0 unknown) still applies to a sensor polled every intervalS: always
// for intervalS <= 0; with explicitS > 0 when it equals intervalS; else when
// collectS reached the collection time-out of intervalS.
bool TimeoutFollowsInterval(int64_t collectS, int64_t explicitS, int64_t intervalS);
int64_t PhaseAlignedPollTime(int32_t tickS, int32_t intervalS, int64_t time, int64_t phase);
int32_t OverrunSeconds(int32_t intervalS, bool stoppedAtLimit, int64_t ms);
