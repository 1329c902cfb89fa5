// The flow figures' device joins.
#include "pages/flows/flow_device_joins.h"

#include <atomic>
#include <set>

#include "flows/attribution/device_flow_states.h"
#include "flows/attribution/exporter_devices.h"
#include "flows/flow_store.h"
#include "storage/dbu/dbu.h"

namespace {

std::atomic<FlowDeviceNamesReadFn> gNamesRead{nullptr};

std::vector<int64_t> FoundIds(const std::map<std::string, int64_t>& byAddress) {
  std::set<int64_t> ids;
  for (const auto& [address, did] : byAddress) ids.insert(did);
  return {ids.begin(), ids.end()};
}

void FillDevices(const std::map<std::string, int64_t>& byAddress, const std::map<int64_t, std::string>& names,
                 FlowDeviceRefMap* out) {
  for (const auto& [address, did] : byAddress) {
    const auto name = names.find(did);
    if (name == names.end()) continue;
    (*out)[address] = nv_flow_device_ref_t{did, name->second};
  }
}

// The joins' reads under one hold of the statement lock; -1 when one failed.
int Join(CDBU* db, const std::vector<std::string>& addresses, FlowDeviceRefMap* devices,
         FlowIfaceNameMap* interfaces) {
  if (db == nullptr) return -1;
  std::map<std::string, int64_t> byAddress;
  std::map<int64_t, std::string> names;
  DeviceInterfaceMap found;
  int rc = 0;
  db->LockConnection();
  const int mapped = MapAddressesToDevices(db, addresses, &byAddress);
  if (mapped < 0) rc = -1;
  if (mapped == 1) {
    const std::vector<int64_t> ids = FoundIds(byAddress);
    if (interfaces != nullptr && LoadDeviceInterfaces(db, ids, &found) < 0) rc = -1;
    const FlowDeviceNamesReadFn read = gNamesRead.load();
    if (rc == 0 && (read != nullptr ? read : LoadDeviceNames)(db, ids, &names) < 0) rc = -1;
  }
  db->UnlockConnection();
  if (rc < 0) return -1;
  FillDevices(byAddress, names, devices);
  if (interfaces != nullptr) {
    for (const auto& [key, info] : found) (*interfaces)[key] = nv_flow_iface_name_t{info.ifname, info.ifAlias, info.speedBps};
  }
  return devices->empty() ? 0 : 1;
}

}  // namespace

void SetFlowDeviceNamesReadForTest(FlowDeviceNamesReadFn fn) { gNamesRead.store(fn); }

int FlowExporterDevices(CDBU* db, const std::vector<FlowExporterRow>& exporters, FlowDeviceRefMap* out) {
  if (out == nullptr) return -1;
  out->clear();
  std::vector<std::string> addresses;
  addresses.reserve(exporters.size());
  for (const FlowExporterRow& e : exporters) addresses.push_back(e.exporter_ip);
  const int rc = Join(db, addresses, out, nullptr);
  if (rc < 0) out->clear();
  return rc;
}

int FlowInterfaceNames(CDBU* db, const std::vector<std::string>& exporterAddresses, FlowDeviceRefMap* devices,
                       FlowIfaceNameMap* interfaces) {
  if (devices == nullptr || interfaces == nullptr) return -1;
  devices->clear();
  interfaces->clear();
  const std::set<std::string> distinct(exporterAddresses.begin(), exporterAddresses.end());
  const int rc = Join(db, std::vector<std::string>(distinct.begin(), distinct.end()), devices, interfaces);
  if (rc < 0) {
    devices->clear();
    interfaces->clear();
  }
  return rc;
}
