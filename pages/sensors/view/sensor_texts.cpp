// The sensor page's wording and chart formatting helpers.
#include "pages/sensors/view/sensor_texts.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <ctime>

#include "collect/results/state_text.h"
#include "pages/sensors/view/sensor_view.h"
#include "poll/pass/judging/baseline_stats.h"
#include "poll/pass/judging/threshold_rules.h"
#include "web/access/audit_trail.h"
#include "web/format/value_format.h"

std::string ThresholdConditionText(const SensorThresholdRow& row, const std::string& unit) {
  std::string word = row.op;
  if (row.op == "!=") word = "not";
  if (row.op == "==") word = "exactly";
  if (row.op == ">=") word = "at or above";
  if (row.op == "<=") word = "at or below";
  return word + " " + FormatValueWithUnit(unit, row.value);
}

std::string SeverityTitle(const SensorThresholdRow& row) {
  if (row.severity == "critical") return "Critical";
  if (row.severity == "warning") return "Warning";
  return row.severity;
}

std::string SeverityThresholdText(const SensorView& view, bool critical) {
  const ThresholdLevel& unusual = critical ? view.crit_unusual : view.warn_unusual;
  if (unusual.set) return FormatValueWithUnit("sigma", unusual.value);
  const char* severity = critical ? "critical" : "warning";
  for (const SensorThresholdRow& row : view.other_thresholds)
    if (row.severity == severity) return ThresholdConditionText(row, view.unit);
  return "none";
}

std::string ForSustain(int64_t s) { return s <= 0 ? std::string(", at once") : " for " + SustainText(s); }

std::string SustainText(int64_t s) {
  if (s <= 0) return "immediately";
  return FormatDuration(static_cast<double>(s));
}

std::string BaselineLearningText(const std::string& rateState) {
  int64_t n = 0;
  bool flat = false;
  if (ReadSeriesStats(rateState, std::string(), &n, &flat) <= 0) n = 0;
  if (n >= 8) return flat ? "the readings have not varied yet" : "judging";
  char text[64];
  snprintf(text, sizeof text, "learning: %lld of %d polls", static_cast<long long>(n), 8);
  return text;
}

std::string ValueBadge(const SensorView& view, double value) {
  auto rowHolds = [&](const char* severity) {
    for (const SensorThresholdRow& row : view.other_thresholds)
      if (row.severity == severity && CompareWithOperator(row.op, value, row.value)) return true;
    return false;
  };
  if (view.critical.set && CompareWithOperator(view.op, value, view.critical.value)) return "CRITICAL";
  if (rowHolds("critical")) return "CRITICAL";
  if (view.warning.set && CompareWithOperator(view.op, value, view.warning.value)) return "WARNING";
  if (rowHolds("warning")) return "WARNING";
  return "OK";
}

std::string BadgeStyle(const std::string& word) {
  if (word == "CRIT" || word == "CRITICAL" || word == "ERROR") return "background:#b50909;color:#fff";
  if (word == "WARN" || word == "WARNING") return "background:#e5a000;color:#1b1b1b";
  if (word == "NO DATA") return "background:#f0f0f0;color:#565c65";
  return "background:#dcefdd;color:#1e5b22";
}

std::string BadgeClass(const std::string& word) {
  if (word == "CRIT" || word == "CRITICAL" || word == "ERROR") return "crit";
  if (word == "WARN" || word == "WARNING") return "warn";
  if (word == "NO DATA") return "nd";
  return "ok";
}

std::string AggregateLegendText(const SensorView& view) {
  if (view.polarity_kind == 1) return "the Total of the instances (dashed)";
  if (view.polarity_kind == 2) return "the worst instance at each reading, with how many were failing";
  const bool own = std::any_of(view.instance_own_thresholds.begin(), view.instance_own_thresholds.end(),
                               [](int32_t v) { return v != 0; });
  if (own)
    return view.lower_is_bad ? "the most severe instance at each reading (the lowest among equally severe)"
                             : "the most severe instance at each reading (the highest among equally severe)";
  return view.lower_is_bad ? "the lowest instance at each reading" : "the highest instance at each reading";
}

int64_t InstanceErrorsBetween(const SensorView& view, int64_t instance, int64_t from, int64_t to) {
  if (instance < 0 || static_cast<size_t>(instance) >= view.instance_error_times.size()) return 0;
  const auto& times = view.instance_error_times[static_cast<size_t>(instance)];
  return std::count_if(times.begin(), times.end(), [&](int64_t t) { return t >= from && t <= to; });
}

std::string NoReadingForColumn(const SensorView& view, int64_t column) {
  if (column >= 0 && static_cast<size_t>(column) < view.chosen_instance.size())
    return NoReadingForInstance(view, view.chosen_instance[static_cast<size_t>(column)]);
  return NoReadingText("?");
}

