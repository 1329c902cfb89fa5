// Severity order and threshold comparison: the rank of an incident severity,
// a value compared with a rule by its operator, and the most severe rule a
// value matches. Pure functions; not the reading of rules.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "poll/pass/judging_inputs.h"

// "critical" and "error" 40, "warning" 30, "info" 10, anything else 0.
int SeverityRank(const std::string& severity);
// a OP b for ">", "<", ">=", "<=", "==", "!="; false for any other operator.
bool CompareWithOperator(const std::string& op, double a, double b);
// The severity of the first most severe matching rule ("ok" when none),
// with its index (-1 when none), duration and trigger count.
std::string MostSevereMatchingRule(double value, const std::vector<ThresholdRule>& rules, int* index,
                                   int32_t* duration, int32_t* count);
