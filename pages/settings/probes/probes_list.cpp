// "/api/probes": the remote probes with their state, health, addresses,
// flow settings and device counts, the gateway line and the live enrolment
// tokens, as the settings page's card reads them.
#include <algorithm>
#include <cstdio>
#include <map>
#include <memory>
#include <string>
#include <thread>
#include <unordered_map>
#include <vector>

#include "discovery/places/endpoint_counts.h"
#include "discovery/places/probe_places.h"
#include "pages/settings/probes/probes_controller.h"
#include "probes/central/ingest/central_ingest.h"
#include "probes/central/registry/enroll_tokens.h"
#include "probes/central/registry/probe_registry.h"
#include "service/process/product_version.h"
#include "storage/dbu/dbu.h"
#include "storage/dbu/dbu_bind.h"
#include "storage/dbu/dbu_connection_pool.h"
#include "web/server/web_request.h"
#include "web/server/db_read_failure.h"

namespace {

// The device counts come from two plain reads, prepared (on MariaDB their
// rows come binary, no number is parsed from text) and on a database server
// run side by side on two connections: every sighting (device, pbid) and
// every counted device row, summed after sorting both by device.
// A device counts when it is a device row of this inventory (not a group or
// this system's own); pbid 0 and 1 (or none) are this server's sightings.
constexpr char kSightings[] =
    "SELECT resolved_device_id, COALESCE(pbid,0) FROM nrvn_s_discovered_endpoint WHERE resolved_device_id>0";
constexpr char kDeviceRows[] =
    "SELECT did, COALESCE(monitored_by_probe_id,0), COALESCE(is_monitored,0) FROM nrvn_s_device WHERE "
    "COALESCE(node_kind,'device')='device' AND COALESCE(guid,'') NOT LIKE 'norvane-%'";
constexpr char kAddedPlaces[] =
    "SELECT dp.vantage_pbid, COUNT(*) FROM nrvn_s_device_parameter dp JOIN nrvn_s_device d ON d.did = dp.did "
    "WHERE COALESCE(dp.primary_dpid,0) <> 0 AND dp.vantage_pbid > 1 AND dp.vantage_pbid <> "
    "COALESCE(d.monitored_by_probe_id,0) AND dp.enabled = 1 AND COALESCE(d.is_monitored,0) = 1 GROUP BY "
    "dp.vantage_pbid";
constexpr char kProbeRows[] =
    "SELECT pbid, guid, pbname, status, COALESCE(version,''), COALESCE(last_seen_at,0), COALESCE(enrolled_at,0), "
    "COALESCE(last_acked_seq,0), COALESCE(running_config_version,0), COALESCE(last_health,'{}'), "
    "COALESCE(flow_enable,0), COALESCE(flow_nf_port,2055), COALESCE(flow_sf_port,6343), "
    "COALESCE(flow_period_s,60), COALESCE(flow_topn,10), COALESCE(flow_ship_raw,0), COALESCE(paused,0), "
    "COALESCE(auto_update,1), COALESCE(capabilities,'{}') FROM nrvn_s_probe WHERE is_local=0 ORDER BY pbid";

struct DeviceRow {
  int64_t did = 0;
  int64_t monitoredBy = 0;
  int64_t monitored = 0;
};

int ReadDeviceRow(void* user, void* row, const unsigned long*, int columns) {
  if (columns < 3) return 0;
  static_cast<std::vector<DeviceRow>*>(user)->push_back(
      {CDBU::ColumnInt64(row, 0), CDBU::ColumnInt64(row, 1), CDBU::ColumnInt64(row, 2)});
  return 0;
}
void ResetDeviceRows(void* user) { static_cast<std::vector<DeviceRow>*>(user)->clear(); }

struct SightingRow {
  int64_t did = 0;
  int64_t pbid = 0;
};

int ReadSightingRow(void* user, void* row, const unsigned long*, int columns) {
  if (columns < 2) return 0;
  static_cast<std::vector<SightingRow>*>(user)->push_back({CDBU::ColumnInt64(row, 0), CDBU::ColumnInt64(row, 1)});
  return 0;
}
void ResetSightingRows(void* user) { static_cast<std::vector<SightingRow>*>(user)->clear(); }

// pbid -> count; a later row for a pbid replaces an earlier one.
int VantageCountRow(void* user, void* row, const unsigned long*, int columns) {
  if (columns < 2) return 0;
  (*static_cast<std::map<int64_t, int64_t>*>(user))[CDBU::ColumnInt64(row, 0)] = CDBU::ColumnInt64(row, 1);
  return 0;
}
void ResetVantageCounts(void* user) { static_cast<std::map<int64_t, int64_t>*>(user)->clear(); }

struct ProbeRow {
  int64_t pbid = 0;
  std::string guid, name, status, version;
  int64_t lastSeen = 0, enrolledAt = 0, ackedSeq = 0, running = 0;
  std::string health;
  int64_t flow[6] = {};
  int64_t paused = 0, autoUpdate = 1;
  std::string capabilities;
};

int ProbeListRow(void* user, void* row, const unsigned long* lengths, int columns) {
  if (columns < 19) return 0;
  ProbeRow r;
  r.pbid = CDBU::ColumnInt64(row, 0);
  r.guid = CDBU::ColumnText(row, lengths, 1);
  r.name = CDBU::ColumnText(row, lengths, 2);
  r.status = CDBU::ColumnText(row, lengths, 3);
  r.version = CDBU::ColumnText(row, lengths, 4);
  r.lastSeen = CDBU::ColumnInt64(row, 5);
  r.enrolledAt = CDBU::ColumnInt64(row, 6);
  r.ackedSeq = CDBU::ColumnInt64(row, 7);
  r.running = CDBU::ColumnInt64(row, 8);
  r.health = CDBU::ColumnText(row, lengths, 9);
  for (int i = 0; i < 6; ++i) r.flow[i] = CDBU::ColumnInt64(row, 10 + i);
  r.paused = CDBU::ColumnInt64(row, 16);
  r.autoUpdate = CDBU::ColumnInt64(row, 17);
  r.capabilities = CDBU::ColumnText(row, lengths, 18);
  static_cast<std::vector<ProbeRow>*>(user)->push_back(std::move(r));
  return 0;
}
void ResetProbeRows(void* user) { static_cast<std::vector<ProbeRow>*>(user)->clear(); }

// Every remote probe's addresses in one read, each probe's in addr order
// (one statement for the list, not one per probe).
constexpr char kAddresses[] =
    "SELECT pbid, addr FROM nrvn_s_probe_addr WHERE pbid > 1 AND COALESCE(addr,'') <> '' ORDER BY pbid, addr";

int AddressRow(void* user, void* row, const unsigned long* lengths, int columns) {
  if (columns < 2) return 0;
  (*static_cast<std::map<int64_t, std::vector<std::string>>*>(user))[CDBU::ColumnInt64(row, 0)].push_back(
      CDBU::ColumnText(row, lengths, 1));
  return 0;
}
void ResetAddresses(void* user) { static_cast<std::map<int64_t, std::vector<std::string>>*>(user)->clear(); }

const char* Bool(bool v) { return v ? "true" : "false"; }

// The stored JSON object as it stands when it is one, else {}.
const std::string& ObjectOrEmpty(const std::string& text) {
  static const std::string kEmpty = "{}";
  return !text.empty() && text[0] == '{' ? text : kEmpty;
}

void AppendEscaped(std::string* out, const std::string& text) {
  std::string escaped;
  JsonEscapeTo(text, &escaped);
  out->append(escaped);
}

}  // namespace

