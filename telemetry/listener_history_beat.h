// The listeners' bind history: rows of nrvn_s_listener_span, one per period
// in which a listener stayed in one state, written from the listener
// registry by the run-history beat of every poll cycle, read back with their
// computed ends and purged with the run history. Not the registry itself.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

class CDBU;

struct ListenerHistoryRow {
  int64_t lsid = 0;
  std::string lname;
  int64_t started_at = 0;
  int64_t end = 0;
  int32_t state = 0;
  std::string detail;
};

// The stored span as the end rule reads it.
struct ListenerSpanRow {
  int64_t last_seen_at = 0;
  int32_t tick_s = 0;
};

// Records the registry's listeners for this beat (tick <= 0 is 30 s): each
// open row extended, or closed and a new one opened on a change of state or
// after missed beats. The number of listeners written or confirmed, or -1.
int ListenerHistoryBeat(CDBU* db, int32_t tickS, int64_t now);
// The rows overlapping [from, to] (lname filter null or empty: all), ends
// computed at now and never past it, by start then name. The count, or -1.
int LoadListenerSpans(CDBU* db, const char* lnameFilter, int64_t from, int64_t to, int64_t now,
                      std::vector<ListenerHistoryRow>* out);
// Deletes the rows that ended before cutoff: the database's count, -1 on an
// error, 0 for no database or a cutoff <= 0.
int PurgeListenerSpans(CDBU* db, int64_t cutoff);
// The end of a span: last_seen_at + tick_s, or now while the listener's
// latest row is still being beaten (or the service is alive inside a long
// poll cycle since its last beat).
int64_t ListenerSpanEnd(const ListenerSpanRow& row, bool latest, int64_t now);
// The poll engine's report that a running cycle has reached this time.
void ListenerNoteCycleProgress(int64_t cycleTime);
// Forgets the open rows and beat times (for tests of a fresh process).
void ResetListenerHistoryState();
