// One result of the pass after collection: its marks (error, overrun), the
// cycle's diagnostics lists, availability and reach evidence, the judging of
// its readings, and its verdict through instance memory, maintenance,
// upstream suppression and the debounce into incidents and notifications;
// ends with the sensor's write-back record. Not the collection itself.
#pragma once

#include "collect/collect_job.h"
#include "collect/results/poll_result.h"
#include "poll/pass/due_sensor_row.h"
#include "poll/pass/judging/judge_readings.h"
#include "poll/pass/judging/remote_readings.h"
#include "poll/pass/pass_work.h"

// The parent up the dependency chain (at most 32 steps) that suppresses a
// failing device: one down in the database or failing in this pass; parents
// that answered in this pass are passed over. 0 when none.
int64_t SuppressingParent(const JudgingInputs& in, const std::set<int64_t>& answering,
                          const std::set<int64_t>& failing, int64_t did);
// Whether the sensor is polled from the context's own place: its vantage
// place, else the device's place from the resolver (0 also means here).
bool PolledFromHere(const PollCycleContext* context, const DueSensorRow& row);
// The judging of one successful result's readings done ahead, on any
// thread: what JudgeReadings gives and the series values it sets.
struct PreJudgedResult {
  bool done = false;
  JudgedReadings judged;
  std::map<std::string, double> series;
  // A remote probe's readings before the judged ones, at their times.
  bool remote_done = false;
  TimedSeries timed;
  RemoteEarlierJudged remote;
};
// Judges the readings of a successful result into *out (done stays false
// for a failed one). Reads only what it is given, so results of one pass
// can be judged side by side.
void PreJudgeResult(const PassWork& work, const DueSensorRow& row, const CollectJob& job, const PollResult& result,
                    PreJudgedResult* out);
// Judges and records one result; pre, when done, holds its readings judged
// ahead (its series values are moved into the pass's series).
void JudgeResult(PassWork* work, const DueSensorRow& row, const CollectJob& job, const PollResult& result,
                 PreJudgedResult* pre = nullptr);
