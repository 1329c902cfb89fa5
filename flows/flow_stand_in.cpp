// Stand-in of the flow store's neighbour for the start-up: the application
// rule loader.
#include <atomic>

#include "flows/flow_store.h"
#include "flows/apps/service_names.h"

namespace {
std::atomic<FlowStore*> g_coverage{nullptr};
}

void SetCoverageFlowStore(FlowStore* store) { g_coverage.store(store); }
FlowStore* CoverageFlowStore() { return g_coverage.load(); }

int LoadFlowAppRules(FlowStore*, CDBU*) { return -1; }
std::string FlowAppStatusLine() {
  return "[flows] flow applications: classification on; IANA service names of " + std::string(kFlowServiceNamesDate) +
         " (" + std::to_string(kFlowServiceNameCount) + " entries); 0 application rules in force\n";
}
