// The threshold dialog's seven texts checked and turned into a set.
#pragma once

#include <string>

struct ThresholdSet;

// 0 with the set filled, or -1 with the operator's sentence in error (the
// set untouched; nothing at all without an error output).
int ValidateThresholdForm(const std::string& dir, const std::string& warn, const std::string& warnDur,
                          const std::string& crit, const std::string& critDur, const std::string& unusualWarn,
                          const std::string& unusualCrit, ThresholdSet* set, std::string* error);
