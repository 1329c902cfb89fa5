// The coverage snapshot every availability and coverage figure is computed
// through: built from the run history, the time-series store and the event
// store, and served from one process-wide slot for 30 seconds to callers
// that pass the same three objects. One snapshot is built at a time: callers
// that come meanwhile wait for it instead of walking the store folder too.
#pragma once

#include <cstdint>

#include "history/coverage/watch_coverage.h"

class CDBU;
class CTsdbStoreSet;
class CEventStore;

// Fills out with a snapshot for now. The store set and the event store may
// be null; first-data times are the earlier of a device's first sample and
// its first availability event. A snapshot whose run history could not be
// read is handed out (everything measured, nothing unobserved) but not kept,
// and the result is -1 then (a caller that shows figures says they are not
// known); else 0.
int GetWatchCoverage(CDBU* db, CTsdbStoreSet* stores, CEventStore* events, int64_t now, WatchCoverage* out);
// The unobserved seconds of [from, to) with their blind part, from the
// snapshot for now. 0, or -1 when the run history could not be read (out
// then holds no unobserved time, which is not known).
int WatchGapSummary(CDBU* db, CTsdbStoreSet* stores, CEventStore* events, int64_t from, int64_t to, int64_t now,
                    int64_t floor, WatchGap* out);
// Snapshots built since the process started, and callers waiting now for
// the one being built.
uint64_t WatchCoverageBuilds();
int WatchCoverageWaiters();
// Runs hook (none: null) at the start of each build, outside the slot's lock.
void SetWatchCoverageBuildHookForTest(void (*hook)());
// Empties the slot (a test begins with a cold cache).
void ForgetCachedWatchCoverage();
