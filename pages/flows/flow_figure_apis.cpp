// The flows controller's other figures: traffic per DSCP class with the
// application totals, bytes per exporter interface named after the
// inventory, the receiver status with the remote probes, and the sites of
// the site picker.
#include <set>
#include <string>
#include <vector>

#include "flows/figures/figure_statement.h"
#include "flows/figures/flow_figures.h"
#include "flows/figures/flow_figure_queries.h"
#include "flows/flow_store.h"
#include "flows/flow_window.h"
#include "flows/gate/flow_gate.h"
#include "pages/flows/flow_coverage.h"
#include "pages/flows/flow_device_joins.h"
#include "pages/flows/flow_figure_args.h"
#include "pages/flows/flow_health_json.h"
#include "pages/flows/flow_helpers.h"
#include "pages/flows/flow_json.h"
#include "pages/flows/flows_controller.h"
#include "service/text/json_text.h"
#include "storage/dbu/dbu.h"
#include "web/server/web_request.h"
#include "web/server/db_read_failure.h"

namespace {

constexpr int64_t kSiteDataSeconds = 604800;

int Send(CWebRequest* request, const std::string& body) {
  return request->SendJson(body.data(), static_cast<int>(body.size()));
}

int SendError(CWebRequest* request, const char* error) {
  return Send(request, std::string("{\"ok\":false,\"error\":\"") + error + "\"}");
}

void Text(std::string* out, const char* name, const std::string& value) {
  *out += "\"";
  *out += name;
  *out += "\":\"";
  JsonEscapeAppend(out, value);
  *out += "\"";
}

// The window's hour part and minute start.
struct FlowSplit {
  bool hours = false;
  int64_t hourFrom = 0;
  int64_t hourTo = 0;
  int64_t minuteFrom = 0;
};

FlowSplit SplitWindow(FlowStore* store, int64_t since) {
  FlowSplit s;
  s.hours = FlowWindowSplit(&s.hourFrom, &s.hourTo, since, 0, store->MinuteFloor(), store->HourlyHistoryStart(),
                            &s.minuteFrom);
  return s;
}

// The probe ids of one statement with one time bound, on the figure
// connection; false when it could not be read.
bool ProbeIds(FlowStore* store, const char* sql, int64_t from, std::set<int64_t>* out) {
  std::vector<int64_t> ids;
  const int rc = store->RunFigureQuery([&](sqlite3* db) {
    FigureStatement st(db, sql);
    if (!st) return -1;
    st.Int(from);
    return st.Rows([&](sqlite3_stmt* s) { ids.push_back(FigureInt(s, 0)); }) ? 0 : -1;
  });
  if (rc < 0) return false;
  out->insert(ids.begin(), ids.end());
  return true;
}

void IfaceRowsToPoints(const std::vector<FlowIfaceRow>& rows, std::vector<nv_flow_iface_point_t>* points) {
  for (const FlowIfaceRow& r : rows) points->push_back({r.ts, r.exporter, r.if_index, r.in_bytes, r.out_bytes});
}

int ReceiverProbeRow(void* user, void* row, const unsigned long* lengths, int columns) {
  if (columns < 4) return 0;
  nv_flow_receiver_probe_t p;
  p.pbid = CDBU::ColumnInt64(row, 0);
  p.name = CDBU::ColumnText(row, lengths, 1);
  p.status = CDBU::ColumnText(row, lengths, 2);
  p.health = CDBU::ColumnIsNull(row, 3) ? std::string("{}") : CDBU::ColumnText(row, lengths, 3);
  static_cast<std::vector<nv_flow_receiver_probe_t>*>(user)->push_back(std::move(p));
  return 0;
}

int SiteProbeRow(void* user, void* row, const unsigned long* lengths, int columns) {
  if (columns < 4) return 0;
  nv_flow_site_t s;
  s.pbid = CDBU::ColumnInt64(row, 0);
  s.name = CDBU::ColumnText(row, lengths, 1);
  s.status = CDBU::ColumnText(row, lengths, 2);
  s.flow = CDBU::ColumnIsNull(row, 3) ? 0 : CDBU::ColumnInt64(row, 3);
  static_cast<std::vector<nv_flow_site_t>*>(user)->push_back(std::move(s));
  return 0;
}

void ClearReceiverProbes(void* user) { static_cast<std::vector<nv_flow_receiver_probe_t>*>(user)->clear(); }
void ClearSites(void* user) { static_cast<std::vector<nv_flow_site_t>*>(user)->clear(); }

}  // namespace

