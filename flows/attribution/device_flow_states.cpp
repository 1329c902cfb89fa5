// The device flow states.
#include "flows/attribution/device_flow_states.h"

#include "discovery/places/seen_by.h"
#include "flows/attribution/exporter_devices.h"

namespace {

// Receiving beats awaiting beats unrecognized beats silent.
int Liveliness(int32_t state) {
  switch (state) {
    case kFlowReceiving: return 4;
    case kFlowAwaiting: return 3;
    case kFlowUnrecognized: return 2;
    case kFlowSilent: return 1;
    default: return 0;
  }
}

std::string ExporterName(const FlowExporterStatusRow& row) {
  const char* kind = row.protocol == "sflow" ? "sFlow" : row.protocol == "netflow" ? "NetFlow" : nullptr;
  return kind ? row.address + " (" + kind + ")" : row.address;
}

std::string Plural(int64_t n, const char* one, const char* many) {
  return std::to_string(n) + " " + (n == 1 ? one : many);
}

}  // namespace

int CollectDeviceFlowStates(std::map<int64_t, DeviceFlowEntry>* out, CDBU* db, int64_t now, bool* notCounting) {
  if (notCounting) *notCounting = false;
  if (!out) return -1;
  out->clear();
  FlowSourceState state;
  bool published = false;
  {
    std::lock_guard<std::mutex> lock(FlowAttributionLock());
    FlowAttributionSnapshot(&state, &published);
  }
  if (notCounting) *notCounting = !FlowListenerBound(state);
  std::vector<const FlowExporterStatusRow*> counted;
  std::vector<std::string> addresses;
  for (const FlowExporterStatusRow& row : state.exporters) {
    if (!ExporterCountsForStatus(state, row) || FlowExporterStatus(row, now) == kFlowIdle) continue;
    counted.push_back(&row);
    addresses.push_back(row.address);
  }
  if (!published || counted.empty()) return 0;
  std::map<std::string, int64_t> devices;
  const int mapped = MapAddressesToDevices(db, addresses, &devices);
  if (mapped < 0) return -1;
  for (const FlowExporterStatusRow* row : counted) {
    auto d = devices.find(AddressKey(row->address));
    if (d == devices.end() || d->second <= 0) continue;
    DeviceFlowEntry& entry = (*out)[d->second];
    entry.rows.push_back(*row);
    const int32_t status = FlowExporterStatus(*row, now);
    if (Liveliness(status) > Liveliness(entry.state)) entry.state = status;
  }
  return out->empty() ? 0 : 1;
}

int32_t DeviceFlowBadge(int64_t did, const std::map<int64_t, DeviceFlowEntry>& flows) {
  auto it = flows.find(did);
  if (it == flows.end()) return 0;
  switch (it->second.state) {
    case kFlowSilent: return 2;
    case kFlowReceiving:
    case kFlowAwaiting:
    case kFlowUnrecognized: return 1;
    default: return 0;
  }
}

const char* FlowStatusName(int32_t state) {
  switch (state) {
    case kFlowReceiving: return "receiving";
    case kFlowAwaiting: return "awaiting";
    case kFlowUnrecognized: return "unrecognized";
    case kFlowSilent: return "silent";
    default: return "idle";
  }
}

std::string DeviceFlowStatusText(const FlowExporterStatusRow& row, int64_t now) {
  const std::string name = ExporterName(row);
  switch (FlowExporterStatus(row, now)) {
    case kFlowReceiving:
      return name + ": sending to this server, last packet " + AgeText(row.lastSeen, now) + ", " +
             Plural(row.records, "record", "records") + " in " + Plural(row.packets, "packet", "packets");
    case kFlowAwaiting:
      return name + ": packets arriving, no records decoded yet (" + Plural(row.packets, "packet", "packets") +
             ", last " + AgeText(row.lastSeen, now) + ")";
    case kFlowUnrecognized:
      return name + ": packets arriving that this server does not recognize as a flow export";
    case kFlowSilent:
      return name + ": silent, last packet " + AgeText(row.lastSeen, now);
    default:
      return name + ": no packets yet";
  }
}

std::string DeviceFlowChipText(const DeviceFlowEntry& entry, int64_t now) {
  if (entry.rows.empty()) return std::string();
  switch (entry.state) {
    case kFlowReceiving: return "sending flow";
    case kFlowAwaiting: return "flow: packets, no records";
    case kFlowUnrecognized: return "flow: not recognized";
    case kFlowSilent: {
      int64_t newest = 0;
      for (const auto& r : entry.rows) newest = r.lastSeen > newest ? r.lastSeen : newest;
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
