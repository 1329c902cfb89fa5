// The flow attribution state: the exporter rows the flow store publishes,
// the bound state of each flow listener and the senders the flow gate does
// not analyse, kept once per process behind one lock; the snapshot its
// readers take; and the status of one exporter (idle, receiving, awaiting,
// unrecognized, silent) from its counters and the spacing of its datagrams.
// Not the flow store, and no database work (see exporter_devices.h).
#pragma once

#include <cstdint>
#include <map>
#include <mutex>
#include <set>
#include <string>
#include <vector>

// One exporter as the flow store publishes it.
struct FlowExporterStatusRow {
  std::string address;
  std::string protocol;  // "netflow" or "sflow"
  int64_t packets = 0;
  int64_t records = 0;
  int64_t noRecord = 0;
  int64_t unrecognized = 0;
  int64_t firstSeen = 0;  // Unix s
  int64_t lastSeen = 0;   // Unix s
  int64_t datagramsSinceOpen = 0;
};

// A copy of the attribution state.
struct FlowSourceState {
  int64_t time = 0;
  std::vector<FlowExporterStatusRow> exporters;
  std::map<std::string, int32_t> listeners;  // name -> 1 bound
  std::set<std::string> unanalysedSenders;
};

// The attribution lock: held only around FlowAttributionSnapshot and the
// writers' swaps, never around database work.
std::mutex& FlowAttributionLock();

// Writers; each takes the lock itself.
void PublishFlowExporters(const std::vector<FlowExporterStatusRow>& rows, int64_t time);
void SetFlowListenerState(const std::string& listener, int32_t bound);
void SetUnanalysedSenders(const std::vector<std::string>& addresses);
// Empties the state (a flow store that closes, and tests).
void ClearFlowAttribution();

// The caller holds FlowAttributionLock. published (may be null) says whether
// exporter rows were ever published.
void FlowAttributionSnapshot(FlowSourceState* out, bool* published = nullptr);

enum FlowExporterStatusCode : int32_t {
  kFlowIdle = 0,
  kFlowReceiving = 1,
  kFlowAwaiting = 2,
  kFlowUnrecognized = 3,
  kFlowSilent = 4,
};

// Some listener is bound.
bool FlowListenerBound(const FlowSourceState& state);
// The row's listener is bound and its sender is analysed.
bool ExporterCountsForStatus(const FlowSourceState& state, const FlowExporterStatusRow& row);
// Five mean intervals between datagrams, never under 300 s.
int64_t ExporterExpectedGap(int64_t packets, int64_t firstSeen, int64_t lastSeen);
int32_t FlowExporterStatus(const FlowExporterStatusRow& row, int64_t now);
