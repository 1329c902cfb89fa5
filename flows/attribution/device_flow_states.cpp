// The device flow states, their texts, and the device names and interfaces
// of the flow figures.
#include "flows/attribution/device_flow_states.h"

#include <algorithm>
#include <set>

#include "discovery/places/address_order.h"
#include "discovery/places/seen_by.h"
#include "flows/attribution/exporter_devices.h"
#include "storage/dbu/dbu.h"

namespace {

constexpr size_t kBatch = 64;

// The distinct ids above 0, in their first order.
std::vector<int64_t> DistinctIds(const std::vector<int64_t>& ids) {
  std::vector<int64_t> out;
  std::set<int64_t> seen;
  for (int64_t id : ids) {
    if (id > 0 && seen.insert(id).second) out.push_back(id);
  }
  return out;
}

std::string IdList(const std::vector<int64_t>& ids, size_t from, size_t to) {
  std::string list;
  for (size_t i = from; i < to; ++i) list += (i > from ? "," : "") + std::to_string(ids[i]);
  return list;
}

int CollectName(void* user, void* row, const unsigned long* lengths, int columns) {
  if (columns < 3) return 0;
  std::string name = CDBU::ColumnText(row, lengths, 1);
  if (name.empty()) name = CDBU::ColumnText(row, lengths, 2);
  static_cast<std::map<int64_t, std::string>*>(user)->emplace(CDBU::ColumnInt64(row, 0), name);
  return 0;
}

void ResetNames(void* user) { static_cast<std::map<int64_t, std::string>*>(user)->clear(); }

int CollectInterface(void* user, void* row, const unsigned long* lengths, int columns) {
  if (columns < 5) return 0;
  DeviceInterfaceInfo info;
  info.ifname = CDBU::ColumnText(row, lengths, 2);
  info.ifAlias = CDBU::ColumnText(row, lengths, 3);
  info.speedBps = std::max<int64_t>(0, CDBU::ColumnInt64(row, 4));
  // ordered by ifid within (did, if_index): the first row wins
  static_cast<DeviceInterfaceMap*>(user)->emplace(std::make_pair(CDBU::ColumnInt64(row, 0), CDBU::ColumnInt64(row, 1)),
                                                  info);
  return 0;
}

int CollectText(void* user, void* row, const unsigned long* lengths, int columns) {
  if (columns >= 1) static_cast<std::vector<std::string>*>(user)->push_back(CDBU::ColumnText(row, lengths, 0));
  return 0;
}

void ResetTexts(void* user) { static_cast<std::vector<std::string>*>(user)->clear(); }

// The attribution state and whether to look further: something published,
// exporter rows, a listener bound.
bool TakeSnapshot(FlowSourceState* state) {
  bool published = false;
  std::lock_guard<std::mutex> lock(FlowAttributionLock());
  FlowAttributionSnapshot(state, &published);
  return published && !state->exporters.empty() && FlowListenerBound(*state);
}

bool Counted(const FlowSourceState& state, const FlowExporterStatusRow& row, int64_t now) {
  return FlowExporterStatus(row, now) != kFlowIdle && ExporterCountsForStatus(state, row);
}

}  // namespace

const char* FlowStatusName(int32_t status) {
  switch (status) {
    case kFlowReceiving: return "receiving";
    case kFlowAwaiting: return "awaiting";
    case kFlowUnrecognized: return "unrecognized";
    case kFlowSilent: return "silent";
    default: return "idle";
  }
}

int FlowStatusRank(int32_t status) {
  switch (status) {
    case kFlowReceiving: return 4;
    case kFlowAwaiting: return 3;
    case kFlowUnrecognized: return 2;
    case kFlowSilent: return 1;
    default: return 0;
  }
}

std::string FlowProtocolLabel(const std::string& word) {
  if (word.empty()) return "flow";
  std::string out = word;
  for (char& c : out) c = c >= 'a' && c <= 'z' ? static_cast<char>(c - 'a' + 'A') : c;
  return out;
}

std::string PacketCountText(int64_t n) { return std::to_string(n) + (n == 1 ? " packet" : " packets"); }

