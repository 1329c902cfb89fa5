// The sensor page's words: thresholds, sustain times, the baseline's
// learning state, value badges, the headline legend of a multi-instance
// sensor, skipped and slow polls, and the small formatting helpers of its
// chart. Pure functions of a SensorView and their arguments.
#pragma once

#include <cstdint>
#include <string>

class SensorView;
struct SensorThresholdRow;

std::string ThresholdConditionText(const SensorThresholdRow& row, const std::string& unit);
std::string SeverityTitle(const SensorThresholdRow& row);
std::string SeverityThresholdText(const SensorView& view, bool critical);
// "immediately" for 0 or less, else the one duration text of every page (FormatDuration): "55 s", "2 m", "1 h 30 m", "2 d 3 h".
std::string SustainText(int64_t seconds);
// The sustain part after a threshold: " for 5 m", or ", at once" for none
// ("above 10 % for immediately" reads wrong).
std::string ForSustain(int64_t seconds);
std::string BaselineLearningText(const std::string& rateState);

// The badge word of a value against the view's levels, as every page words
// a status: "CRITICAL", "WARNING" or "OK".
std::string ValueBadge(const SensorView& view, double value);
// The look of a chip: a reading's grade ("CRIT", "WARN", "OK") or a
// status or incident badge word ("CRITICAL", "ERROR", "WARNING", "OK"),
// and "NO DATA".
std::string BadgeStyle(const std::string& word);
std::string BadgeClass(const std::string& word);

std::string AggregateLegendText(const SensorView& view);
int64_t InstanceErrorsBetween(const SensorView& view, int64_t instance, int64_t from, int64_t to);
std::string NoReadingForColumn(const SensorView& view, int64_t column);
// The same text for the instance of that index (-1 or out of range: none).
std::string NoReadingForInstance(const SensorView& view, int32_t instance);

// Skip marks in [from - slack, to + slack]; name (optional) receives the
// first counted mark's sensor name when it is still empty.
int64_t SkipMarksNear(const SensorView& view, std::string* name, int64_t from, int64_t to, int64_t slack);
int32_t OverrunSecondsAt(int64_t time, const SensorView& view);
bool WaitedOverrunAt(int64_t time, const SensorView& view, int32_t* seconds, int32_t* ownSeconds, std::string* name);
std::string SlowerSensorText(const std::string& name);

std::string PercentEncode(const std::string& text);
// The local time with the strftime pattern, "—" for a time <= 0.
std::string FormatLocalTime(const char* pattern, int64_t time);
int64_t LocalMidnight(int64_t time);
int64_t TimeAxisStep(int64_t spanS);
double NiceStep(double span);
bool ParseValuePair(const char* text, double* a, double* b);
