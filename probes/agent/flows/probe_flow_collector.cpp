// The probe-site flow collector: receivers, store, summaries and raw
// batches.
#include "probes/agent/flows/probe_flow_collector.h"

#include <sys/stat.h>

#include <algorithm>
#include <cstdio>
#include <ctime>
#include <map>
#include <utility>

#include "flows/figures/flow_figure_queries.h"
#include "flows/flow_store.h"
#include "flows/listeners/netflow_receiver.h"
#include "flows/listeners/sflow_receiver.h"
#include "probes/agent/session/probe_shipper.h"
#include "probes/link/probe_envelope.h"
#include "service/log/log.h"

namespace {

char* Text(const std::string& text) { return const_cast<char*>(text.c_str()); }

}  // namespace

CProbeFlowCollector::CProbeFlowCollector(const std::string& dataFolder)
    : folder_(dataFolder), store_(std::make_unique<FlowStore>()) {}

CProbeFlowCollector::~CProbeFlowCollector() { Stop(); }

void CProbeFlowCollector::StopReceiversLocked() {
  netflow_.reset();  // the receivers' destructors stop them
  sflow_.reset();
}

void CProbeFlowCollector::ClearRawLocked() {
  std::lock_guard<std::mutex> raw(rawMutex_);
  rawBuffer_.clear();
  rawBuffer_.shrink_to_fit();
  oldestRaw_ = 0;
}

void CProbeFlowCollector::StartReceiversLocked() {
  if (!storeOpen_) {
    const std::string path = folder_ + "/flows-probe.db";
    if (store_->Open(path) == 0) {
      chmod(path.c_str(), 0600);
      store_->SetRetentionDays(kRetentionDays);
      storeOpen_ = true;
    } else {
      LogPrintf("[flow] %s could not be opened: the receivers run without storing flows\n", path.c_str());
    }
  }
  if (topN_ > 0) store_->SetTopTalkersPerMinute(topN_);
  if (netflowPort_ > 0 && !netflow_) {
    netflow_ = std::make_unique<CNetflowReceiver>(static_cast<int>(netflowPort_));
    SetReceiverFlowStore(netflow_.get(), store_.get());
    netflow_->Start(nullptr);
  }
  if (sflowPort_ > 0 && !sflow_) {
    sflow_ = std::make_unique<CSflowReceiver>(static_cast<int>(sflowPort_));
    SetReceiverFlowStore(sflow_.get(), store_.get());
    sflow_->Start(nullptr);
  }
}

int CProbeFlowCollector::Configure(bool enable, uint32_t netflowPort, uint32_t sflowPort, int period, int topN,
                                   bool raw) {
  std::lock_guard<std::mutex> lock(settings_);
  if (period > 0) period_ = period;
  if (topN > 0) topN_ = topN;
  if (!enable) {
    if (running_) {
      StopReceiversLocked();
      running_ = false;
      printf("[flow] site-local collection stopped\n");
      fflush(stdout);
    }
    store_->SetRecordHook(nullptr, nullptr);
    raw_ = false;
    ClearRawLocked();
    netflowPort_ = netflowPort;
    sflowPort_ = sflowPort;
    return 0;
  }
  if (running_ && netflowPort != netflowPort_) netflow_.reset();
  if (running_ && sflowPort != sflowPort_) sflow_.reset();
  netflowPort_ = netflowPort;
  sflowPort_ = sflowPort;
  if (netflowPort_ == 0) netflow_.reset();
  if (sflowPort_ == 0) sflow_.reset();
  StartReceiversLocked();
  if (!running_) {
    printf("[flow] site-local collection started (netflow:%d sflow:%d, period %ds, top-%d)\n",
           static_cast<int>(netflowPort_), static_cast<int>(sflowPort_), period_, topN_);
    fflush(stdout);
    running_ = true;
  }
  if (raw != raw_) {
    if (raw) {
      store_->SetRecordHook(&CProbeFlowCollector::OnRawRecord, this);
      lastPeriod_ = 0;
      printf("[flow] raw forwarding ON (summaries suppressed while raw ships)\n");
    } else {
      store_->SetRecordHook(nullptr, nullptr);
      ClearRawLocked();
      printf("[flow] raw forwarding OFF (per-period summaries resume)\n");
    }
    fflush(stdout);
    raw_ = raw;
  }
  return 0;
}