std::string ProbesListJson(const nv_probes_api_t& api) {
  std::string out = "{\"ok\":true,";
  {
    std::string version;
    JsonEscapeTo(ProductVersionText(), &version);
    char head[160];
    snprintf(head, sizeof head, "\"gateway_on\":%s,\"gateway_port\":%u,\"central_version\":\"", Bool(api.port >= 1),
             static_cast<unsigned>(api.port));
    out += head;
    out += version + "\",";
    const bool windows = api.port >= 1 && WindowsProbePackageAvailable(api);
    out += windows ? "\"windows_package\":true," : "\"windows_package\":false,";
  }
  if (api.tokens) {
    std::vector<PendingEnrollToken> pending;
    int64_t more = 0;
    if (api.tokens->ListPendingEnrollTokens(api.now, &pending, &more) == 0) {
      out += PendingEnrollTokensJson(pending, more);
      out += ",";
    }
  }
  // Device counts: a device found by this server counts for it (shared
  // with every probe that found it too); one found by exactly one probe
  // and not by this server counts as that probe's alone.
  std::map<int64_t, EndpointCounts> counts;
  bool countsRead = false;
  if (api.db) {
    std::vector<SightingRow> sightings;
    std::vector<DeviceRow> devices;
    CDBUBindList none;
    // On a database server the sightings come over a second connection
    // while this one reads the device rows.
    CDBUConnectionPool::Lease lease = api.readers ? api.readers->Acquire() : CDBUConnectionPool::Lease();
    CDBU* second = lease.Db() && lease.Db() != api.db ? lease.Db() : nullptr;
    int sightingsRead = 0;
    std::thread beside;
    if (second) {
      beside = std::thread([&] {
        CDBUBindList values;
        sightingsRead = CDBU::SelectBoundWithRetry(second, kSightings, -1, &values, ReadSightingRow, &sightings,
                                                   ResetSightingRows);
      });
    } else {
      sightingsRead =
          CDBU::SelectBoundWithRetry(api.db, kSightings, -1, &none, ReadSightingRow, &sightings, ResetSightingRows);
    }
    const int devicesRead =
        CDBU::SelectBoundWithRetry(api.db, kDeviceRows, -1, &none, ReadDeviceRow, &devices, ResetDeviceRows);
    if (beside.joinable()) beside.join();
    const bool read = sightingsRead >= 0 && devicesRead >= 0;
    if (read) {
      countsRead = true;
      std::sort(sightings.begin(), sightings.end(), [](const SightingRow& a, const SightingRow& b) {
        return a.did != b.did ? a.did < b.did : a.pbid < b.pbid;
      });
      std::sort(devices.begin(), devices.end(), [](const DeviceRow& a, const DeviceRow& b) { return a.did < b.did; });
      EndpointFound local;
      std::vector<int64_t> probes;  // the device's distinct probes
      size_t at = 0;
      for (const DeviceRow& d : devices) {
        if (d.monitored == 1 && d.monitoredBy != 0 && d.monitoredBy != 1) ++counts[d.monitoredBy].monitored;
        while (at < sightings.size() && sightings[at].did < d.did) ++at;
        bool server = false;
        probes.clear();
        for (; at < sightings.size() && sightings[at].did == d.did; ++at) {
          const int64_t pbid = sightings[at].pbid;
          if (IsServerPbid(pbid))
            server = true;
          else if (probes.empty() || probes.back() != pbid)
            probes.push_back(pbid);
        }
        if (server) {
          ++local.found;
          if (!probes.empty()) {
            ++local.found_shared;
            for (int64_t p : probes) ++counts[p].found_shared;
          }
        } else if (probes.size() == 1) {
          ++counts[probes[0]].found_only;
        }
      }
      out += "\"local\":" + EndpointFoundJson(local) + ",";
    }
  }
  std::map<int64_t, int64_t> places;
  const bool placesRead =
      api.db && CDBU::SelectWithRetry(api.db, kAddedPlaces, -1, VantageCountRow, &places, ResetVantageCounts) >= 0;
  out += "\"probes\":[";
  bool failed = false;
  CDbReadOutcome read;
  CDBU* registryDb = api.registry ? api.registry->Database() : nullptr;
  if (api.registry && !registryDb) {
    failed = true;
    read.Fail(nullptr);
  }
  if (registryDb) {
    std::vector<ProbeRow> rows;
    if (CDBU::SelectWithRetry(registryDb, kProbeRows, -1, ProbeListRow, &rows, ResetProbeRows) < 0) {
      failed = true;
      read.Fail(registryDb);
      rows.clear();
    }
    std::map<int64_t, std::vector<std::string>> addresses;
    if (!rows.empty() &&
        CDBU::SelectWithRetry(registryDb, kAddresses, -1, AddressRow, &addresses, ResetAddresses) < 0) {
      addresses.clear();
    }
    static const std::vector<std::string> kNone;
    std::unordered_map<int64_t, uint64_t> dropped;
    if (api.ingest) api.ingest->DroppedReadings(&dropped);
    for (size_t i = 0; i < rows.size(); ++i) {
      const ProbeRow& r = rows[i];
      if (i) out += ",";
      out += "{\"pbid\":" + std::to_string(r.pbid) + ",\"guid\":\"";
      AppendEscaped(&out, r.guid);
      out += "\",\"name\":\"";
      AppendEscaped(&out, r.name);
      out += "\",\"status\":\"";
      AppendEscaped(&out, r.status);
      out += "\",\"version\":\"";
      AppendEscaped(&out, r.version);
      char buf[320];
      snprintf(buf, sizeof buf, "\",\"last_seen_at\":%lld,\"enrolled_at\":%lld,\"last_acked_seq\":%lld",
               static_cast<long long>(r.lastSeen), static_cast<long long>(r.enrolledAt),
               static_cast<long long>(r.ackedSeq));
      out += buf;
      out += ",\"health\":" + ObjectOrEmpty(r.health);
      out += ",\"capabilities\":" + ObjectOrEmpty(r.capabilities);
      out += ",\"addrs\":[";
      const auto found = addresses.find(r.pbid);
      const std::vector<std::string>& addrs = found == addresses.end() ? kNone : found->second;
      for (size_t a = 0; a < addrs.size(); ++a) {
        if (a) out += ",";
        out += "\"";
        AppendEscaped(&out, addrs[a]);
        out += "\"";
      }
      out += "]";
      const long long period = r.flow[3] < 1 ? 60 : r.flow[3];
      const long long topn = r.flow[4] < 1 ? 10 : r.flow[4];
      snprintf(buf, sizeof buf,
               ",\"flow\":{\"enable\":%s,\"nf_port\":%lld,\"sf_port\":%lld,\"period_s\":%lld,\"topn\":%lld,"
               "\"ship_raw\":%s},\"paused\":%s,\"auto_update\":%s",
               Bool(r.flow[0] != 0), static_cast<long long>(r.flow[1]), static_cast<long long>(r.flow[2]), period,
               topn, Bool(r.flow[5] != 0), Bool(r.paused != 0), Bool(r.autoUpdate != 0));
      out += buf;
      if (placesRead) {
        const auto it = places.find(r.pbid);
        out += ",\"added_places\":" + std::to_string(it == places.end() ? 0 : it->second);
      }
      {
        const auto it = dropped.find(r.pbid);
        out += ",\"readings_dropped\":" + std::to_string(it == dropped.end() ? 0 : it->second);
      }
      int64_t skewMs = 0, measuredAt = 0, shiftS = 0;
      if (api.ingest && api.ingest->ProbeClock(r.guid.c_str(), &skewMs, &measuredAt, &shiftS)) {
        snprintf(buf, sizeof buf, ",\"clock\":{\"skew_ms\":%lld,\"measured_at\":%lld,\"shift_s\":%lld}",
                 static_cast<long long>(skewMs), static_cast<long long>(measuredAt), static_cast<long long>(shiftS));
        out += buf;
      }
      if (countsRead) {
        const auto it = counts.find(r.pbid);
        out += ",\"counts\":" + EndpointCountsJson(it == counts.end() ? EndpointCounts() : it->second);
      }
      out += "}";
    }
  }
  out += "]";
  if (failed) out += ",\"probes_read\":\"failed\"";
  out += "}";
  // The list not read answers as a failure; what the answer knows besides
  // (the gateway, the versions) stays in it.
  if (failed) out.replace(0, sizeof "{\"ok\":true," - 1, "{" + DbReadFailureJsonFields(read.Failure()) + ",");
  return out;
}

int ListProbes(CWebRequest* request, const nv_probes_api_t& api) {
  if (!api.list) {
    const std::string out = ProbesListJson(api);
    return request->SendJson(out.data(), static_cast<int>(out.size()));
  }
  const std::shared_ptr<const std::string> out =
      api.list->Get(api.db, api.registry ? api.registry->Changes() : 0, api.now, [&api] { return ProbesListJson(api); });
  return request->SendJson(out->data(), static_cast<int>(out->size()));
}
