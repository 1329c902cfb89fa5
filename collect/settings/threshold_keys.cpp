// Threshold entries of a sensor's override text.
#include "collect/settings/threshold_keys.h"

#include <cerrno>
#include <cmath>
#include <cstdlib>

#include "collect/settings/flat_json.h"

std::string ThresholdKey(std::string_view metricKey) {
  std::string k = "thr:";
  k += metricKey;
  return k;
}

bool ThresholdKeyIsValid(std::string_view metricKey) {
  if (metricKey.empty() || metricKey.size() > 200) return false;
  for (char c : metricKey) {
    if (static_cast<unsigned char>(c) < 0x20 || c == '"' || c == '\\') return false;
  }
  return true;
}

bool ParseThresholdNumber(std::string_view text, bool* hasValue, double* value) {
  while (!text.empty() && (text.front() == ' ' || text.front() == '\t')) text.remove_prefix(1);
  while (!text.empty() && (text.back() == ' ' || text.back() == '\t')) text.remove_suffix(1);
  if (text.empty()) {
    if (hasValue) *hasValue = false;
    if (value) *value = 0;
    return true;
  }
  for (char c : text) {
    if (!((c >= '0' && c <= '9') || c == '+' || c == '-' || c == '.' || c == 'E' || c == 'e')) return false;
  }
  std::string s(text);
  char* end = nullptr;
  errno = 0;
  double d = strtod(s.c_str(), &end);
  if (end != s.c_str() + s.size()) return false;
  if (std::isnan(d) || d > 1e308 || d < -1e308) return false;
  if (hasValue) *hasValue = true;
  if (value) *value = d;
  return true;
}

bool ParseThresholdPair(std::string_view text, bool* hasWarn, double* warn, bool* hasCrit, double* crit) {
  size_t comma = text.find(',');
  if (text.empty() || comma == std::string_view::npos || text.find(',', comma + 1) != std::string_view::npos)
    return false;
  bool hw = false, hc = false;
  double w = 0, c = 0;
  if (!ParseThresholdNumber(text.substr(0, comma), &hw, &w)) return false;
  if (!ParseThresholdNumber(text.substr(comma + 1), &hc, &c)) return false;
  if (hasWarn) *hasWarn = hw;
  if (warn) *warn = w;
  if (hasCrit) *hasCrit = hc;
  if (crit) *crit = c;
  return true;
}

bool SensorThresholdGet(std::string_view overrideJson, std::string_view metricKey, bool* hasWarn, double* warn,
                        bool* hasCrit, double* crit) {
  if (overrideJson.empty() || !ThresholdKeyIsValid(metricKey)) return false;
  if (overrideJson.find("\"thr:") == std::string_view::npos) return false;
  static const std::string kAbsent(1, '\x01');
  std::string v = JsonFieldGet(overrideJson, ThresholdKey(metricKey), kAbsent);
  if (v == kAbsent) return false;
  return ParseThresholdPair(v, hasWarn, warn, hasCrit, crit);
}
