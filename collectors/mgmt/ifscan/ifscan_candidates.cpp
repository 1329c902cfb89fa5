// Flow exporters to the devices an interface scan pass takes on.
#include "collectors/mgmt/ifscan/ifscan_candidates.h"

#include <algorithm>
#include <map>

#include "flows/attribution/exporter_devices.h"
#include "flows/attribution/flow_attribution.h"
#include "storage/dbu/dbu.h"

namespace {

constexpr size_t kIdBatch = 64;

const char kUtilDevicesSql[] =
    "SELECT DISTINCT dp.did FROM nrvn_s_device_parameter dp JOIN nrvn_s_parameter_def pd ON pd.pid = dp.pid "
    "WHERE dp.enabled = 1 AND pd.value_type = 'util'";

struct DeviceRow {
  int64_t did = 0;
  std::string address;
};

int CollectDeviceRow(void* user, void* row, const unsigned long* lengths, int columns) {
  if (columns >= 2) {
    static_cast<std::vector<DeviceRow>*>(user)->push_back({CDBU::ColumnInt64(row, 0), CDBU::ColumnText(row, lengths, 1)});
  }
  return 0;
}

void ResetDeviceRows(void* user) { static_cast<std::vector<DeviceRow>*>(user)->clear(); }

}  // namespace

std::string JoinDeviceIds(const std::vector<int64_t>& ids, size_t from, size_t to) {
  std::string out;
  for (size_t i = from; i < to && i < ids.size(); ++i) {
    if (i > from) out += ",";
    out += std::to_string(ids[i]);
  }
  return out;
}

void FlowExporterDevicesForScan(const FlowSourceState& flows, const std::set<std::string>& skip,
                                std::vector<std::string>* addresses) {
  if (addresses == nullptr) return;
  addresses->clear();
  if (!FlowListenerBound(flows)) return;
  std::set<std::string> taken;
  for (const FlowExporterStatusRow& row : flows.exporters) {
    if (FlowExporterStatus(row, flows.time) == kFlowIdle || !ExporterCountsForStatus(flows, row)) continue;
    if (skip.count(row.address) != 0 || !taken.insert(row.address).second) continue;
    addresses->push_back(row.address);
  }
}

int CollectIfScanCandidates(CDBU* db, const FlowSourceState& flows, const std::set<std::string>& handledAddresses,
                            const std::set<int64_t>& handledDevices, std::vector<IfScanCandidate>* out,
                            std::vector<std::string>* exporterAddresses) {
  if (exporterAddresses != nullptr) exporterAddresses->clear();
  if (out == nullptr) return -1;
  out->clear();
  std::vector<std::string> list;
  FlowExporterDevicesForScan(flows, handledAddresses, &list);
  if (db == nullptr) return list.empty() ? 0 : -1;
  std::map<int64_t, std::vector<std::string>> byDevice;  // ascending ids
  if (!list.empty()) {
    std::map<std::string, int64_t> deviceOf;
    if (MapAddressesToDevices(db, list, &deviceOf) < 0) return -1;
    for (const std::string& address : list) {
      auto it = deviceOf.find(address);
      if (it == deviceOf.end() || it->second <= 0 || handledDevices.count(it->second) != 0) continue;
      byDevice[it->second].push_back(address);
    }
  }
  // A utilization sensor divides its rate by the interface's speed: its
  // device is scanned too, flows or not.
  std::vector<int64_t> withUtil;
  if (CDBU::SelectInt64List(db, kUtilDevicesSql, &withUtil) < 0) return -1;
  for (int64_t did : withUtil) {
    if (did > 0 && handledDevices.count(did) == 0) byDevice[did];
  }
  if (byDevice.empty()) return 0;

  // Devices that already have interface rows drop out.
  std::vector<int64_t> ids;
  for (const auto& [did, addresses] : byDevice) ids.push_back(did);
  for (size_t from = 0; from < ids.size(); from += kIdBatch) {
    const std::string sql = "SELECT did FROM nrvn_s_device_interface WHERE did IN (" +
                            JoinDeviceIds(ids, from, std::min(ids.size(), from + kIdBatch)) + ") GROUP BY did";
    std::vector<int64_t> withRows;
    if (CDBU::SelectInt64List(db, sql, &withRows) < 0) return -1;
    for (int64_t did : withRows) byDevice.erase(did);
  }

  ids.clear();
  for (const auto& [did, addresses] : byDevice) ids.push_back(did);
  for (size_t from = 0; from < ids.size(); from += kIdBatch) {
    const std::string sql = "SELECT did, COALESCE(primary_address,'') FROM nrvn_s_device WHERE did IN (" +
                            JoinDeviceIds(ids, from, std::min(ids.size(), from + kIdBatch)) +
                            ") AND COALESCE(node_kind,'device') = 'device' AND is_monitored = 1";
    std::vector<DeviceRow> rows;
    if (CDBU::SelectWithRetry(db, sql.c_str(), static_cast<int32_t>(sql.size()), CollectDeviceRow, &rows,
                              ResetDeviceRows) < 0) {
      out->clear();
      return -1;
    }
    for (const DeviceRow& r : rows) {
      auto it = byDevice.find(r.did);
      if (it != byDevice.end()) out->push_back({r.did, r.address, it->second});
    }
  }
  std::stable_sort(out->begin(), out->end(),
                   [](const IfScanCandidate& a, const IfScanCandidate& b) { return a.deviceId < b.deviceId; });
  if (exporterAddresses != nullptr) *exporterAddresses = list;
  return out->empty() ? 0 : 1;
}
