// The outcome of one collected job as the pool worker fills it, the pool's
// task (job and result), and the WMI failure record the cycle hands to the
// WMI diagnostics. Not the judging of the result.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "collect/collect_job.h"
#include "collect/collect_note.h"
#include "collect/nv_reading.h"

struct PollResult {
  int32_t rc = 0;
  std::vector<nv_reading_t> readings;
  int32_t finished = 0;
  CollectNote note;
  int64_t elapsed_ms = -1;
  int64_t collect_ms = -1;
  int64_t slower_dpid = 0;
};

struct PollTask {
  CollectJob job;
  PollResult result;
};

struct WmiPollFailure {
  int64_t did = 0;
  int64_t dpid = 0;
  int32_t rc = 0;
  std::string address;
  std::string wmi_class;
  CollectNote note;
};
