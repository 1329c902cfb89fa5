// Process-wide collection stop flag.
#include "poll/collect/collect_stop.h"

#include <atomic>

namespace {
std::atomic<bool> g_collectStop{false};
}

void RequestCollectStop() { g_collectStop.store(true); }
bool CollectStopRequested() { return g_collectStop.load(); }
