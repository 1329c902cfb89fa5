// The flow store's hourly retention job, run by the poll engine's purge
// loop: the hourly history first, then the age limits, then the size
// ceiling and the compaction unless a stop was asked for.
#pragma once

#include <atomic>
#include <cstdint>

class FlowStore;

// The rows pruned (logged when any), or 0. The caller holds the purge
// loop's lock around the whole pass; stop may be null.
int PruneFlows(FlowStore* flows, const std::atomic<bool>* stop, int64_t now);
