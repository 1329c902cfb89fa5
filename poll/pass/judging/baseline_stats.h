// A reading's baseline: an exponentially weighted mean and variance kept in
// the sensor's state text ("~" + instance key "=m...,v...,n..."), and the
// "~" rules that fire when a value lies more than their number of standard
// deviations from the mean. Pure functions; not the state text's other items.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "poll/pass/judging/judging_inputs.h"

struct BaselineStats {
  double mean = 0;
  double variance = 0;
  int64_t count = 0;
};

// "~" + key, or "~_" for the single value.
std::string BaselineKey(const std::string& instanceKey);
// The first item of the key; false when there is none or it does not parse.
bool ReadBaselineStats(const std::string& state, const std::string& instanceKey, BaselineStats* out);
void WriteBaselineStats(std::string* text, const std::string& instanceKey, const BaselineStats& stats);
// Folds the value into the stats and answers the most severe "~" rule that
// fires ("ok" when none) with its duration and count. Rules fire only once
// eight values with some variance were seen.
std::string JudgeBaseline(BaselineStats* stats, int32_t* duration, int32_t* count, double value,
                          const std::vector<ThresholdRule>& rules);
// The baseline items matching the key (every one when empty): their number,
// the smallest count among them and whether all are flat (no variance).
int ReadSeriesStats(const std::string& state, const std::string& instanceKey, int64_t* smallestCount, bool* flat);