void CProbeFlowCollector::OnRawRecord(const FlowRecord& record, void* collector) {
  auto* self = static_cast<CProbeFlowCollector*>(collector);
  std::lock_guard<std::mutex> raw(self->rawMutex_);
  if (self->rawBuffer_.size() < kRawBufferLimit) {
    if (self->rawBuffer_.empty()) self->oldestRaw_ = static_cast<int64_t>(time(nullptr));
    self->rawBuffer_.push_back(record);
  } else {
    ++self->droppedSince_;
    ++self->droppedTotal_;
  }
}

int CProbeFlowCollector::Tick(int64_t now, CProbeShipper* shipper) {
  std::lock_guard<std::mutex> lock(settings_);
  if (!running_ || !storeOpen_ || !shipper) return 0;
  store_->Flush(now);
  if (lastPrune_ == 0 || now - lastPrune_ >= kPruneSeconds) {
    store_->PruneAndCompact(now);
    lastPrune_ = now;
  }
  return raw_ ? ShipRawLocked(now, shipper) : ShipSummariesLocked(now, shipper);
}

int CProbeFlowCollector::ShipRawLocked(int64_t now, CProbeShipper* shipper) {
  std::vector<FlowRecord> taken;
  int64_t dropped = 0;
  {
    std::lock_guard<std::mutex> raw(rawMutex_);
    const bool due = rawBuffer_.size() >= kRawBatchRows ||
                     (!rawBuffer_.empty() && now - oldestRaw_ >= kRawMaxWaitSeconds) ||
                     (!rawBuffer_.empty() && droppedSince_ > 0);
    if (!due) return 0;
    taken.swap(rawBuffer_);
    dropped = droppedSince_;
    droppedSince_ = 0;
    oldestRaw_ = 0;
  }
  int shipped = 0;
  std::vector<flow_raw_record_t> rows;
  for (size_t at = 0; at < taken.size(); at += kRawBatchRows) {
    const size_t end = std::min(taken.size(), at + kRawBatchRows);
    rows.assign(end - at, flow_raw_record_t_init_zero);
    for (size_t i = at; i < end; ++i) {
      const FlowRecord& r = taken[i];
      flow_raw_record_t& w = rows[i - at];
      w.exporter = Text(r.exporter_ip);
      w.src_addr = Text(r.src);
      w.dst_addr = Text(r.dst);
      w.src_port = r.src_port;
      w.dst_port = r.dst_port;
      w.protocol = r.proto;
      w.tos = r.tos;
      w.in_if = r.in_if;
      w.out_if = r.out_if;
      w.bytes = r.bytes;
      w.packets = r.packets;
      w.time = static_cast<uint64_t>(r.ts_unix);
    }
    flow_raw_batch_t batch = flow_raw_batch_t_init_zero;
    batch.records = rows.data();
    batch.records_count = static_cast<pb_size_t>(rows.size());
    batch.dropped = at == 0 ? static_cast<uint64_t>(dropped) : 0;
    if (shipper->Ship(kBodyFlowRawBatch, &batch) != 0) {
      shipped += static_cast<int>(rows.size());
    } else {
      // not spooled: counted as dropped raw records
      std::lock_guard<std::mutex> raw(rawMutex_);
      droppedSince_ += static_cast<int64_t>(rows.size()) + static_cast<int64_t>(batch.dropped);
      droppedTotal_ += static_cast<int64_t>(rows.size());
    }
  }
  return shipped;
}

