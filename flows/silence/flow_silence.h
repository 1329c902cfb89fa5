// The flow-silence pass: per monitored device, its flow exporters; when all
// of them have gone silent (beyond their expected gap, counted from when
// this thread began watching or from when the host's network came back) a
// "flow.silent" event for the device, and "flow.resumed" when one of them
// sends again while the device has a standing silence. The events go to the
// event-alert sink, which turns them into the device's incident and clears
// it. Runs on the upkeep thread; writes nothing to the database itself.
#pragma once

#include <cstdint>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "flows/attribution/flow_attribution.h"

class CDBU;
class ITelemetrySink;

// Kept by one upkeep thread across its passes.
struct FlowSilenceState {
  bool standingLoaded = false;
  std::set<int64_t> standing;  // devices with a standing flow silence
  bool started = false;
  int64_t baseline = 0;
  std::map<std::string, int64_t> firstSeen;  // exporter address and protocol -> first seen while counting
};

struct FlowSilenceOptions {
  bool netBlind = false;
  int64_t restoredAt = 0;
  std::map<std::string, int64_t> devices;  // exporter address -> device id
  std::set<int64_t> monitored;
};

struct FlowSilenceItem {
  int64_t did = 0;
  std::string address;
  std::string message;
};

struct FlowSilenceResult {
  bool counting = false;
  std::vector<FlowSilenceItem> silent;
  std::vector<FlowSilenceItem> resumed;
};

// 0 when the pass ran or had nothing to do, -1 when a database read failed.
int FlowSilencePass(CDBU* db, ITelemetrySink* sink, const FlowSourceState& snapshot, bool netBlind,
                    int64_t restoredAt, int64_t now, FlowSilenceState* state);

bool FlowSilenceCounting(const FlowSourceState& snapshot, const FlowSilenceOptions& options);
void FlowSilenceBaseline(const FlowSourceState& snapshot, const FlowSilenceOptions& options, int64_t now,
                         FlowSilenceState* state);
void FlowSilenceEvaluate(const FlowSourceState& snapshot, const FlowSilenceOptions& options,
                         const FlowSilenceState& state, int64_t now, FlowSilenceResult* result);
bool ExporterSilentSince(const FlowExporterStatusRow& row, int64_t since, int64_t now);
