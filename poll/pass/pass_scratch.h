// The lists a cycle keeps from one due-sensor pass to the next. A pass of
// thousands of sensors fills lists of many megabytes; kept here (emptied,
// their room kept), the next pass fills the same memory instead of asking
// the system for fresh pages and touching each of them again. Not the pass's
// data itself: every pass starts from lists that hold none (empty, or after
// a large pool pass elements in their empty state, filled in place).
#pragma once

#include <vector>

#include "collect/collect_job.h"
#include "collect/results/poll_result.h"
#include "poll/pass/due_sensor_row.h"
#include "poll/pass/judging/result_verdict.h"

struct PassScratch {
  std::vector<DueSensorRow> rows;
  std::vector<CollectJob> jobs;
  std::vector<PollResult> results;
  std::vector<PreJudgedResult> pre;
  std::vector<std::vector<DueSensorRow>> due_parts;  // a due read's ranges
};