int CProbeFlowCollector::ShipSummariesLocked(int64_t now, CProbeShipper* shipper) {
  const int64_t p0 = now - (now % period_);
  if (lastPeriod_ == 0) {
    lastPeriod_ = p0;
    return 0;
  }
  int shipped = 0;
  for (int64_t w = lastPeriod_; w < p0; w += period_) {
    std::vector<FlowSummaryRow> rows = ProbeFlowSummary(store_.get(), period_, w, topN_);
    if (rows.empty()) continue;
    std::vector<flow_summary_row_t> wire(rows.size(), flow_summary_row_t_init_zero);
    for (size_t i = 0; i < rows.size(); ++i) {
      const FlowSummaryRow& r = rows[i];
      flow_summary_row_t& o = wire[i];
      o.dimension = static_cast<uint32_t>(r.kind);
      o.text_a = Text(r.exporter_ip);
      o.text_b = Text(r.a);
      o.text_c = Text(r.b);
      o.port_a = r.if_index;
      o.port_b = r.dst_port;
      o.protocol = r.proto;
      o.extra = r.dscp;
      o.count_a = static_cast<uint64_t>(r.bytes);
      o.count_b = static_cast<uint64_t>(r.packets);
      o.count_c = static_cast<uint64_t>(r.out_bytes);
    }
    flow_summary_batch_t batch = flow_summary_batch_t_init_zero;
    batch.period_start = static_cast<uint64_t>(w);
    batch.period_s = static_cast<uint32_t>(period_);
    batch.rows = wire.data();
    batch.rows_count = static_cast<pb_size_t>(wire.size());
    if (shipper->Ship(kBodyFlowSummaryBatch, &batch) != 0) shipped += static_cast<int>(wire.size());
  }
  lastPeriod_ = p0;
  if (shipped > 0) {
    printf("[flow] shipped %d summary row(s)\n", shipped);
    fflush(stdout);
  }
  return shipped;
}

std::vector<FlowSummaryRow> ProbeFlowSummary(FlowStore* store, int period, int64_t start, int topN) {
  std::vector<FlowSummaryRow> rows;
  if (!store || period < 1) return rows;
  if (topN < 1) topN = 10;
  const int64_t end = start + period;
  std::vector<FlowFigureRow> figures;
  if (CFlowFigures(store).TopTalkers(start, "", topN, &figures, end, 0) > 0) {
    for (const FlowFigureRow& f : figures) {
      FlowSummaryRow r;
      r.kind = 1;
      r.a = f.src;
      r.bytes = f.bytes;
      r.packets = f.packets;
      rows.push_back(std::move(r));
    }
  }
  figures.clear();
  if (CFlowFigures(store).TopConversations(start, "", topN, &figures, end, 0) > 0) {
    for (const FlowFigureRow& f : figures) {
      FlowSummaryRow r;
      r.kind = 2;
      r.a = f.src;
      r.b = f.dst;
      r.proto = f.proto;
      r.dst_port = f.dst_port;
      r.dscp = f.dscp;
      r.bytes = f.bytes;
      r.packets = f.packets;
      rows.push_back(std::move(r));
    }
  }
  std::vector<FlowIfaceRow> ifaces;
  if (CFlowFigures(store).InterfaceSeries(start, "", &ifaces, end, 0) > 0) {
    std::map<std::pair<std::string, int32_t>, std::pair<int64_t, int64_t>> sums;
    for (const FlowIfaceRow& i : ifaces) {
      auto& sum = sums[{i.exporter, i.if_index}];
      sum.first += i.in_bytes;
      sum.second += i.out_bytes;
    }
    for (const auto& [key, sum] : sums) {
      FlowSummaryRow r;
      r.kind = 3;
      r.exporter_ip = key.first;
      r.if_index = static_cast<uint32_t>(key.second);
      r.bytes = sum.first;
      r.out_bytes = sum.second;
      rows.push_back(std::move(r));
    }
  }
  figures.clear();
  if (CFlowFigures(store).DscpTotals(start, "", &figures, end, 0) > 0) {
    for (const FlowFigureRow& f : figures) {
      FlowSummaryRow r;
      r.kind = 4;
      r.dscp = f.dscp;
      r.bytes = f.bytes;
      r.packets = f.packets;
      rows.push_back(std::move(r));
    }
  }
  return rows;
}

