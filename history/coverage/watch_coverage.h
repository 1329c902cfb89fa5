// WatchCoverage: a snapshot of the service's run history turned into the
// time it was observing (seeing) and the time it ran network-blind (blind),
// with each device's earliest data time; from it the measured seconds of a
// device in a window and the unobserved seconds of a window. Closed spans
// are kept as lists; the span still open is measured against now at each
// call. Not the cache of snapshots (watch_coverage_cache.h).
#pragma once

#include <cstdint>
#include <map>
#include <vector>

#include "history/coverage/time_interval.h"
#include "history/watch_beat.h"

class CDBU;

struct WatchCoverage {
  std::map<int64_t, int64_t> first_data;  // device id -> earliest data time
  int64_t built_at = 0;                   // the now it was built for, 0 when empty
  std::vector<WatchSpan> spans;           // as loaded: by started_at, then wsid
  int64_t watch_since = 0;                // start of the run history, 0 none
  TimeIntervalList seeing;                // closed spans, observing minus blind
  TimeIntervalList blind;                 // closed spans, network-blind
  int32_t current_span = -1;              // index in spans, -1 none

  // A copy of other, lists and map included.
  void Assign(const WatchCoverage& other);
  // Reads the run history (every span when from <= 0, else the spans ending
  // at or after from and the current one) and builds. 0; -1 when the history
  // could not be read (no spans, watch_since 0). Without a database: 0 and an
  // empty snapshot.
  int Load(CDBU* db, int64_t from);
  // Derives seeing, blind and current_span from spans.
  void Build();
  // The current span reaching up to its end at now (capped at now); false
  // when there is none or it is empty.
  bool CurrentSpan(int64_t now, int64_t* start, int64_t* end, int32_t* kind) const;
  // Appends the observing intervals of [from, to), sorted (a piece of the
  // open span may touch a closed one).
  void SeeingIntervals(int64_t now, int64_t from, int64_t to, TimeIntervalList* out) const;
  // Measured seconds of a device whose data begins at first, in [from, to)
  // up to now and not before floor (when positive); time before the run
  // history counts as measured. out (optional) receives the merged intervals.
  int64_t ObservedSeconds(int64_t first, int64_t from, int64_t to, int64_t now, int64_t floor,
                          TimeIntervalList* out = nullptr) const;
  // Seconds of [from, to) (from watch_since, up to now, not before floor) in
  // which the service was stopped, stalled or blind; blindSeconds (optional)
  // receives the network-blind part, never more than the result.
  int64_t UnobservedSeconds(int64_t from, int64_t to, int64_t now, int64_t floor,
                            int64_t* blindSeconds = nullptr) const;

 private:
  // The seconds SeeingIntervals would append, without building the list.
  int64_t SeeingSeconds(int64_t now, int64_t from, int64_t to) const;
  // The open span inside [from, to) and its kind (-1: none or empty there):
  // a run's piece less every closed span, or a blind run's whole piece.
  void OpenSpanPieces(int64_t now, int64_t from, int64_t to, TimeIntervalList* pieces, int32_t* kind) const;
};

// Every list and the map empty, every number 0, current_span -1.
void WatchCoverageInit(WatchCoverage* coverage);
// Frees the lists and the map; the snapshot is then as after Init.
void WatchCoverageDestroy(WatchCoverage* coverage);
// The device's earliest data time, 0 when it has none.
int64_t FirstDataTime(const WatchCoverage& coverage, int64_t did);

// The unobserved part of a window: the run-history start, the unobserved
// seconds and their network-blind part.
struct WatchGap {
  int64_t since = 0;
  int64_t gap_s = 0;
  int64_t blind_s = 0;
};

inline void WatchGapInit(WatchGap* gap) { *gap = WatchGap{}; }
