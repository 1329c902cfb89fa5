// CProbeFlowCollector: the probe's own NetFlow and sFlow receivers, its
// flow store "flows-probe.db" in the data folder, and what it ships of
// them to the central: the top-N summaries of each period (kind 33) or,
// while raw forwarding is on, the records themselves (kind 34). The plan
// switches it (ApplyPlanFlow), the collection thread ticks it and fills the
// health beat's flow fields with it. Not the receivers (telemetry/listeners/
// flow/) nor the store (flows/).
#pragma once

#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "flows/flow_rows.h"
#include "probes/link/probe_link.pb.h"
#include "telemetry/flow_record.h"

class CNetflowReceiver;
class CProbeShipper;
class CSflowReceiver;
class FlowStore;

// The texts and exporter rows a filled health beat points into; lives as
// long as the beat is shipped.
struct probe_flow_health_t {
  std::vector<std::string> texts;
  std::vector<probe_exporter_t> exporters;
};

class CProbeFlowCollector {
 public:
  static constexpr size_t kRawBufferLimit = 5000;
  static constexpr size_t kRawBatchRows = 500;
  static constexpr int64_t kRawMaxWaitSeconds = 5;
  static constexpr int64_t kPruneSeconds = 3600;
  static constexpr int kRetentionDays = 2;
  static constexpr size_t kHealthExporters = 16;

  explicit CProbeFlowCollector(const std::string& dataFolder);
  ~CProbeFlowCollector();
  CProbeFlowCollector(const CProbeFlowCollector&) = delete;
  CProbeFlowCollector& operator=(const CProbeFlowCollector&) = delete;

  // Starts, changes or stops the receivers; a period or top-N of 0 or less
  // keeps the one in force. 0.
  int Configure(bool enable, uint32_t netflowPort, uint32_t sflowPort, int period, int topN, bool raw);
  // Once a second while the probe is not paused: the rows shipped.
  int Tick(int64_t now, CProbeShipper* shipper);
  // Fields 8 to 15 of the beat, pointing into keep.
  void FillHealth(probe_health_t* beat, probe_flow_health_t* keep);
  // Stops the receivers and closes the store.
  void Stop();
  // The store's record hook while raw forwarding is on (context: the
  // collector).
  static void OnRawRecord(const FlowRecord& record, void* collector);

  // The settings in force, for notes and tests.
  bool Running();
  bool Raw();
  int Period();
  int TopN();
  bool NetflowRunning();
  bool SflowRunning();
  bool StoreOpen();
  FlowStore* Store() { return store_.get(); }

 private:
  void StartReceiversLocked();
  void StopReceiversLocked();
  void ClearRawLocked();
  int ShipRawLocked(int64_t now, CProbeShipper* shipper);
  int ShipSummariesLocked(int64_t now, CProbeShipper* shipper);

  const std::string folder_;
  std::unique_ptr<FlowStore> store_;
  std::unique_ptr<CNetflowReceiver> netflow_;
  std::unique_ptr<CSflowReceiver> sflow_;
  bool running_ = false;
  uint32_t netflowPort_ = 0;
  uint32_t sflowPort_ = 0;
  int period_ = 60;
  int topN_ = 10;
  bool raw_ = false;
  int64_t lastPeriod_ = 0;
  int64_t lastPrune_ = 0;
  bool storeOpen_ = false;
  std::mutex settings_;  // everything above; rawMutex_ is taken inside it

  std::mutex rawMutex_;
  std::vector<FlowRecord> rawBuffer_;
  int64_t oldestRaw_ = 0;
  int64_t droppedSince_ = 0;
  int64_t droppedTotal_ = 0;
};

// One period's summary rows of the store's own flows: kinds 1 talkers, 2
// conversations, 3 interfaces (per exporter and ifIndex), 4 DSCP; nothing
// for a period below 1, top-N below 1 counts as 10.
std::vector<FlowSummaryRow> ProbeFlowSummary(FlowStore* store, int period, int64_t start, int topN);

// The plan's flow settings applied to the collector (enabled only when the
// plan enables flows and the probe is not paused); a change of state is
// shipped as a note ("flow collection enabled (...)" or "... disabled (...)").
void ApplyPlanFlow(CProbeFlowCollector* collector, const plan_flow_t* flow, bool paused, CProbeShipper* shipper);