std::string NoReadingForInstance(const SensorView& view, int32_t instance) {
  if (instance >= 0 && static_cast<size_t>(instance) < view.instances.size())
    return NoReadingText(view.instances[static_cast<size_t>(instance)]);
  return NoReadingText("?");
}

int64_t SkipMarksNear(const SensorView& view, std::string* name, int64_t from, int64_t to, int64_t slack) {
  int64_t n = 0;
  for (size_t i = 0; i < view.skip_times.size(); ++i) {
    const int64_t t = view.skip_times[i];
    if (t < from - slack || t > to + slack) continue;
    if (n == 0 && name && name->empty() && i < view.skip_names.size()) *name = view.skip_names[i];
    ++n;
  }
  return n;
}

int32_t OverrunSecondsAt(int64_t time, const SensorView& view) {
  const auto it = std::lower_bound(view.overrun_times.begin(), view.overrun_times.end(), time);
  if (it == view.overrun_times.end() || *it != time) return 0;
  const size_t i = static_cast<size_t>(it - view.overrun_times.begin());
  return i < view.overrun_seconds.size() ? view.overrun_seconds[i] : 0;
}

bool WaitedOverrunAt(int64_t time, const SensorView& view, int32_t* seconds, int32_t* ownSeconds, std::string* name) {
  const auto it = std::upper_bound(view.overrun_times.begin(), view.overrun_times.end(), time);
  if (it == view.overrun_times.begin()) return false;
  const size_t i = static_cast<size_t>(it - view.overrun_times.begin()) - 1;
  if (i >= view.overrun_own_s.size() || view.overrun_own_s[i] <= 0) return false;
  if (seconds) *seconds = i < view.overrun_seconds.size() ? view.overrun_seconds[i] : 0;
  if (ownSeconds) *ownSeconds = view.overrun_own_s[i];
  if (name) *name = i < view.overrun_by_names.size() ? view.overrun_by_names[i] : std::string();
  return true;
}

std::string SlowerSensorText(const std::string& name) {
  static const std::string kTail = "a slower sensor of the same method on this device";
  return name.empty() ? kTail : name + ", " + kTail;
}

std::string PercentEncode(const std::string& text) {
  static const char kHex[] = "0123456789ABCDEF";
  std::string out;
  for (unsigned char c : text) {
    if ((c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' || c == '.' ||
        c == '_' || c == '~') {
      out.push_back(static_cast<char>(c));
    } else {
      out.push_back('%');
      out.push_back(kHex[c >> 4]);
      out.push_back(kHex[c & 15]);
    }
  }
  return out;
}

std::string FormatLocalTime(const char* pattern, int64_t time) {
  if (time <= 0) return "\xE2\x80\x94";
  const time_t t = static_cast<time_t>(time);
  struct tm local;
  if (!localtime_r(&t, &local)) return "\xE2\x80\x94";
  char text[40];
  const size_t n = strftime(text, sizeof text, pattern, &local);
  return std::string(text, n);
}

int64_t LocalMidnight(int64_t time) {
  const time_t t = static_cast<time_t>(time);
  struct tm local;
  if (!localtime_r(&t, &local)) return time;
  // asked of the calendar rather than subtracting the clock time, so a day
  // whose clock moved for daylight saving still starts at its midnight
  local.tm_hour = local.tm_min = local.tm_sec = 0;
  local.tm_isdst = -1;
  const time_t start = mktime(&local);
  return start == static_cast<time_t>(-1) ? time : static_cast<int64_t>(start);
}

int64_t TimeAxisStep(int64_t spanS) {
  static const int64_t kSteps[] = {60,    120,   300,    600,    900,    1800,   3600,    7200,    10800,
                                   21600, 43200, 86400, 172800, 345600, 604800, 1209600, 2592000, 5184000};
  // the span holds the step at most six whole times
  for (int64_t step : kSteps)
    if (spanS / step <= 6) return step;
  return 7776000;
}

double NiceStep(double span) {
  if (!(span > 0)) return 1;
  const double b = span / 4;
  const double p = std::pow(10.0, std::floor(std::log10(b)));
  const double m = b / p;
  const double f = m <= 1 ? 1 : m <= 2 ? 2 : m <= 5 ? 5 : 10;
  return p * f;
}

bool ParseValuePair(const char* text, double* a, double* b) {
  char* end = nullptr;
  const double first = strtod(text, &end);
  *a = end == text ? 0 : first;
  if (end == text || *end != ',') return false;
  const char* second = end + 1;
  const double v = strtod(second, &end);
  if (end == second) return false;
  *b = v;
  return true;
}
