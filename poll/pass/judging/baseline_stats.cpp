// Baseline statistics of readings in the state text.
#include "poll/pass/judging/baseline_stats.h"

#include <charconv>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <string_view>

#include "alerts/incidents/severity_words.h"

namespace {

template <typename Fn>
void ForEachItem(const std::string& state, Fn fn) {
  size_t pos = 0;
  while (pos <= state.size()) {
    size_t end = state.find(';', pos);
    if (end == std::string::npos) end = state.size();
    if (end > pos && !fn(state.substr(pos, end - pos))) return;
    pos = end + 1;
  }
}

// The part after the prefix: "m<mean>,v<variance>,n<count>".
bool ParseStats(const std::string& rest, BaselineStats* out) {
  if (rest.empty() || rest[0] != 'm') return false;
  const size_t v = rest.find(",v");
  const size_t n = rest.find(",n");
  if (v == std::string::npos || n == std::string::npos) return false;
  out->mean = std::strtod(rest.c_str() + 1, nullptr);
  out->variance = std::strtod(rest.c_str() + v + 2, nullptr);
  out->count = std::strtoll(rest.c_str() + n + 2, nullptr, 10);
  return true;
}

}  // namespace

std::string BaselineKey(const std::string& instanceKey) { return "~" + (instanceKey.empty() ? "_" : instanceKey); }

bool ReadBaselineStats(const std::string& state, const std::string& instanceKey, BaselineStats* out) {
  const std::string prefix = BaselineKey(instanceKey) + "=";
  bool found = false;
  ForEachItem(state, [&](const std::string& item) {
    if (item.compare(0, prefix.size(), prefix) != 0) return true;
    BaselineStats s;
    found = ParseStats(item.substr(prefix.size()), &s);
    if (found && out) *out = s;
    return false;
  });
  return found;
}

void WriteBaselineStats(std::string* text, const std::string& instanceKey, const BaselineStats& stats) {
  if (!text) return;
  // "=m%.6g,v%.6g,n%lld": to_chars in the general form with precision 6
  // writes what printf's %.6g writes, without its format parsing.
  char buf[128];
  char* at = buf;
  char* const end = buf + sizeof buf;
  *at++ = '=';
  *at++ = 'm';
  at = std::to_chars(at, end, stats.mean, std::chars_format::general, 6).ptr;
  *at++ = ',';
  *at++ = 'v';
  at = std::to_chars(at, end, stats.variance, std::chars_format::general, 6).ptr;
  *at++ = ',';
  *at++ = 'n';
  at = std::to_chars(at, end, static_cast<long long>(stats.count)).ptr;
  if (!text->empty()) *text += ';';
  *text += '~';
  *text += instanceKey.empty() ? std::string_view("_") : std::string_view(instanceKey);
  text->append(buf, at);
}

std::string JudgeBaseline(BaselineStats* stats, int32_t* duration, int32_t* count, double value,
                          const std::vector<ThresholdRule>& rules) {
  const bool ready = stats->count >= 8 && stats->variance > 1e-9;
  const double z = ready ? std::fabs(value - stats->mean) / std::sqrt(stats->variance) : 0.0;
  if (stats->count == 0) {
    stats->mean = value;
    stats->variance = 0;
    stats->count = 1;
  } else {
    const double d = value - stats->mean;
    ++stats->count;
    stats->mean += 0.1 * d;
    stats->variance = 0.9 * (stats->variance + 0.1 * d * d);
  }
  std::string severity = "ok";
  *duration = 0;
  *count = 0;
  for (const ThresholdRule& r : rules) {
    if (r.op != "~" || !ready || !(z > r.value)) continue;
    if (SeverityRank(r.severity) <= SeverityRank(severity)) continue;
    severity = r.severity;
    *duration = r.duration_s;
    *count = r.trigger_count;
  }
  return severity;
}

int ReadSeriesStats(const std::string& state, const std::string& instanceKey, int64_t* smallestCount, bool* flat) {
  const std::string prefix = instanceKey.empty() ? std::string() : BaselineKey(instanceKey) + "=";
  int parsed = 0;
  int64_t smallest = 0;
  bool allFlat = true;
  ForEachItem(state, [&](const std::string& item) {
    const size_t eq = item.find('=');
    if (item[0] != '~' || eq == std::string::npos) return true;
    if (!prefix.empty() && item.compare(0, eq + 1, prefix) != 0) return true;
    BaselineStats s;
    if (!ParseStats(item.substr(eq + 1), &s)) return true;
    if (parsed == 0 || s.count < smallest) smallest = s.count;
    if (s.variance > 1e-9) allFlat = false;
    ++parsed;
    return true;
  });
  if (smallestCount) *smallestCount = parsed ? smallest : 0;
  if (flat) *flat = parsed > 0 && allFlat;
  return parsed;
}