int CWGUIModelViewControllerNV_Flows::ApiDscp(CWebRequest* request) {
  FlowStore* store = store_;
  if (store == nullptr) return SendError(request, "flow store not available");
  const nv_flow_figure_args_t a = ReadFlowFigureArgs(request, Now());
  const FlowSplit split = SplitWindow(store, a.since);
  std::vector<FlowFigureRow> rows;
  bool read = ReadFlowRowsBySelector(
      a.pbid,
      [&](int64_t probe, std::vector<FlowFigureRow>* out) {
        return CFlowFigures(store).DscpTotals(split.minuteFrom, a.exporter, out, 0, probe);
      },
      [&](int64_t probe, std::vector<FlowFigureRow>* out) {
        return CFlowFigures(store).SummaryDscpTotals(probe, split.minuteFrom, a.exporter, out);
      },
      MergeDscpRows, &rows);
  if (read && split.hours &&
      CFlowFigures(store).DscpTotalsWithHours(split.hourFrom, split.hourTo, a.exporter, a.pbid, &rows) < 0)
    read = false;
  if (!read) return SendError(request, "query failed");

  const bool apps = FlowQueryNumber(request, "apps", 0) != 0;
  std::vector<FlowAppRow> appRows;
  bool available = false, summaries = false;
  int64_t appsSince = 0;
  if (apps) {
    available = CFlowFigures(store).AppTotals(split.minuteFrom, a.exporter, &appRows, 0, a.pbid) >= 0;
    if (available && split.hours)
      available = CFlowFigures(store).AppTotalsWithHours(split.hourFrom, split.hourTo, a.exporter, a.pbid, &appRows) >= 0;
    if (available) {
      appsSince = CFlowFigures(store).AppHistoryStart();
      available = appsSince >= 0;
    }
    if (available && a.pbid != 0) {
      std::set<int64_t> ids;
      if (ProbeIds(store, "SELECT DISTINCT pbid FROM nv_flow_summary WHERE period_start >= ? ORDER BY pbid", a.since,
                   &ids))
        summaries = a.pbid < 0 ? !ids.empty() : ids.count(a.pbid) > 0;
    }
  }

  std::string out;
  out += "{\"ok\":true,\"now\":" + std::to_string(a.now) + ",\"classes\":[";
  for (size_t i = 0; i < rows.size(); ++i) {
    if (i > 0) out += ",";
    out += "{\"dscp\":" + std::to_string(static_cast<unsigned>(rows[i].dscp)) +
           ",\"bytes\":" + std::to_string(rows[i].bytes) + ",\"packets\":" + std::to_string(rows[i].packets) + "}";
  }
  out += "],\"coverage\":" +
         FlowCoverageFragment(Database(), store, a.since, a.now, a.pbid, nullptr, FlowDataFloor(store));
  if (apps) out += FlowAppsJson(available, appRows, appsSince, summaries);
  out += "}";
  return Send(request, out);
}

