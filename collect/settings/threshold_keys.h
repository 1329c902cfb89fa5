// A sensor's own threshold entries in its override text: member "thr:" +
// metric key, value "warn,crit" with either side empty or a finite number.
// Pure functions; how limits are judged belongs to the judging.
#pragma once

#include <string>
#include <string_view>

std::string ThresholdKey(std::string_view metricKey);
bool ThresholdKeyIsValid(std::string_view metricKey);
// True when empty (hasValue false) or a valid number; outputs untouched on false.
bool ParseThresholdNumber(std::string_view text, bool* hasValue, double* value);
// True when both sides are valid; each output optional.
bool ParseThresholdPair(std::string_view text, bool* hasWarn, double* warn, bool* hasCrit, double* crit);
bool SensorThresholdGet(std::string_view overrideJson, std::string_view metricKey, bool* hasWarn, double* warn,
                        bool* hasCrit, double* crit);
