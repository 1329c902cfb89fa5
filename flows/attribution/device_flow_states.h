// Which devices send flow, as the console's device lists show it: the
// published exporter rows attributed to their devices, each device's state
// (the liveliest of its exporters), the badge the Show filter reads, and
// the texts of the flow chip. Not the attribution state itself.
#pragma once

#include <cstdint>
#include <map>
#include <string>
#include <vector>

#include "flows/attribution/flow_attribution.h"

class CDBU;

struct DeviceFlowEntry {
  int32_t state = kFlowIdle;                 // receiving, awaiting, unrecognized or silent
  std::vector<FlowExporterStatusRow> rows;  // the device's counted exporters, in published order
};

// 1 built, 0 nothing to show (nothing published, no counted exporter or
// none maps to a device), -1 without a map or when the address look-up
// failed. notCounting (may be null) is set when no flow listener is bound.
int CollectDeviceFlowStates(std::map<int64_t, DeviceFlowEntry>* out, CDBU* db, int64_t now, bool* notCounting);
// 0 no entry, 2 silent, 1 receiving, awaiting or unrecognized, else 0.
int32_t DeviceFlowBadge(int64_t did, const std::map<int64_t, DeviceFlowEntry>& flows);
// "receiving", "awaiting", "unrecognized", "silent", else "idle".
const char* FlowStatusName(int32_t state);
// One sentence on one exporter at now.
std::string DeviceFlowStatusText(const FlowExporterStatusRow& row, int64_t now);
// The chip's short text; empty for an entry without rows or an idle one.
std::string DeviceFlowChipText(const DeviceFlowEntry& entry, int64_t now);
