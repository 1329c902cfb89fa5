// Process-wide collection stop flag and the batch flag check.
#include "collect/collect_stop.h"

#include <atomic>

#include "collect/collect_context.h"

namespace {
std::atomic<uint8_t> g_collectStop{0};
}

void RequestCollectStop() { g_collectStop.exchange(1); }
bool CollectStopping() { return g_collectStop.load(std::memory_order_relaxed) != 0; }
bool CollectStopRequested() { return CollectStopping() || CollectBatchStopSet(); }