int LoadDeviceNames(CDBU* db, const std::vector<int64_t>& ids, std::map<int64_t, std::string>* out) {
  if (!out) return -1;
  out->clear();
  const std::vector<int64_t> asked = DistinctIds(ids);
  if (asked.empty()) return 0;
  if (!db) return -1;
  const std::string sql =
      "SELECT did, COALESCE(display_name,''), COALESCE(primary_address,'') FROM nrvn_s_device WHERE did IN (" +
      IdList(asked, 0, asked.size()) + ")";
  if (CDBU::SelectWithRetry(db, sql.c_str(), static_cast<int32_t>(sql.size()), CollectName, out, ResetNames) < 0) {
    out->clear();
    return -1;
  }
  return out->empty() ? 0 : 1;
}

int LoadDeviceInterfaces(CDBU* db, const std::vector<int64_t>& ids, DeviceInterfaceMap* out) {
  if (!out) return -1;
  out->clear();
  const std::vector<int64_t> asked = DistinctIds(ids);
  if (asked.empty()) return 0;
  if (!db) return -1;
  for (size_t from = 0; from < asked.size(); from += kBatch) {
    const size_t to = std::min(asked.size(), from + kBatch);
    const std::string sql = "SELECT did, if_index, ifname, if_alias, speed_bps FROM nrvn_s_device_interface WHERE did IN (" +
                            IdList(asked, from, to) + ") ORDER BY did, if_index, ifid";
    DeviceInterfaceMap batch;
    auto reset = [](void* user) { static_cast<DeviceInterfaceMap*>(user)->clear(); };
    if (CDBU::SelectWithRetry(db, sql.c_str(), static_cast<int32_t>(sql.size()), CollectInterface, &batch, reset) <
        0) {
      out->clear();
      return -1;
    }
    out->insert(batch.begin(), batch.end());
  }
  return out->empty() ? 0 : 1;
}

void GroupExportersByDevice(const FlowSourceState& state, const std::map<std::string, int64_t>& devices, int64_t now,
                            std::map<int64_t, DeviceFlowState>* out) {
  if (!out) return;
  out->clear();
  for (const FlowExporterStatusRow& row : state.exporters) {
    if (!Counted(state, row, now)) continue;
    const auto d = devices.find(row.address);
    if (d == devices.end() || d->second <= 0) continue;
    DeviceFlowEntry e;
    e.address = row.address;
    e.protocol = row.protocol;
    e.status = FlowExporterStatus(row, now);
    e.lastSeen = row.lastSeen;
    e.packets = row.packets;
    e.silentFor = e.status == kFlowSilent ? now - row.lastSeen : 0;
    DeviceFlowState& s = (*out)[d->second];
    if (FlowStatusRank(e.status) > FlowStatusRank(s.status)) s.status = e.status;
    s.exporters.push_back(std::move(e));
  }
  for (auto& [did, s] : *out) {
    std::stable_sort(s.exporters.begin(), s.exporters.end(), [](const DeviceFlowEntry& a, const DeviceFlowEntry& b) {
      return AddressOrderLess(a.address, b.address);
    });
  }
}

int CollectDeviceFlowStates(std::map<int64_t, DeviceFlowState>* out, CDBU* db, int64_t now, int* listenerDown) {
  if (listenerDown) *listenerDown = 0;
  if (!out) return -1;
  out->clear();
  FlowSourceState state;
  const bool lookFurther = TakeSnapshot(&state);
  if (listenerDown && !FlowListenerBound(state)) *listenerDown = 1;
  if (!lookFurther) return 0;
  std::vector<std::string> addresses;
  for (const FlowExporterStatusRow& row : state.exporters) {
    if (Counted(state, row, now)) addresses.push_back(row.address);
  }
  if (addresses.empty()) return 0;
  std::map<std::string, int64_t> devices;
  if (MapAddressesToDevices(db, addresses, &devices) < 0) return -1;
  GroupExportersByDevice(state, devices, now, out);
  return 1;
}

