// Probe-health metric values from the registry's row of a probe.
#include "inventory/devices/builtin/probe_health_metric.h"

#include <cstdlib>

#include "collect/settings/flat_json.h"

namespace {

// The member as a number; false when the member is absent.
bool HealthNumber(const std::string& lastHealth, const char* key, double* out) {
  const std::string text = JsonFieldGet(lastHealth, key, "");
  if (text.empty()) return false;
  *out = strtod(text.c_str(), nullptr);
  return true;
}

}  // namespace

bool ProbeHealthMetricValue(const std::string& metric, const std::string& status, int64_t lastSeenAt,
                            const std::string& lastHealth, int64_t now, double* value) {
  if (metric == "silence") {
    if (lastSeenAt <= 0)
      *value = static_cast<double>(now) / 60.0;
    else if (lastSeenAt >= now)
      *value = 0;
    else
      *value = static_cast<double>(now - lastSeenAt) / 60.0;
    return true;
  }
  if (metric == "up") {
    *value = status == "enrolled" || status == "local" ? 1 : 0;
    return true;
  }
  if (lastHealth.size() < 3) return false;
  if (metric == "cpu") return HealthNumber(lastHealth, "cpu", value);
  if (metric == "spool") return HealthNumber(lastHealth, "spool", value);
  if (metric == "mem_pct") {
    double mem = 0, total = 0;
    if (!HealthNumber(lastHealth, "mem", &mem) || !HealthNumber(lastHealth, "mem_total", &total) || total <= 0)
      return false;
    *value = mem * 100.0 / total;
    return true;
  }
  return false;
}
