// The process-wide flow attribution state and the exporter status rules.
#include "flows/attribution/flow_attribution.h"

#include <utility>

namespace {

struct AttributionState {
  FlowSourceState state;
  bool published = false;
};

AttributionState& State() {
  static AttributionState s;
  return s;
}

}  // namespace

std::mutex& FlowAttributionLock() {
  static std::mutex m;
  return m;
}

void PublishFlowExporters(const std::vector<FlowExporterStatusRow>& rows, int64_t time) {
  std::vector<FlowExporterStatusRow> copy = rows;
  std::lock_guard<std::mutex> lock(FlowAttributionLock());
  State().state.exporters.swap(copy);
  State().state.time = time;
  State().published = true;
}

void SetFlowListenerState(const std::string& listener, int32_t bound) {
  std::lock_guard<std::mutex> lock(FlowAttributionLock());
  State().state.listeners[listener] = bound;
}

void SetUnanalysedSenders(const std::vector<std::string>& addresses) {
  std::set<std::string> set(addresses.begin(), addresses.end());
  std::lock_guard<std::mutex> lock(FlowAttributionLock());
  State().state.unanalysedSenders.swap(set);
}

void ClearFlowAttribution() {
  AttributionState empty;
  std::lock_guard<std::mutex> lock(FlowAttributionLock());
  std::swap(State(), empty);
}

void FlowAttributionSnapshot(FlowSourceState* out, bool* published) {
  if (out != nullptr) *out = State().state;
  if (published != nullptr) *published = State().published;
}

bool FlowListenerBound(const FlowSourceState& state) {
  for (const auto& [name, bound] : state.listeners) {
    if (bound == 1) return true;
  }
  return false;
}

bool ExporterCountsForStatus(const FlowSourceState& state, const FlowExporterStatusRow& row) {
  auto it = state.listeners.find(row.protocol);
  return it != state.listeners.end() && it->second == 1 && state.unanalysedSenders.count(row.address) == 0;
}

int64_t ExporterExpectedGap(int64_t packets, int64_t firstSeen, int64_t lastSeen) {
  if (packets < 2 || lastSeen <= firstSeen) return 300;
  // in 128 bits: counters read back from flows.db may hold any value
  const __int128 gap = (static_cast<__int128>(lastSeen) - firstSeen) / (packets - 1) * 5;
  if (gap > INT64_MAX) return INT64_MAX;
  return gap > 300 ? static_cast<int64_t>(gap) : 300;
}

int32_t FlowExporterStatus(const FlowExporterStatusRow& row, int64_t now) {
  if (row.packets > 0 && row.lastSeen > 0 &&
      static_cast<__int128>(now) - row.lastSeen > ExporterExpectedGap(row.packets, row.firstSeen, row.lastSeen)) {
    return kFlowSilent;
  }
  if (row.records > 0) return kFlowReceiving;
  if (row.packets == 0) return kFlowIdle;
  return row.unrecognized > 0 ? kFlowUnrecognized : kFlowAwaiting;
}
