// Judging the readings of one successful collection: wanted and required
// instances, counters into rates and utilisation, scale and offset, the
// threshold and baseline rules per reading, the worst instance, the memory of
// instances that failed or went missing, the series values, the state text
// and the messages. Not the verdict's debounce, maintenance, incidents or
// write-back (see result_verdict).
#pragma once

#include <cstdint>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "collect/collect_job.h"
#include "collect/collect_note.h"
#include "collect/nv_reading.h"
#include "poll/pass/judging/judging_inputs.h"

struct DueSensorRow;

// The "instances" member of a sensor's override text split at ",", empty
// parts left out; empty when every instance is wanted.
std::set<std::string> WantedInstances(const std::string& overrideText);

// Remembered statuses of a sensor's instances from its old state text: a
// status counts only when it was seen at most a day before the pass.
class InstanceMemory {
 public:
  InstanceMemory(const std::string& state, int64_t now);
  struct Entry {
    std::string status;
    int64_t time = 0;
  };
  Entry Recall(const std::string& name) const;
  const std::map<std::string, int64_t>& LastSeen() const { return lastSeen_; }
  // The stored status and its time, whatever its age.
  Entry Stored(const std::string& name) const;

 private:
  std::map<std::string, int64_t> lastSeen_;
  std::map<std::string, Entry> statuses_;
  int64_t now_;
};

// The worst status remembered for the instances noted (failed or missing).
struct RememberedWorst {
  const InstanceMemory* memory = nullptr;
  std::string status;  // empty when none ranks above "ok"
  std::string name;
  // True when the instance is remembered worse than "ok".
  bool Note(const std::string& instance);
};

struct JudgedReadings {
  std::string status = "ok";  // the worst status
  int32_t sustain_s = 0;
  int32_t sustain_count = 0;
  std::string message;
  std::string threshold_message;
  std::string worst_instance;
  std::string previous_worst;  // from the old "^" item
  int32_t polarity_kind = 0;
  int32_t worst_rank = -1;
  bool instance_sensor = false;  // instances evaluated, no single value
  std::string state;             // the new state text, without its "^" item
  int32_t stored = 0;            // readings put into the series
  int32_t instance_marks = 0;    // failed plus missing instances
  std::vector<std::string> failed;
  std::string remembered_status;  // RememberedWorst's outcome
  std::string remembered_name;
};

// now: the pass time; sampleTime: when the counters were read. series: the
// device's values.
void JudgeReadings(const DueSensorRow& row, const CollectJob& job, std::vector<nv_reading_t> readings,
                   const CollectNote& note, const JudgingInputs& in, int64_t now, int64_t sampleTime,
                   std::map<std::string, double>* series, JudgedReadings* out);
