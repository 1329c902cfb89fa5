// The value one "probehealth" sensor reports, chosen by its setting
// "metric", from what the probe registry holds about the probe: its status,
// when it was last seen and its last health report (a flat JSON object the
// probe sent). A pure function; not the reads of the registry.
#pragma once

#include <cstdint>
#include <string>

// The value of a metric ("up", "silence", "cpu", "mem_pct", "spool") for a
// probe with that status, last-seen time (Unix seconds, 0 never) and health
// report (a flat JSON object); false when the metric gives no reading.
bool ProbeHealthMetricValue(const std::string& metric, const std::string& status, int64_t lastSeenAt,
                            const std::string& lastHealth, int64_t now, double* value);