void CProbeFlowCollector::FillHealth(probe_health_t* beat, probe_flow_health_t* keep) {
  if (!beat || !keep) return;
  std::lock_guard<std::mutex> lock(settings_);
  beat->flow_on = running_;
  beat->nf_port = netflowPort_;
  beat->sf_port = sflowPort_;
  beat->raw = running_ && raw_;
  {
    std::lock_guard<std::mutex> raw(rawMutex_);
    beat->raw_dropped = static_cast<uint64_t>(droppedTotal_);
  }
  beat->nf_bound = false;
  beat->sf_bound = false;
  beat->exporters = nullptr;
  beat->exporters_count = 0;
  keep->texts.clear();
  keep->exporters.clear();
  if (!storeOpen_) return;
  std::vector<FlowListenerState> listeners;
  std::vector<FlowExporterEntry> exporters;
  store_->GetReceiverState(&listeners, &exporters);
  for (const FlowListenerState& l : listeners) {
    if (l.name == "netflow") beat->nf_bound = l.bound;
    if (l.name == "sflow") beat->sf_bound = l.bound;
  }
  // the most recently seen ones
  const size_t n = std::min(exporters.size(), kHealthExporters);
  std::partial_sort(exporters.begin(), exporters.begin() + static_cast<std::ptrdiff_t>(n), exporters.end(),
                    [](const FlowExporterEntry& a, const FlowExporterEntry& b) {
                      return a.row.last_seen > b.row.last_seen;
                    });
  exporters.resize(n);
  keep->texts.reserve(2 * n);
  for (const FlowExporterEntry& e : exporters) {
    keep->texts.push_back(e.row.exporter_ip);
    keep->texts.push_back(e.row.proto);
  }
  for (size_t i = 0; i < n; ++i) {
    const FlowExporterRow& row = exporters[i].row;
    probe_exporter_t out = probe_exporter_t_init_zero;
    out.exporter = Text(keep->texts[2 * i]);
    out.proto = Text(keep->texts[2 * i + 1]);
    out.packets = static_cast<uint64_t>(row.packets);
    out.records = static_cast<uint64_t>(row.records);
    out.no_record = static_cast<uint64_t>(row.no_record);
    out.unrecognized = static_cast<uint64_t>(row.unrecognized);
    out.last_seen = static_cast<uint64_t>(row.last_seen);
    keep->exporters.push_back(out);
  }
  beat->exporters = keep->exporters.empty() ? nullptr : keep->exporters.data();
  beat->exporters_count = static_cast<pb_size_t>(keep->exporters.size());
}

void CProbeFlowCollector::Stop() {
  std::lock_guard<std::mutex> lock(settings_);
  StopReceiversLocked();
  if (storeOpen_) {
    store_->SetRecordHook(nullptr, nullptr);
    store_->Close();
    storeOpen_ = false;
  }
  running_ = false;
}

bool CProbeFlowCollector::Running() {
  std::lock_guard<std::mutex> lock(settings_);
  return running_;
}
bool CProbeFlowCollector::Raw() {
  std::lock_guard<std::mutex> lock(settings_);
  return raw_;
}
int CProbeFlowCollector::Period() {
  std::lock_guard<std::mutex> lock(settings_);
  return period_;
}
int CProbeFlowCollector::TopN() {
  std::lock_guard<std::mutex> lock(settings_);
  return topN_;
}
bool CProbeFlowCollector::NetflowRunning() {
  std::lock_guard<std::mutex> lock(settings_);
  return netflow_ != nullptr;
}
bool CProbeFlowCollector::SflowRunning() {
  std::lock_guard<std::mutex> lock(settings_);
  return sflow_ != nullptr;
}
bool CProbeFlowCollector::StoreOpen() {
  std::lock_guard<std::mutex> lock(settings_);
  return storeOpen_;
}

void ApplyPlanFlow(CProbeFlowCollector* collector, const plan_flow_t* flow, bool paused, CProbeShipper* shipper) {
  if (!collector) return;
  const bool wanted = flow && flow->enable;
  const bool enable = wanted && !paused;
  const bool wasRunning = collector->Running();
  if (flow) {
    collector->Configure(enable, flow->netflow_port, flow->sflow_port, static_cast<int>(flow->period_s),
                         static_cast<int>(flow->top_n), flow->ship_raw);
  } else {
    collector->Configure(false, 0, 0, 0, 0, false);
  }
  if (enable == wasRunning) return;
  char note[200];
  if (enable) {
    snprintf(note, sizeof note, "flow collection enabled (netflow:%u sflow:%u, period %ds, top-%d, raw %s)",
             flow->netflow_port, flow->sflow_port, collector->Period(), collector->TopN(),
             flow->ship_raw ? "on" : "off");
  } else {
    snprintf(note, sizeof note, "flow collection disabled (%s)",
             wanted ? "probe paused: the flow receivers are stopped until it resumes" : "switched off by central");
  }
  ShipProbeNote(shipper, 0, note);
  LogPrintf("[flow] %s\n", note);
}