int CWGUIModelViewControllerNV_Flows::ApiIfaces(CWebRequest* request) {
  FlowStore* store = store_;
  if (store == nullptr) return SendError(request, "flow store not available");
  const nv_flow_figure_args_t a = ReadFlowFigureArgs(request, Now());
  const FlowSplit split = SplitWindow(store, a.since);
  std::vector<nv_flow_iface_point_t> points;
  bool read = true;
  if (split.hours) {
    std::vector<FlowSeriesRow> hours;
    if (CFlowFigures(store).HourSeriesIface(split.hourFrom, split.hourTo, 3600, a.exporter, a.pbid, &hours) < 0) {
      read = false;
    } else {
      for (const FlowSeriesRow& r : hours) points.push_back({r.ts, r.exporter, r.if_index, r.a, r.b});
    }
  }
  if (read) {
    std::vector<FlowIfaceRow> first, second;
    if (a.pbid == 0) {
      read = CFlowFigures(store).InterfaceSeries(split.minuteFrom, a.exporter, &first, 0, 0) >= 0;
    } else if (a.pbid > 0) {
      read = CFlowFigures(store).SummaryInterfaceSeries(a.pbid, split.minuteFrom, a.exporter, &first, 0) >= 0;
      if (CFlowFigures(store).InterfaceSeries(split.minuteFrom, a.exporter, &second, 0, a.pbid) < 0) second.clear();
    } else {
      read = CFlowFigures(store).InterfaceSeries(split.minuteFrom, a.exporter, &first, 0, -1) >= 0;
      if (CFlowFigures(store).SummaryInterfaceSeries(0, split.minuteFrom, a.exporter, &second, 0) < 0) second.clear();
    }
    IfaceRowsToPoints(first, &points);
    IfaceRowsToPoints(second, &points);
  }
  if (!read) return SendError(request, "query failed");

  CDBU* db = Database();
  FlowDeviceRefMap devices;
  FlowIfaceNameMap interfaces;
  bool joined = false, joinFailed = false;
  if (db != nullptr) {
    std::vector<std::string> addresses;
    addresses.reserve(points.size());
    for (const nv_flow_iface_point_t& p : points) addresses.push_back(p.exporter);
    joinFailed = FlowInterfaceNames(db, addresses, &devices, &interfaces) < 0;
    joined = !joinFailed;
  }
  std::string out;
  out.reserve(128 + points.size() * (joined ? 160 : 80));
  out += "{\"ok\":true,\"now\":" + std::to_string(a.now) + ",\"points\":[";
  for (size_t i = 0; i < points.size(); ++i) {
    const nv_flow_iface_point_t& p = points[i];
    if (i > 0) out += ",";
    out += "{\"ts\":" + std::to_string(p.t) + ",";
    Text(&out, "exporter", p.exporter);
    out += ",\"if\":" + std::to_string(p.if_index) + ",\"in\":" + std::to_string(p.in) +
           ",\"out\":" + std::to_string(p.out);
    if (joined) {
      const auto device = devices.find(p.exporter);
      const int64_t did = device != devices.end() ? device->second.did : 0;
      const auto iface = interfaces.find({did, static_cast<int64_t>(p.if_index)});
      static const nv_flow_iface_name_t kNone;
      const nv_flow_iface_name_t& name = iface != interfaces.end() ? iface->second : kNone;
      out += ",\"did\":" + std::to_string(did) + ",";
      Text(&out, "device", device != devices.end() ? device->second.name : std::string());
      out += ",";
      Text(&out, "name", name.name);
      out += ",";
      Text(&out, "alias", name.alias);
      out += ",\"speed\":" + std::to_string(name.speed);
    }
    out += "}";
  }
  out += "]";
  if (joinFailed) out += ",\"join_failed\":true";
  out += ",\"coverage\":" +
         FlowCoverageFragment(db, store, a.since, a.now, a.pbid, nullptr, FlowDataFloor(store)) + "}";
  return Send(request, out);
}

