// The flow store published for the coverage figures of the console.
#include <atomic>

#include "flows/flow_store.h"

namespace {
std::atomic<FlowStore*> g_coverage{nullptr};
}

void SetCoverageFlowStore(FlowStore* store) { g_coverage.store(store); }
FlowStore* CoverageFlowStore() { return g_coverage.load(); }
