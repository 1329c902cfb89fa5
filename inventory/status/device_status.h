// The status of a device as pages, reports and alert passes show it,
// computed from the last results of its counted sensors (no live state is
// stored): the status word, "unreachable" behind a down upstream device, the
// staleness rule and the short clock text. The count fragments themselves
// are in availability_counts.h.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

class CDBU;

// One device's roll-up.
struct DeviceStatusRow {
  int64_t did = 0;
  std::string display_name;
  std::string primary_address;
  std::string status;       // the status word
  int64_t observed_at = 0;  // newest last_polled_at of the counted sensors
  int32_t min_iv = 0;       // shortest positive interval of the counted sensors
  int32_t nparams = 0;      // counted sensors
};

// "down", "degraded", "warning", the stored status (or "discovered") for a
// device without counted sensors, else "monitored".
std::string DeviceStateWord(int32_t worstSeverity, int32_t sensorCount, const std::string& storedStatus,
                            int64_t failing, int64_t answering, int64_t suppressed, int64_t reach,
                            int64_t reachFailing);
// The grouped roll-up query with the given WHERE condition.
std::string DeviceStatusSql(const std::string& condition);
// 1 found, 0 no such device, -1 bad arguments or query failure.
int LoadDeviceStatus(CDBU* db, DeviceStatusRow* out, int64_t did);
// Appends every device (no groups; built-in devices only when asked), in did
// order, marking "unreachable" those behind a down device within 32 steps
// upstream. 0, or -1 (rows already appended stay; none are added). The rows
// are those the grouped query would give, from the roll-ups kept in memory
// (device_rollup.h): a call answers with what a read that began after it
// was made would give (never an older state), callers at the same time
// share one load, and inside a transaction a call always reads alone.
int LoadDeviceStatuses(CDBU* db, std::vector<DeviceStatusRow>* rows, bool includeBuiltin);
// Calls of LoadDeviceStatuses (and DeviceRollupRows) and the loads of the
// database they made, over the process.
struct DeviceStatusReadCounts {
  uint64_t calls = 0;
  uint64_t reads = 0;
};
DeviceStatusReadCounts DeviceStatusSharedReadCounts();
// 1 down, 0 not down, -1 when it cannot tell (no availability source).
int DeviceAvailabilityDown(CDBU* db, int64_t did);
// Older than three times the shortest interval (else the default, else 30 s).
bool DeviceStatusIsStale(const DeviceStatusRow& row, int32_t defaultIntervalS, int64_t now);
// Local "%H:%M"; empty for a time of 0 or less.
std::string FormatHourMinute(int64_t time);
