// The "flow" collector: per-interface traffic of a flow exporter from the
// service's own flow store, never asking the device -- the average bits per
// second in or out over the window's whole minutes, or the same as a share
// of each interface's speed as the last interface scan stored it.
#include <cstdio>
#include <ctime>
#include <map>
#include <string>
#include <vector>

#include "collect/collect_job.h"
#include "collect/collect_note.h"
#include "collect/settings/settings_text.h"
#include "collectors/net/service_collectors.h"
#include "flows/attribution/device_flow_states.h"
#include "flows/attribution/exporter_devices.h"
#include "flows/figures/flow_figure_queries.h"
#include "flows/flow_store.h"

namespace {

using InterfaceTotals = std::map<uint32_t, uint64_t>;

std::string IndexText(uint32_t index) {
  char text[16];
  snprintf(text, sizeof text, "%u", index);
  return text;
}

nv_reading_t Reading(uint32_t index, double value) {
  nv_reading_t r;
  r.instance = IndexText(index);
  r.label = r.instance;
  r.value = value;
  return r;
}

}  // namespace

int FlowNotJudged(const char* reason) {
  CollectNote note;
  note.code = CollectNote::kNotJudged;
  note.reason = reason;
  note.Publish();
  return -3;
}

int FlowUtilisation(CDBU* db, const CollectJob& job, const std::string& exporter, int window,
                    const InterfaceTotals& totals, std::vector<nv_reading_t>* out) {
  int64_t device = 0;
  if (exporter == job.address) {
    device = job.did;
  } else {
    std::map<std::string, int64_t> devices;
    if (MapAddressesToDevices(db, {exporter}, &devices) < 0) {
      return FlowNotJudged("Not judged: the exporter's device could not be read from the database");
    }
    const auto found = devices.find(exporter);
    if (found != devices.end()) device = found->second;
  }
  DeviceInterfaceMap interfaces;
  if (device > 0 && LoadDeviceInterfaces(db, {device}, &interfaces) < 0) {
    return FlowNotJudged("Not judged: the interface speeds could not be read from the database");
  }
  CollectNote note;
  for (const auto& [index, bytes] : totals) {
    const auto found = interfaces.find({device, static_cast<int64_t>(index)});
    if (found != interfaces.end() && found->second.speedBps > 0) {
      const double bps = static_cast<double>(bytes) * 8 / window;
      out->push_back(Reading(index, bps * 100 / static_cast<double>(found->second.speedBps)));
      continue;
    }
    note.missing_instances.push_back(IndexText(index));
    note.missing_labels.push_back(IndexText(index));
    note.missing_reasons.push_back(device > 0 ? "speed not known: scan interfaces to see percent"
                                              : "speed not known: the exporter is not the address of any device");
  }
  if (!note.missing_instances.empty()) note.Publish();
  return 0;
}

int CollectFlow(void* context, const CollectJob& job, std::vector<nv_reading_t>* readings) {
  auto* ctx = static_cast<nv_flow_collector_ctx_t*>(context);
  if (!readings || job.method != "flow" || !ctx || !ctx->store) return -1;
  const std::string metric = SettingGet(job.cfg, "metric", "");
  const bool inbound = metric == "iface_in_bps" || metric == "iface_in_util";
  const bool outbound = metric == "iface_out_bps" || metric == "iface_out_util";
  if (!inbound && !outbound) return -1;
  const bool util = metric == "iface_in_util" || metric == "iface_out_util";
  if (util && !ctx->db) return -1;
  int32_t window = SettingGetInt(job.cfg, "window", 300);
  if (window <= 0) window = 300;
  const std::string exporter = SettingGet(job.cfg, "exporter", job.address);
  // A settings text: it reaches the store only as a bound address.
  if (exporter.empty() || !IsExporterAddressText(exporter)) return -1;

  const int64_t now = static_cast<int64_t>(time(nullptr));
  const int64_t to = now - now % 60;
  const int64_t from = to - window;
  ctx->store->Flush(now);
  std::vector<FlowIfaceRow> rows;
  if (CFlowFigures(ctx->store).InterfaceSeries(from, exporter, &rows, to, -1) < 0) return -1;
  if (rows.empty() && (CFlowFigures(ctx->store).SummaryInterfaceSeries(0, from, exporter, &rows, to) < 0 || rows.empty())) {
    return -1;
  }
  InterfaceTotals totals;
  for (const FlowIfaceRow& row : rows) {
    totals[static_cast<uint32_t>(row.if_index)] += static_cast<uint64_t>(inbound ? row.in_bytes : row.out_bytes);
  }
  if (util) return FlowUtilisation(ctx->db, job, exporter, window, totals, readings);
  for (const auto& [index, bytes] : totals) readings->push_back(Reading(index, static_cast<double>(bytes) * 8 / window));
  return 0;
}
