// Threshold comparison: a value compared with a rule by its operator, and the
// most severe rule a value matches (severity ranks are the incident store's).
// Pure functions; not the reading of rules.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "alerts/incidents/severity_words.h"
#include "poll/pass/judging/judging_inputs.h"

// a OP b for ">", "<", ">=", "<=", "==", "!="; false for any other operator.
bool CompareWithOperator(const std::string& op, double a, double b);
// The severity of the first most severe matching rule ("ok" when none),
// with its index (-1 when none), duration and trigger count.
std::string MostSevereMatchingRule(double value, const std::vector<ThresholdRule>& rules, int* index,
                                   int32_t* duration, int32_t* count);
// The rule list of an instance with its own warning and/or critical value:
// the base list without its first warning and critical comparison rules
// (later ones of those severities dropped), then the given levels with the
// operator, duration and count of the rules they replace (op, 0, 0 when
// none). A side not given removes that level.
void ApplyThresholdOverride(bool hasWarning, bool hasCritical, std::vector<ThresholdRule>* out, double warning,
                            double critical, const std::vector<ThresholdRule>& base, const std::string& op);
