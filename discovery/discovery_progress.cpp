// The discovery progress record under its mutex.
#include "discovery/discovery_progress.h"

#include <ctime>
#include <mutex>

namespace {

std::mutex g_lock;
DiscoveryProgress g_progress;

}  // namespace

void DiscoveryProgressStart(int64_t now) {
  std::lock_guard<std::mutex> lock(g_lock);
  g_progress.running = true;
  g_progress.started_at = now;
  g_progress.phase = "starting the sweep";
}

void DiscoveryProgressPhase(const char* phase) {
  std::lock_guard<std::mutex> lock(g_lock);
  g_progress.phase.assign(phase ? phase : "");
  if (g_progress.phase.size() > 95) g_progress.phase.resize(95);
}

void DiscoveryProgressFinish(int32_t hosts, int32_t filtered, const std::string& filteredWhy) {
  std::lock_guard<std::mutex> lock(g_lock);
  g_progress.running = false;
  g_progress.phase.clear();
  g_progress.last_finish = static_cast<int64_t>(time(nullptr));
  ++g_progress.completed_runs;
  g_progress.last_hosts = hosts;
  g_progress.last_filtered = filtered;
  g_progress.last_filtered_why = filteredWhy;
}

DiscoveryProgress DiscoveryProgressSnapshot() {
  std::lock_guard<std::mutex> lock(g_lock);
  return g_progress;
}
