// The run history's heartbeat and live state: each completed poll cycle
// extends or opens a row of nrvn_s_watch_span (judging, or running blind),
// and the console asks whether monitoring is observing right now. Not the
// readers of older spans and not the purge.
#pragma once

#include <cstdint>

#include "inventory/status/observe_state.h"

class CDBU;

struct WatchSpan {
  int64_t wsid = 0;
  int64_t started_at = 0;
  int64_t last_seen_at = 0;
  int32_t tick_s = 0;
  int32_t kind = 0;  // 0 judged, 1 blind, 2 reconstructed
};

// The cycle's open span; written only by WatchBeat.
struct WatchSpanState {
  int64_t wsid = 0;
  int32_t kind = 0;
  int64_t last_seen = 0;
  int32_t tick = 0;
};

// One beat at now (Unix s); blind > 0 when the cycle could not judge. 0 or -1.
int WatchBeat(CDBU* db, WatchSpanState* state, int64_t now, int32_t tickS, int32_t blind);
// Raises the latest completed cycle time.
void NoteCycleCompleted(int64_t cycleTime);
void GetObserveState(ObserveState* out, int64_t now);
// Where a span ends; the span still being beaten reaches up to now.
int64_t WatchSpanEnd(const WatchSpan& span, bool isCurrent, int64_t now);
// Forgets the live state (a new process run, for tests).
void ResetWatchLiveState();
