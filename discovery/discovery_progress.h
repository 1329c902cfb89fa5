// The process-wide progress of the discovery sweep that the discovery
// status page reads: running or not, since when, the phase text, and the
// figures of the last finished sweep. Guarded by its own mutex; not the
// sweep itself.
#pragma once

#include <cstdint>
#include <string>

struct DiscoveryProgress {
  bool running = false;
  int64_t started_at = 0;
  std::string phase;  // at most 95 bytes
  int64_t last_finish = 0;
  int64_t completed_runs = 0;
  int32_t last_hosts = 0;
  // Of those, how many the junk filter left out, and why ("254 loopback").
  int32_t last_filtered = 0;
  std::string last_filtered_why;
};

// A sweep starts: running, the start time now, phase "starting the sweep".
void DiscoveryProgressStart(int64_t now);
// The current phase (cut to 95 bytes).
void DiscoveryProgressPhase(const char* phase);
// A sweep ends with its host count and how many of them were left out and
// why: running 0, phase cleared, last finish now, completed runs + 1.
void DiscoveryProgressFinish(int32_t hosts, int32_t filtered = 0, const std::string& filteredWhy = std::string());
DiscoveryProgress DiscoveryProgressSnapshot();
