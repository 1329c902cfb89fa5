// Stand-ins of the flow store and its neighbours for the start-up.
#include <atomic>

#include "flows/flow_store.h"
#include "service/not_built.h"

namespace {
std::atomic<FlowStore*> g_coverage{nullptr};
}

int FlowStore::Open(const char*) {
  LogNotBuiltOnce("flows", "the flow store");
  return -1;
}

void FlowStore::Close() { accepting_.store(false); }

void SetCoverageFlowStore(FlowStore* store) { g_coverage.store(store); }
FlowStore* CoverageFlowStore() { return g_coverage.load(); }

void FlowGateInit(CDBU*) {}
int FlowGateLoad() { return -1; }
std::string FlowGateSettingsSummary() { return std::string(); }
void FlowGateSetNoticeSink(CEventAlertSink*) {}
int LoadFlowAppRules(FlowStore*, CDBU*) { return -1; }
std::string FlowAppStatusLine() { return std::string(); }

int CountryDatabaseOpen(int* status, const char*, std::string* reason) {
  *status = 0;
  *reason = "the country database is not built into this program yet";
  return -1;
}

std::string CountryDatabaseStartLine() {
  return "[flows] country database: not built into this program yet -- flow countries are not shown\n";
}
