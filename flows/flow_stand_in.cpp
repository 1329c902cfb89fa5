// Stand-in of the flow store's neighbour for the start-up: the application
// rule loader, and the probe summaries of the flow store.
#include <atomic>

#include "flows/flow_store.h"
#include "flows/apps/service_names.h"

namespace {
std::atomic<FlowStore*> g_coverage{nullptr};
}

void SetCoverageFlowStore(FlowStore* store) { g_coverage.store(store); }
FlowStore* CoverageFlowStore() { return g_coverage.load(); }

// Probe summaries have no table yet: every batch is refused.
int FlowStore::StoreProbeSummary(int64_t, int64_t, int64_t, const std::vector<FlowSummaryRow>&) { return -1; }

int LoadFlowAppRules(FlowStore*, CDBU*) { return -1; }
std::string FlowAppStatusLine() {
  return "[flows] flow applications: classification on; IANA service names of " + std::string(kFlowServiceNamesDate) +
         " (" + std::to_string(kFlowServiceNameCount) + " entries); 0 application rules in force\n";
}
