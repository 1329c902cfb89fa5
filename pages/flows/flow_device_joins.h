// The device joins of the flow figures and the heat maps: which monitored
// device each exporter address belongs to, with its display name, and the
// names, aliases and speeds of those devices' interfaces. Each join holds
// the database's statement lock across its reads, so the lists come from
// one moment.
#pragma once

#include <cstdint>
#include <map>
#include <string>
#include <utility>
#include <vector>

class CDBU;
struct FlowExporterRow;

struct nv_flow_device_ref_t {
  int64_t did = 0;
  std::string name;  // the display name
};

struct nv_flow_iface_name_t {
  std::string name;
  std::string alias;
  int64_t speed = 0;  // as stored for the interface
};

using FlowDeviceRefMap = std::map<std::string, nv_flow_device_ref_t>;  // by exporter address
using FlowIfaceNameMap = std::map<std::pair<int64_t, int64_t>, nv_flow_iface_name_t>;  // (did, if_index)

// 1 the map holds an address, 0 it is empty, -1 a read failed (map empty).
int FlowExporterDevices(CDBU* db, const std::vector<FlowExporterRow>& exporters, FlowDeviceRefMap* out);
// The same by the exporter addresses of interface points, with the
// interface map of every device found; -1 leaves both maps empty.
int FlowInterfaceNames(CDBU* db, const std::vector<std::string>& exporterAddresses, FlowDeviceRefMap* devices,
                       FlowIfaceNameMap* interfaces);

// Test seam: the read of the device names (LoadDeviceNames unless set; null
// puts it back).
using FlowDeviceNamesReadFn = int (*)(CDBU* db, const std::vector<int64_t>& ids, std::map<int64_t, std::string>* out);
void SetFlowDeviceNamesReadForTest(FlowDeviceNamesReadFn fn);