int CollectOneDeviceFlowState(DeviceFlowState* out, CDBU* db, int64_t did, int64_t now) {
  if (!out) return -1;
  *out = DeviceFlowState{};
  if (did <= 0) return 0;
  FlowSourceState state;
  if (!TakeSnapshot(&state)) return 0;
  std::map<std::string, std::vector<std::string>> byKey;  // address key -> exporter addresses
  for (const FlowExporterStatusRow& row : state.exporters) {
    if (Counted(state, row, now) && IsExporterAddressText(row.address)) byKey[AddressKey(row.address)].push_back(row.address);
  }
  if (byKey.empty()) return 0;
  if (!db) return -1;
  const std::string id = std::to_string(did);
  const std::string sql = "SELECT primary_address FROM nrvn_s_device WHERE did = " + id +
                          " UNION ALL SELECT ip_address FROM nrvn_s_device_address WHERE did = " + id +
                          " UNION ALL SELECT ip_address FROM nrvn_s_discovered_endpoint WHERE resolved_device_id = " + id;
  std::vector<std::string> own;
  if (CDBU::SelectWithRetry(db, sql.c_str(), static_cast<int32_t>(sql.size()), CollectText, &own, ResetTexts) < 0) {
    return -1;
  }
  std::vector<std::string> candidates;
  std::set<std::string> taken;
  for (const std::string& address : own) {
    const auto it = byKey.find(AddressKey(address));
    if (it == byKey.end()) continue;
    for (const std::string& exporter : it->second) {
      if (taken.insert(exporter).second) candidates.push_back(exporter);
    }
  }
  if (candidates.empty()) return 1;
  std::map<std::string, int64_t> devices;
  if (MapAddressesToDevices(db, candidates, &devices) < 0) return -1;
  for (auto it = devices.begin(); it != devices.end();) it = it->second == did ? std::next(it) : devices.erase(it);
  std::map<int64_t, DeviceFlowState> grouped;
  GroupExportersByDevice(state, devices, now, &grouped);
  const auto mine = grouped.find(did);
  if (mine != grouped.end()) *out = std::move(mine->second);
  return 1;
}

int32_t DeviceFlowBadge(int64_t did, const std::map<int64_t, DeviceFlowState>& states) {
  const auto it = states.find(did);
  if (it == states.end()) return 0;
  if (it->second.status == kFlowSilent) return 2;
  return FlowStatusRank(it->second.status) > 1 ? 1 : 0;
}

std::string DeviceFlowShortText(const DeviceFlowState& state, int64_t now) {
  if (state.exporters.empty()) return std::string();
  switch (state.status) {
    case kFlowReceiving: return "sending flow";
    case kFlowAwaiting: return "flow: packets, no records";
    case kFlowUnrecognized: return "flow: not recognized";
    case kFlowSilent: {
      int64_t newest = 0;
      for (const DeviceFlowEntry& e : state.exporters) newest = std::max(newest, e.lastSeen);
      std::string age = AgeText(newest, now);
      const std::string ago = " ago";
      if (age.size() >= ago.size() && age.compare(age.size() - ago.size(), ago.size(), ago) == 0) {
        age.erase(age.size() - ago.size());
      }
      return "flow silent " + age;
    }
    default: return std::string();
  }
}

std::string DeviceFlowStatusText(const DeviceFlowEntry& e, int64_t now) {
  const std::string label = FlowProtocolLabel(e.protocol);
  switch (e.status) {
    case kFlowReceiving:
      return e.address + ": sending to this server, last packet " + AgeText(e.lastSeen, now) + " (" + label + ", " +
             PacketCountText(e.packets) + ")";
    case kFlowAwaiting: return e.address + ": packets arriving, no records decoded yet (" + label + ")";
    case kFlowUnrecognized: return e.address + ": packets arriving that this server does not recognize as a flow export";
    case kFlowSilent:
      return e.address + ": silent, last packet " + AgeText(e.lastSeen, now) + " (" + label + ", " +
             PacketCountText(e.packets) + ")";
    default: return std::string();
  }
}
