// The small rules of a poll cycle kept apart so they can be tested alone:
// the disk guard's states, the 600-s limit of the cycle's repeating lines,
// the late-row threshold, and the suffix of the "[probe] poll:" summary.
// Pure functions; not the cycle that applies them.
#pragma once

#include <cstdint>
#include <string>

struct PollCycleStats;

// One step of the disk guard (0 clear, 1 warning, 2 history writes paused)
// on a volume figure: the new state, the alert kind for DiskAlert (0 none,
// 1 warning, 2 paused, 3 resumed, 4 clear), the pause switch (1 set, 0
// cleared, -1 unchanged) and the line to log (empty: none). A figure below
// 0 changes nothing.
struct DiskGuardStep {
  int32_t state = 0;
  int32_t kind = 0;
  int32_t paused = -1;
  std::string line;
};
DiskGuardStep NextDiskGuardState(int32_t state, int32_t percent);

// A repeating line is skipped while its last time is set, the slot is not
// before it and less than 600 s after it.
bool CycleLineHeldBack(int64_t lastLog, int64_t slot);

// The overrun state of the cycle: a cycle that ran a whole tick or longer
// sets it (its line limited to one per 600 s); three cycles in a row within
// the tick clear it with the back-within line.
struct OverrunWatch {
  static constexpr int kNone = 0;
  static constexpr int kOverrunLine = 1;
  static constexpr int kBackWithinLine = 2;
  bool overrun = false;
  int32_t inTick = 0;
  int64_t lastLog = 0;
  // The line to write for a cycle of durationMs on slot.
  int Step(uint32_t durationMs, int32_t tickS, int64_t slot);
};

// How much of a late start nothing explains: lateness less the part of the
// previous cycle that ran past this slot (*past) and the clock step; 0 when
// negative.
int64_t UnaccountedLateSeconds(int64_t lateness, int64_t previousCycleEnd, int64_t previousSlot, int64_t clockStep,
                               int64_t* past);

// The late rows a cycle tolerates: the larger of 3 and due / 10.
int32_t LateRowThreshold(int32_t due);

// What follows the counts of the summary line. lateOk and lateErr are the
// ok and err counts of the results written back since the last cycle;
// threads the pool's live worker threads.
std::string PollSummarySuffix(const PollCycleStats& stats, int32_t lateOk, int32_t lateErr, int32_t lateRows,
                              int32_t threshold, int32_t pollworkers, int32_t threads);
