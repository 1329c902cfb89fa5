// Threshold comparison: a value compared with a rule by its operator, and the
// most severe rule a value matches (severity ranks are the incident store's).
// Pure functions; not the reading of rules.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "alerts/incidents/severity_words.h"
#include "poll/pass/judging_inputs.h"

// a OP b for ">", "<", ">=", "<=", "==", "!="; false for any other operator.
bool CompareWithOperator(const std::string& op, double a, double b);
// The severity of the first most severe matching rule ("ok" when none),
// with its index (-1 when none), duration and trigger count.
std::string MostSevereMatchingRule(double value, const std::vector<ThresholdRule>& rules, int* index,
                                   int32_t* duration, int32_t* count);
