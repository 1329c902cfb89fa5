// Which devices send flow, as the console's device lists and pages show it:
// the published exporter rows grouped by the device their address belongs
// to, each device's status (the one of highest rank among its exporters),
// the badge the Show filter reads, and the short and per-exporter texts;
// the device names and interfaces the flow figures label rows with. Not the
// attribution state itself (flow_attribution.h).
#pragma once

#include <cstdint>
#include <map>
#include <string>
#include <utility>
#include <vector>

#include "flows/attribution/flow_attribution.h"

class CDBU;

// One exporter of a device.
struct DeviceFlowEntry {
  std::string address;
  std::string protocol;  // "netflow" or "sflow"
  int32_t status = kFlowIdle;
  int64_t lastSeen = 0;
  int64_t packets = 0;
  int64_t silentFor = 0;  // now - last seen when silent, else 0
};

// A device's exporters in address order and their status of highest rank.
struct DeviceFlowState {
  std::vector<DeviceFlowEntry> exporters;
  int32_t status = kFlowIdle;
};

struct DeviceInterfaceInfo {
  std::string ifname;
  std::string ifAlias;
  int64_t speedBps = 0;  // 0 when unknown
};

using DeviceInterfaceMap = std::map<std::pair<int64_t, int64_t>, DeviceInterfaceInfo>;  // (did, if_index)

// "receiving", "awaiting", "unrecognized", "silent", else "idle"; the rank
// that orders them (receiving 4 down to silent 1, else 0).
const char* FlowStatusName(int32_t status);
int FlowStatusRank(int32_t status);
// "NETFLOW", "SFLOW"; "flow" for an empty word.
std::string FlowProtocolLabel(const std::string& word);
// "1 packet", "2 packets".
std::string PacketCountText(int64_t n);

// Each clears its output: 1 filled, 0 nothing to look up or found, -1
// without a database or when a read failed (output then empty). Names: the
// display name, or the primary address when it has none.
int LoadDeviceNames(CDBU* db, const std::vector<int64_t>& ids, std::map<int64_t, std::string>* out);
int LoadDeviceInterfaces(CDBU* db, const std::vector<int64_t>& ids, DeviceInterfaceMap* out);

// The snapshot's counted, not idle exporters whose address (exact text)
// maps to a device, grouped by device.
void GroupExportersByDevice(const FlowSourceState& state, const std::map<std::string, int64_t>& devices, int64_t now,
                            std::map<int64_t, DeviceFlowState>* out);
// 1 built, 0 nothing to show (nothing published, no exporter rows, no
// listener bound or none counted), -1 without a map or when the look-up
// failed. listenerDown (may be null) is set when no flow listener is bound.
int CollectDeviceFlowStates(std::map<int64_t, DeviceFlowState>* out, CDBU* db, int64_t now, int* listenerDown);
// One device: 1 the look-up ran (the state may stay empty), 0 nothing to
// look up, -1 without out or a database, or when a read failed. An address
// that belongs first to another device is not this device's exporter.
int CollectOneDeviceFlowState(DeviceFlowState* out, CDBU* db, int64_t did, int64_t now);
// 0 no state, 2 silent, 1 receiving, awaiting or unrecognized.
int32_t DeviceFlowBadge(int64_t did, const std::map<int64_t, DeviceFlowState>& states);
// "sending flow", "flow silent 3 h 05 m", ...; empty without exporters.
std::string DeviceFlowShortText(const DeviceFlowState& state, int64_t now);
// One sentence on one exporter at now; empty for an idle one.
std::string DeviceFlowStatusText(const DeviceFlowEntry& entry, int64_t now);
