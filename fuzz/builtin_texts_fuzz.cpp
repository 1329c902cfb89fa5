// Fuzz target: the texts the built-in devices read from outside: a remote
// probe's health report as the registry stored it, with any metric, status
// and times; and a mount table as the kernel lists it, with any path. Input:
// one byte choosing the metric and the times, then the text.
#include <cstddef>
#include <cstdint>
#include <string>

#include "inventory/devices/builtin/probe_health_metric.h"
#include "platform/files/volume_root.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 1) return 0;
  const uint8_t mode = data[0];
  const std::string text(reinterpret_cast<const char*>(data + 1), size - 1);
  static const char* const kMetrics[] = {"up", "silence", "cpu", "mem_pct", "spool", ""};
  static const int64_t kTimes[] = {0, -1, 1, INT64_MAX, INT64_MIN, 1700000000};
  double value = 0;
  (void)ProbeHealthMetricValue(kMetrics[mode % 6], text, kTimes[(mode / 6) % 6], text, kTimes[(mode / 36) % 6], &value);
  static const char* const kPaths[] = {"/", "/var/log/norvand", "/srv/My Data/x", ""};
  (void)MountPointInMountInfo(text, kPaths[mode % 4]);
  return 0;
}
