// The disk guard's transitions, the repeating lines' limit, the late-row
// threshold and the summary suffix.
#include "poll/engine/cycle/cycle_rules.h"

#include <cstdio>

#include "poll/engine/poll_cycle_records.h"

namespace {

std::string Line(const char* format, int32_t percent) {
  char text[128];
  snprintf(text, sizeof text, format, percent);
  return text;
}

DiskGuardStep Paused(int32_t percent) {
  return {2, 2, 1, Line("[disk] %d%% full: history writes PAUSED (polling/alerting continue)\n", percent)};
}

DiskGuardStep Clear(int32_t percent) { return {0, 4, 0, Line("[disk] %d%% full: all clear\n", percent)}; }

}  // namespace

DiskGuardStep NextDiskGuardState(int32_t state, int32_t percent) {
  DiskGuardStep same{state, 0, -1, ""};
  if (percent < 0) return same;
  switch (state) {
    case 0:
      if (percent >= 95) return Paused(percent);
      if (percent >= 85) return {1, 1, -1, Line("[disk] %d%% full: warning raised\n", percent)};
      return same;
    case 1:
      if (percent >= 95) return Paused(percent);
      if (percent < 80) return Clear(percent);
      return same;
    case 2:
      if (percent < 80) return Clear(percent);
      if (percent < 90) return {1, 3, 0, Line("[disk] %d%% full: history writes resumed\n", percent)};
      return same;
    default:
      return same;
  }
}

bool CycleLineHeldBack(int64_t lastLog, int64_t slot) { return lastLog > 0 && slot >= lastLog && slot - lastLog < 600; }

int OverrunWatch::Step(uint32_t durationMs, int32_t tickS, int64_t slot) {
  const int32_t tick = tickS > 0 ? tickS : 30;
  if (durationMs >= static_cast<uint32_t>(tick) * 1000u) {
    const bool held = CycleLineHeldBack(lastLog, slot);
    if (!held) lastLog = slot;
    overrun = true;
    inTick = 0;
    return held ? kNone : kOverrunLine;
  }
  if (!overrun || ++inTick < 3) return kNone;
  overrun = false;
  inTick = 0;
  return kBackWithinLine;
}

int64_t UnaccountedLateSeconds(int64_t lateness, int64_t previousCycleEnd, int64_t previousSlot, int64_t clockStep,
                               int64_t* past) {
  const int64_t ran = previousCycleEnd > previousSlot ? previousCycleEnd - previousSlot : 0;
  if (past) *past = ran;
  const int64_t left = lateness - ran - clockStep;
  return left > 0 ? left : 0;
}

int32_t LateRowThreshold(int32_t due) { return due / 10 > 3 ? due / 10 : 3; }

std::string PollSummarySuffix(const PollCycleStats& s, int32_t lateOk, int32_t lateErr, int32_t lateRows,
                              int32_t threshold, int32_t pollworkers, int32_t threads) {
  std::string t;
  if (s.pending > 0) t += ", " + std::to_string(s.pending) + " pending (still collecting)";
  if (s.waiting > 0) t += ", " + std::to_string(s.waiting) + " waiting on an earlier collection";
  if (s.behind_slower > 0) t += " (" + std::to_string(s.behind_slower) + " behind a slower sensor of the same method)";
  if (s.late_results > 0)
    t += ", " + std::to_string(s.late_results) + " late result(s) recorded (" + std::to_string(lateOk) + " ok, " +
         std::to_string(lateErr) + " err)";
  if (s.took_longer > 0) t += ", " + std::to_string(s.took_longer) + " took longer than their interval";
  if (s.remote > 0) t += " (" + std::to_string(s.remote) + " on remote probes)";
  if (lateRows > threshold) {
    t += ": the fleet needs more pollworkers (now " + std::to_string(pollworkers);
    if (threads > pollworkers) t += ", " + std::to_string(threads) + " threads running";
    t += ") or longer intervals";
  }
  return t;
}
