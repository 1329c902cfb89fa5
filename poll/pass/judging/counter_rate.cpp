// Counter samples and rates.
#include "poll/pass/judging/counter_rate.h"

#include <cinttypes>
#include <cstdio>
#include <cstdlib>

std::string CounterInstanceKey(const nv_reading_t& reading) { return reading.instance.empty() ? "_" : reading.instance; }

bool FindCounterSample(const std::string& state, const nv_reading_t& reading, CounterSample* out) {
  if (state.empty()) return false;
  const std::string prefix = CounterInstanceKey(reading) + ":";
  size_t at = 0;
  while (at <= state.size()) {
    size_t end = state.find(';', at);
    if (end == std::string::npos) end = state.size();
    const std::string item = state.substr(at, end - at);
    if (item.compare(0, prefix.size(), prefix) == 0) {
      const std::string rest = item.substr(prefix.size());
      const size_t t = rest.find(",t=");
      if (rest.compare(0, 2, "c=") != 0 || t == std::string::npos) return false;
      out->counter = std::strtod(rest.c_str() + 2, nullptr);
      out->time = std::strtoll(rest.c_str() + t + 3, nullptr, 10);
      return true;
    }
    at = end + 1;
  }
  return false;
}

void AppendCounterSample(std::string* state, const nv_reading_t& reading, double counter, int64_t time) {
  char buf[352];
  const int n = std::snprintf(buf, sizeof buf, ":c=%.0f,t=%" PRId64, counter, time);
  if (n < 0 || n > 351) return;
  if (!state->empty()) *state += ";";
  *state += CounterInstanceKey(reading) + buf;
}

int CounterRate(int64_t now, double* rate, double counter, double multiplier, bool wraps32,
                const CounterSample* previous) {
  if (!previous) return 1;
  const int64_t dt = now - previous->time;
  if (dt <= 0) return 2;
  double delta = counter - previous->counter;
  if (delta < 0 && wraps32 && previous->counter <= 4294967295.0 && counter >= 0) delta += 4294967296.0;
  if (delta < 0) return 2;
  *rate = delta * multiplier / static_cast<double>(dt);
  return 0;
}

bool CounterWraps32(const std::string& method, const std::string& oid) {
  return method == "snmp" && oid.compare(0, 16, "1.3.6.1.2.1.31.1") != 0;
}
