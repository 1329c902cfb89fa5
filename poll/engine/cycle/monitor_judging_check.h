// The watch on the poll engine's own judging: after three cycles in a row
// that could not judge (the due sensors or an input that judges them could
// not be read), a standing alert on the server's own device; a clearing
// event once judging works again. Not the pass that fills the summary.
#pragma once

#include <cstdint>

class CDBU;
class ITelemetrySink;
struct PollCycleSummary;

// Kept by the local probe across cycles.
struct MonitorJudgingState {
  int32_t failing = 0;   // consecutive cycles that could not judge (at most 1000000)
  int32_t reported = -1;  // -1 unknown, 1 not judging, 0 judging
  int32_t owed = 0;       // an event could not be delivered; its line was written
};

// 1 when an event was handed to the sink (delivered or not), else 0.
int MonitorJudgingCheck(CDBU* db, ITelemetrySink* sink, const PollCycleSummary& summary,
                        MonitorJudgingState* state, int64_t now);
