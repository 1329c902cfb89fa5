// Stand-ins of the flow store's figure queries: until they are built every
// query fails.
#include "flows/flow_store.h"
#include "service/not_built.h"

namespace {

int NotBuilt() {
  LogNotBuiltOnce("flows", "the flow store queries");
  return -1;
}

}  // namespace

int64_t FlowStore::AppHistoryStart() { return NotBuilt(); }
int FlowStore::TopTalkers(int64_t, const std::string&, int, std::vector<FlowFigureRow>*, int64_t, int64_t) {
  return NotBuilt();
}
int FlowStore::TopTalkersWithHours(int64_t, int64_t, int64_t, int64_t, const std::string&, int,
                                   std::vector<FlowFigureRow>*) {
  return NotBuilt();
}
int FlowStore::TopTalkersAllSources(int64_t, int64_t, int64_t, int64_t, const std::string&, int64_t, int,
                                    std::vector<FlowFigureRow>*, int64_t*, int64_t*) {
  return NotBuilt();
}
int FlowStore::TopConversations(int64_t, const std::string&, int, std::vector<FlowConversationRow>*, int64_t,
                                int64_t) {
  return NotBuilt();
}
int FlowStore::DscpTotals(int64_t, const std::string&, std::vector<FlowDscpRow>*, int64_t, int64_t) {
  return NotBuilt();
}
int FlowStore::DscpTotalsWithHours(int64_t, int64_t, const std::string&, std::vector<FlowDscpRow>*) {
  return NotBuilt();
}
int FlowStore::AppTotals(int64_t, const std::string&, std::vector<FlowAppRow>*, int64_t, int64_t) {
  return NotBuilt();
}
int FlowStore::AppTotalsWithHours(int64_t, int64_t, const std::string&, std::vector<FlowAppRow>*) {
  return NotBuilt();
}
