// The flow-silence pass, its baseline and its evaluation.
#include "flows/silence/flow_silence.h"

#include <algorithm>
#include <cctype>

#include "flows/attribution/device_flow_states.h"
#include "flows/attribution/exporter_devices.h"
#include "service/log/log.h"
#include "storage/dbu/dbu.h"
#include "telemetry/telemetry_event.h"
#include "telemetry/telemetry_receiver.h"

namespace {

constexpr size_t kChunk = 64;

int CollectIds(void* user, void* row, const unsigned long*, int columns) {
  if (columns >= 1) static_cast<std::vector<int64_t>*>(user)->push_back(CDBU::ColumnInt64(row, 0));
  return 0;
}
void ResetIds(void* user) { static_cast<std::vector<int64_t>*>(user)->clear(); }

int CollectPairs(void* user, void* row, const unsigned long*, int columns) {
  if (columns >= 2)
    static_cast<std::vector<std::pair<int64_t, int64_t>>*>(user)->emplace_back(CDBU::ColumnInt64(row, 0),
                                                                                CDBU::ColumnInt64(row, 1));
  return 0;
}
void ResetPairs(void* user) { static_cast<std::vector<std::pair<int64_t, int64_t>>*>(user)->clear(); }

// An address sending NetFlow and sFlow is two exporters, each judged.
std::string ExporterKey(const std::string& address, const std::string& protocol) { return address + '\x1f' + protocol; }

const FlowExporterStatusRow* FindRow(const FlowSourceState& snapshot, const std::string& address,
                                     const std::string& protocol) {
  for (const FlowExporterStatusRow& r : snapshot.exporters) {
    if (r.address == address && r.protocol == protocol) return &r;
  }
  return nullptr;
}

std::string Upper(std::string s) {
  for (char& c : s) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  return s;
}

}  // namespace

bool ExporterSilentSince(const FlowExporterStatusRow& row, int64_t since, int64_t now) {
  if (row.packets == 0 || row.lastSeen == 0) return false;
  const int64_t t = std::max(since, row.lastSeen);
  return now - t > ExporterExpectedGap(row.packets, row.firstSeen, row.lastSeen);
}

bool FlowSilenceCounting(const FlowSourceState& snapshot, const FlowSilenceOptions& options) {
  return FlowListenerBound(snapshot) && !options.netBlind;
}

void FlowSilenceBaseline(const FlowSourceState& snapshot, const FlowSilenceOptions& options, int64_t now,
                         FlowSilenceState* state) {
  if (!state->started) state->baseline = now;
  if (options.restoredAt > state->baseline && options.restoredAt <= now) state->baseline = options.restoredAt;
  state->started = true;
  std::map<std::string, int64_t> next;
  for (const FlowExporterStatusRow& r : snapshot.exporters) {
    if (!ExporterCountsForStatus(snapshot, r)) continue;
    const std::string key = ExporterKey(r.address, r.protocol);
    auto old = state->firstSeen.find(key);
    next.emplace(key, old != state->firstSeen.end() ? old->second : now);
  }
  state->firstSeen.swap(next);
}

void FlowSilenceEvaluate(const FlowSourceState& snapshot, const FlowSilenceOptions& options,
                         const FlowSilenceState& state, int64_t now, FlowSilenceResult* result) {
  std::map<std::string, int64_t> kept;
  for (const auto& [address, did] : options.devices) {
    if (did > 0 && options.monitored.count(did) != 0) kept.emplace(address, did);
  }
  std::map<int64_t, DeviceFlowState> devices;
  GroupExportersByDevice(snapshot, kept, now, &devices);
  for (const auto& [did, device] : devices) {
    if (device.exporters.empty()) continue;
    bool allSilent = true;
    std::string silentAddress, silentList, arrivingList;
    for (const DeviceFlowEntry& e : device.exporters) {
      auto first = state.firstSeen.find(ExporterKey(e.address, e.protocol));
      const int64_t since = first == state.firstSeen.end() ? state.baseline : std::max(state.baseline, first->second);
      const FlowExporterStatusRow* row = FindRow(snapshot, e.address, e.protocol);
      if (row != nullptr && ExporterSilentSince(*row, since, now)) {
        if (silentAddress.empty()) silentAddress = e.address;
        silentList += (silentList.empty() ? "" : "; ") + DeviceFlowStatusText(e, now);
      } else {
        allSilent = false;
      }
      if (e.status != kFlowSilent)
        arrivingList += (arrivingList.empty() ? "" : "; ") + e.address + " (" + Upper(e.protocol) + ")";
    }
    if (state.standing.count(did) != 0) {
      if (!arrivingList.empty())
        result->resumed.push_back({did, arrivingList.substr(0, arrivingList.find(' ')),
                                   "flow is arriving again from this device: " + arrivingList});
      continue;
    }
    if (allSilent) result->silent.push_back({did, silentAddress, "no flow is arriving from this device: " + silentList});
  }
}

