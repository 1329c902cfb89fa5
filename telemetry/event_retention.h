// The hourly retention of the local stores: metric segments past their
// days, events past theirs (then events.db compacted when a quarter or more
// of it is free) and cleared alerts archived. Runs on the purge loop's
// thread; a stop request ends it at the next step. Not the flow retention.
#pragma once

#include <atomic>
#include <cstdint>

class CDBU;
class CEventStore;
class CTsdbStoreSet;

// The segments, event rows and alerts removed or archived (a failed step
// counts 0). Days below 1 skip their step; null stores skip theirs.
int PruneEvents(CTsdbStoreSet* stores, CEventStore* events, int32_t metricDays, int32_t eventDays, int64_t now,
                CDBU* db, int32_t alertArchiveDays, const std::atomic<bool>* stop);