int CWGUIModelViewControllerNV_Flows::ApiReceiver(CWebRequest* request) {
  FlowStore* store = store_;
  const int64_t now = Now();
  std::vector<FlowListenerState> listeners;
  std::vector<FlowExporterEntry> exporters;
  if (store != nullptr) store->GetReceiverState(&listeners, &exporters);
  CDBU* db = Database();
  bool resolveFailed = false;
  FlowExporterDeviceMap map;
  if (db != nullptr) {
    std::vector<FlowExporterRow> rows;
    rows.reserve(exporters.size());
    for (const FlowExporterEntry& e : exporters) rows.push_back(e.row);
    FlowDeviceRefMap devices;
    if (FlowExporterDevices(db, rows, &devices) < 0) {
      resolveFailed = true;
    } else {
      for (const auto& [address, ref] : devices) map[address] = FlowExporterDevice{ref.did, ref.name};
    }
  }
  std::string out;
  FlowReceiverStatusJson(&out, listeners, exporters, now, db != nullptr && !resolveFailed ? &map : nullptr);
  std::vector<nv_flow_receiver_probe_t> probes;
  bool probesFailed = false;
  if (db != nullptr) {
    static const char kProbes[] =
        "SELECT pbid, pbname, status, COALESCE(last_health,'{}') FROM nrvn_s_probe WHERE is_local=0 AND "
        "status<>'disabled' ORDER BY pbid";
    if (CDBU::SelectWithRetry(db, kProbes, static_cast<int32_t>(sizeof kProbes - 1), ReceiverProbeRow, &probes,
                              ClearReceiverProbes) < 0) {
      probes.clear();
      probesFailed = true;
    }
  }
  if (out.empty() || out.back() != '}') return Send(request, out);
  out.pop_back();
  if (resolveFailed) out += ",\"resolve_failed\":true";
  // The probes not read are said, never listed as none.
  if (probesFailed) out += ",\"probes_read\":\"failed\",\"probes_message\":\"" + std::string(kDbReadFailed.reason) + "\"";
  out += ",\"probes\":[";
  for (size_t i = 0; i < probes.size(); ++i) {
    if (i > 0) out += ",";
    out += "{\"pbid\":" + std::to_string(probes[i].pbid) + ",";
    Text(&out, "name", probes[i].name);
    out += ",";
    Text(&out, "status", probes[i].status);
    // the probe's own text, read and written back as one object
    out += ",\"health\":" + CanonicalHealthJson(probes[i].health) + "}";
  }
  out += "],\"unmonitored_exporters\":" + FlowSendersJson();
  out += ",\"exporter_cfg\":" + FlowExporterSettingsJson();
  const size_t overCap = store != nullptr ? store->OverflowExporters().size() : 0;
  out += ",\"exporters_over_cap\":" + std::to_string(overCap);
  out += ",\"exporters_max\":256,\"exporters_over_cap_max\":1024";
  out += FlowClockJson(now);
  out += "}";
  return Send(request, out);
}

int CWGUIModelViewControllerNV_Flows::ApiSites(CWebRequest* request) {
  const int64_t now = Now();
  CDBU* db = Database();
  std::vector<nv_flow_site_t> sites;
  if (db != nullptr) {
    static const char kSites[] =
        "SELECT pbid, pbname, status, COALESCE(flow_enable,0) FROM nrvn_s_probe WHERE is_local=0 AND "
        "status<>'disabled' ORDER BY pbid";
    // Not read is never "no remote sites".
    if (CDBU::SelectWithRetry(db, kSites, static_cast<int32_t>(sizeof kSites - 1), SiteProbeRow, &sites,
                              ClearSites) < 0)
      return SendDbReadFailure(request, db);
  }
  std::set<int64_t> withData;
  FlowStore* store = store_;
  if (store != nullptr) {
    const int64_t from = now - kSiteDataSeconds;
    ProbeIds(store, "SELECT DISTINCT pbid FROM nv_flow_summary WHERE period_start >= ? ORDER BY pbid", from,
             &withData);
    ProbeIds(store, "SELECT DISTINCT pbid FROM nv_flow_talker WHERE bucket_ts >= ? AND pbid > 0 ORDER BY pbid", from,
             &withData);
  }
  int32_t netflow = 0, sflow = 0;
  ListenerPorts(&netflow, &sflow, nullptr, nullptr);
  std::string out = std::string("{\"ok\":true,\"local_flow\":") + (netflow > 0 || sflow > 0 ? "true" : "false") +
                    ",\"sites\":[";
  for (size_t i = 0; i < sites.size(); ++i) {
    if (i > 0) out += ",";
    out += "{\"pbid\":" + std::to_string(sites[i].pbid) + ",";
    Text(&out, "name", sites[i].name);
    out += ",";
    Text(&out, "status", sites[i].status);
    out += std::string(",\"flow\":") + (sites[i].flow != 0 ? "true" : "false") +
           ",\"has_data\":" + (withData.count(sites[i].pbid) > 0 ? "true" : "false") + "}";
  }
  out += "]}";
  return Send(request, out);
}
