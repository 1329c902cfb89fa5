// The readings a remote probe took, written into the series at the probe's
// times: the readings it took before the ones a result judges, each set
// judged as a collection of its own (its counters against the set before)
// into the series at its time, in order, and the state text the judged
// readings then go on from. A value the journal gave back after a restart
// of this server is written only when the series has nothing of the sensor
// at or after its time (it may have been written before the restart). Not
// the verdict: only the newest readings are judged for that.
#pragma once

#include <cstdint>
#include <map>
#include <string>

#include "collect/collect_job.h"
#include "collect/results/poll_result.h"
#include "poll/pass/due_sensor_row.h"
#include "poll/pass/pass_work.h"

// The series of one device by time: time -> key -> value.
using TimedSeries = std::map<int64_t, std::map<std::string, double>>;

// What the earlier readings leave for the judged ones.
struct RemoteEarlierJudged {
  std::string rate_state;      // the state text after the earlier sets
  bool chained = false;        // rate_state differs from the row's
  bool judged_written = false;  // the judged readings are in the series already
};

// Judges the result's earlier readings into *timed and answers what the
// judged readings go on from. Reads only what it is given (results of one
// pass are judged side by side).
void JudgeEarlierRemoteReadings(const PassWork& work, const DueSensorRow& row, const CollectJob& job,
                                const PollResult& result, TimedSeries* timed, RemoteEarlierJudged* out);
