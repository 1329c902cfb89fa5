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
