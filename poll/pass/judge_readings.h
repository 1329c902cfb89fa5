// Judging the readings of one successful collection: counters into rates and
// utilisation, scale and offset, the threshold rules per reading, the worst
// instance, the series values and the message. Not the verdict's debounce,
// maintenance or write-back (see due_pass).
#pragma once

#include <cstdint>
#include <map>
#include <string>
#include <vector>

#include "poll/collect/collect_job.h"
#include "poll/collect/nv_reading.h"
#include "poll/pass/judging_inputs.h"

struct DueSensorRow;

struct JudgedReadings {
  std::string status = "ok";  // the worst status
  int32_t sustain_s = 0;
  int32_t sustain_count = 0;
  std::string message;
  std::string worst_instance;
  std::string state;          // the new state text
  int32_t stored = 0;         // readings put into the series
};

// sampleTime: when the counters were read. series: the device's values.
void JudgeReadings(const DueSensorRow& row, const CollectJob& job, std::vector<nv_reading_t> readings,
                   const JudgingInputs& in, int64_t sampleTime, std::map<std::string, double>* series,
                   JudgedReadings* out);