int FlowSilencePass(CDBU* db, ITelemetrySink* sink, const FlowSourceState& snapshot, bool netBlind,
                    int64_t restoredAt, int64_t now, FlowSilenceState* state) {
  FlowSilenceOptions options;
  options.netBlind = netBlind;
  options.restoredAt = restoredAt;
  if (!FlowSilenceCounting(snapshot, options)) {
    state->started = false;
    return 0;
  }
  FlowSilenceBaseline(snapshot, options, now, state);
  if (!state->standingLoaded) {
    static const char kStanding[] =
        "SELECT did FROM nrvn_s_alert WHERE dpid=0 AND triggered_value='norvane:flow.silent' AND state IN "
        "('active','acknowledged') AND did > 0";
    std::vector<int64_t> ids;
    if (CDBU::SelectWithRetry(db, kStanding, static_cast<int32_t>(sizeof kStanding - 1), CollectIds, &ids,
                              ResetIds) < 0)
      return -1;
    state->standing.insert(ids.begin(), ids.end());
    state->standingLoaded = true;
  }
  std::vector<std::string> addresses;
  for (const FlowExporterStatusRow& r : snapshot.exporters) {
    if (FlowExporterStatus(r, now) != kFlowIdle && ExporterCountsForStatus(snapshot, r)) addresses.push_back(r.address);
  }
  if (!addresses.empty() && MapAddressesToDevices(db, addresses, &options.devices) < 0) return -1;
  std::set<int64_t> ids;
  for (const auto& [address, did] : options.devices) {
    if (did > 0) ids.insert(did);
  }
  std::vector<int64_t> ordered(ids.begin(), ids.end());
  for (size_t from = 0; from < ordered.size(); from += kChunk) {
    std::string sql = "SELECT did, COALESCE(is_monitored,0) FROM nrvn_s_device WHERE did IN (";
    for (size_t i = from; i < std::min(ordered.size(), from + kChunk); ++i)
      sql += (i == from ? "" : ",") + std::to_string(ordered[i]);
    sql += ")";
    std::vector<std::pair<int64_t, int64_t>> rows;
    if (CDBU::SelectWithRetry(db, sql.c_str(), static_cast<int32_t>(sql.size()), CollectPairs, &rows, ResetPairs) < 0)
      return -1;
    for (const auto& [did, flag] : rows) {
      if (flag == 1) options.monitored.insert(did);
    }
  }
  FlowSilenceResult result;
  result.counting = true;
  FlowSilenceEvaluate(snapshot, options, *state, now, &result);
  auto offer = [&](const FlowSilenceItem& item, const char* msgid, int32_t severity, bool silent) {
    TelemetryEvent e;
    e.kind = 6;
    e.ts_unix = now;
    e.source_ip = item.address;
    e.did = item.did;
    e.severity = severity;
    e.facility = -1;
    e.app = "norvane";
    e.msgid = msgid;
    e.message = item.message;
    const int rc = sink ? sink->Consume(e) : -1;
    if (rc < 0) {
      LogPrintf("[flow] %s for device %lld not recorded (%d); offered again at the next pass\n", msgid,
                static_cast<long long>(item.did), rc);
      return;
    }
    if (silent)
      state->standing.insert(item.did);
    else
      state->standing.erase(item.did);
    LogPrintf("[flow] %s: device %lld: %s\n", msgid, static_cast<long long>(item.did), item.message.c_str());
  };
  for (const FlowSilenceItem& item : result.silent) offer(item, "flow.silent", 4, true);
  for (const FlowSilenceItem& item : result.resumed) offer(item, "flow.resumed", 6, false);
  return 0;
}
