// Building a remote probe's plan: the devices and sensors it collects, each
// sensor's prepared job as a spec text, its scopes and its own settings.
#include "probes/central/plans/plan_builder.h"

#include <openssl/crypto.h>
#include <pb_decode.h>

#include <atomic>
#include <cstdlib>
#include <cstring>
#include <map>
#include <mutex>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "collect/collect_job.h"
#include "collect/results/series_keys.h"
#include "collect/settings/poll_interval.h"
#include "inventory/credentials/api_credential.h"
#include "inventory/credentials/snmp_credential.h"
#include "poll/pass/job_preparation.h"
#include "poll/sensor_test/collect_job_definition.h"
#include "probes/link/plan_spec.h"
#include "probes/link/probe_envelope.h"
#include "service/config/sealed_value.h"
#include "service/log/log.h"
#include "storage/dbu/dbu.h"

namespace {

std::atomic<int64_t> gFailCredentialsOf{0};

struct PlanDeviceRow {
  int64_t did = 0;
  std::string guid;
  int64_t monitored_by_probe_id = 0;
};

// One sensor row of a device; def holds the definition when the joined
// query read it.
struct PlanSensorRow {
  int64_t did = 0;
  int64_t pid = 0;
  int32_t interval = 0;
  std::string collection_config_override;
  int64_t dpid = 0;
  int64_t primary_dpid = 0;
  int64_t series_dpid = 0;  // SensorSeriesDpidSql of the row
  bool found = false;
  CollectJob def;
};

// A shipped sensor; its spec text holds credentials and is wiped.
struct BuiltSensor {
  BuiltSensor() = default;
  BuiltSensor(BuiltSensor&&) = default;
  BuiltSensor& operator=(BuiltSensor&&) = default;
  ~BuiltSensor() { WipeString(&spec); }
  std::string code;
  int32_t interval = 0;
  int64_t series = 0;
  std::string spec;
};

struct BuiltDevice {
  std::string guid;
  std::string address;
  std::vector<BuiltSensor> sensors;
};

bool CentralOnly(const std::string& method) {
  static const char* const kMethods[] = {"events", "self", "flow", "expr", "probehealth", "push", "composite"};
  for (const char* m : kMethods)
    if (method == m) return true;
  return false;
}

int CollectDevices(void* user, void* row, const unsigned long* lengths, int columns) {
  if (columns < 2) return 0;
  PlanDeviceRow r;
  r.did = CDBU::ColumnInt64(row, 0);
  r.guid = CDBU::ColumnText(row, lengths, 1);
  r.monitored_by_probe_id = columns >= 3 ? CDBU::ColumnInt64(row, 2) : 0;
  if (r.guid.empty()) return 0;
  static_cast<std::vector<PlanDeviceRow>*>(user)->push_back(std::move(r));
  return 0;
}

void ResetDevices(void* user) { static_cast<std::vector<PlanDeviceRow>*>(user)->clear(); }

int CollectSensors(void* user, void* row, const unsigned long* lengths, int columns) {
  if (columns < 6) return 0;
  PlanSensorRow r;
  r.pid = CDBU::ColumnInt64(row, 0);
  r.interval = static_cast<int32_t>(CDBU::ColumnInt64(row, 1));
  r.collection_config_override = CDBU::ColumnText(row, lengths, 2);
  r.dpid = CDBU::ColumnInt64(row, 3);
  r.primary_dpid = CDBU::ColumnInt64(row, 4);
  r.series_dpid = CDBU::ColumnInt64(row, 5);
  static_cast<std::vector<PlanSensorRow>*>(user)->push_back(std::move(r));
  return 0;
}

void ResetSensors(void* user) { static_cast<std::vector<PlanSensorRow>*>(user)->clear(); }

// The joined rows, by device; a dpid met again (a definition with two SNMP
// or WMI rows) keeps its first row, as the definition read does.
struct JoinedRows {
  std::map<int64_t, std::vector<PlanSensorRow>> byDevice;
  std::set<int64_t> seen;
};

int CollectJoined(void* user, void* row, const unsigned long* lengths, int columns) {
  if (columns < 22) return 0;
  auto* rows = static_cast<JoinedRows*>(user);
  PlanSensorRow r;
  r.did = CDBU::ColumnInt64(row, 0);
  r.pid = CDBU::ColumnInt64(row, 1);
  r.interval = static_cast<int32_t>(CDBU::ColumnInt64(row, 2));
  r.collection_config_override = CDBU::ColumnText(row, lengths, 3);
  r.dpid = CDBU::ColumnInt64(row, 4);
  r.primary_dpid = CDBU::ColumnInt64(row, 5);
  if (!rows->seen.insert(r.dpid).second) return 0;
  r.found = CDBU::ColumnInt64(row, 6) != 0;
  if (r.found) {
    CollectJob& j = r.def;
    std::string* texts[] = {&j.code, &j.method, &j.kind, &j.oid, &j.snmp_index};
    for (int i = 0; i < 5; ++i) *texts[i] = CDBU::ColumnText(row, lengths, 7 + i);
    j.walk = static_cast<int32_t>(CDBU::ColumnInt64(row, 12));
    j.maxrep = static_cast<int32_t>(CDBU::ColumnInt64(row, 13));
    std::string* more[] = {&j.wmi_ns, &j.wmi_class, &j.wmi_prop, &j.wmi_filter, &j.wql, &j.cfg, &j.address};
    for (int i = 0; i < 7; ++i) *more[i] = CDBU::ColumnText(row, lengths, 14 + i);
    j.did = r.did;
    j.pid = r.pid;
  }
  r.series_dpid = CDBU::ColumnInt64(row, 21);
  rows->byDevice[r.did].push_back(std::move(r));
  return 0;
}

void ResetJoined(void* user) { *static_cast<JoinedRows*>(user) = JoinedRows(); }

int CollectScopes(void* user, void* row, const unsigned long* lengths, int columns) {
  if (columns < 1) return 0;
  std::string value = CDBU::ColumnText(row, lengths, 0);
  if (!value.empty()) static_cast<std::vector<std::string>*>(user)->push_back(std::move(value));
  return 0;
}

void ResetScopes(void* user) { static_cast<std::vector<std::string>*>(user)->clear(); }

struct OwnRow {
  bool found = false;
  int64_t v[7] = {};
};

int ReadOwnRow(void* user, void* row, const unsigned long*, int columns) {
  auto* r = static_cast<OwnRow*>(user);
  if (r->found || columns < 7) return 0;
  r->found = true;
  for (int i = 0; i < 7; ++i) r->v[i] = CDBU::ColumnInt64(row, i);
  return 0;
}

void ResetOwnRow(void* user) { *static_cast<OwnRow*>(user) = OwnRow(); }

std::string Id(int64_t v) { return std::to_string(v); }

int ReadDevices(CDBU* db, int64_t pbid, std::vector<PlanDeviceRow>* devices) {
  const std::string sql =
      "SELECT did, guid, COALESCE(monitored_by_probe_id,0) FROM nrvn_s_device WHERE is_monitored=1 AND "
      "(monitored_by_probe_id=" +
      Id(pbid) + " OR did IN (SELECT did FROM nrvn_s_device_parameter WHERE vantage_pbid=" + Id(pbid) +
      " AND enabled=1))";
  return CDBU::SelectWithRetry(db, sql.c_str(), static_cast<int32_t>(sql.size()), CollectDevices, devices,
                               ResetDevices);
}

// What was logged once: the dropped added vantages by (pbid, dpid), the
// plans too large by (pbid, version).
struct LogMemory {
  std::mutex mutex;
  std::set<std::pair<int64_t, int64_t>> vantages;
  std::set<std::pair<int64_t, uint64_t>> tooLarge;
};

LogMemory& Memory() {
  static LogMemory* memory = new LogMemory();
  return *memory;
}

// Drops the added vantages whose primary this probe polls as the device's
// own sensor, logging each (pbid, dpid) once per process.
void DropAddedVantages(int64_t pbid, std::vector<PlanSensorRow>* rows) {
  LogMemory& memory = Memory();
  std::set<int64_t> own;
  for (const PlanSensorRow& r : *rows)
    if (r.primary_dpid <= 0) own.insert(r.dpid);
  std::vector<PlanSensorRow> kept;
  kept.reserve(rows->size());
  for (PlanSensorRow& r : *rows) {
    if (r.primary_dpid > 0 && own.count(r.primary_dpid)) {
      bool first = false;
      {
        std::lock_guard<std::mutex> lock(memory.mutex);
        first = memory.vantages.insert({pbid, r.dpid}).second;
      }
      if (first)
        LogPrintf(
            "[probe] plan for pbid %lld: sensor %lld is an added vantage of sensor %lld, which this probe already "
            "polls as the device's own; only the device's own sensor is shipped\n",
            static_cast<long long>(pbid), static_cast<long long>(r.dpid), static_cast<long long>(r.primary_dpid));
      continue;
    }
    kept.push_back(std::move(r));
  }
  rows->swap(kept);
}

// Every kind's credential of the device, as the per-sensor build reads them.
int LoadCredentials(CDBU* db, int64_t did, DeviceCredentialSet* set) {
  const int64_t failing = gFailCredentialsOf.load();
  if (failing > 0 && failing == did) return -1;
  return LoadDeviceCredentialSet(db, set, did);
}

// The item of one prepared sensor, appended when its job can be shipped.
void AppendItem(CollectJob job, const PlanSensorRow& row, const DeviceCredentialSet& credentials,
                BuiltDevice* device) {
  ApplyCollectionOverrides(&job, row.collection_config_override, nullptr);
  // An SNMPv3 credential whose protocols are not usable: the sensor is not
  // shipped, as it is not polled here without the security it asks for.
  if (ApplyCredentialsToJob(credentials, &job, nullptr) < 0) return;
  if (device->address.empty()) device->address = job.address;
  BuiltSensor item;
  item.code = job.code;
  item.interval = EffectivePollInterval(row.interval, 60);
  item.series = row.series_dpid > 0 ? row.series_dpid : 0;
  item.spec = PlanSpecWrite(job);
  device->sensors.push_back(std::move(item));
}

int TooLarge(int64_t pbid, uint64_t version, size_t devices, size_t mostItems, size_t scopes) {
  LogMemory& memory = Memory();
  bool first = false;
  {
    std::lock_guard<std::mutex> lock(memory.mutex);
    first = memory.tooLarge.insert({pbid, version}).second;
  }
  if (first)
    LogPrintf(
        "[probe] plan v%llu for pbid %lld NOT built: it is too large (%d device(s), %d sensor item(s) on one device, "
        "%d scope(s); at most 65,535 each) -- split the devices over more probes\n",
        static_cast<unsigned long long>(version), static_cast<long long>(pbid), static_cast<int>(devices),
        static_cast<int>(mostItems), static_cast<int>(scopes));
  return -1;
}

// Scopes, own row, the size check and the message: the devices' count, or -1.
int FinishPlan(config_push_t* plan, CDBU* db, int64_t pbid, uint64_t version, std::vector<BuiltDevice>* devices) {
  std::vector<std::string> scopes;
  const std::string scopeSql =
      "SELECT scope_value FROM nrvn_s_probe_scope WHERE pbid=" + Id(pbid) + " AND enabled=1";
  if (CDBU::SelectWithRetry(db, scopeSql.c_str(), static_cast<int32_t>(scopeSql.size()), CollectScopes, &scopes,
                            ResetScopes) < 0)
    return PlanNotBuilt(db, "the probe's discovery scopes", pbid);
  OwnRow own;
  const std::string ownSql =
      "SELECT COALESCE(flow_enable,0), COALESCE(flow_nf_port,2055), COALESCE(flow_sf_port,6343), "
      "COALESCE(flow_period_s,60), COALESCE(flow_topn,10), COALESCE(flow_ship_raw,0), COALESCE(paused,0) FROM "
      "nrvn_s_probe WHERE pbid=" +
      Id(pbid);
  if (CDBU::SelectWithRetry(db, ownSql.c_str(), static_cast<int32_t>(ownSql.size()), ReadOwnRow, &own,
                            ResetOwnRow) < 0)
    return PlanNotBuilt(db, "the probe's own row (pause, flow settings)", pbid);

  size_t mostItems = 0;
  for (const BuiltDevice& d : *devices) mostItems = std::max(mostItems, d.sensors.size());
  const size_t limit = static_cast<size_t>(kPlanCountMax);
  if (devices->size() > limit || mostItems > limit || scopes.size() > limit)
    return TooLarge(pbid, version, devices->size(), mostItems, scopes.size());

  bool ok = true;
  if (!devices->empty()) {
    plan->devices = static_cast<plan_device_t*>(calloc(devices->size(), sizeof(plan_device_t)));
    ok = plan->devices != nullptr;
    if (ok) plan->devices_count = static_cast<pb_size_t>(devices->size());
  }
  for (size_t i = 0; ok && i < devices->size(); ++i) {
    const BuiltDevice& d = (*devices)[i];
    plan_device_t& out = plan->devices[i];
    out.guid = NewCString(d.guid.c_str());
    out.address = NewCString(d.address.c_str());
    out.sensors = static_cast<plan_sensor_t*>(calloc(d.sensors.size(), sizeof(plan_sensor_t)));
    ok = out.guid && out.address && out.sensors;
    if (!out.sensors) break;
    out.sensors_count = static_cast<pb_size_t>(d.sensors.size());
    for (size_t k = 0; ok && k < d.sensors.size(); ++k) {
      plan_sensor_t& s = out.sensors[k];
      s.code = NewCString(d.sensors[k].code.c_str());
      s.interval_s = static_cast<uint32_t>(d.sensors[k].interval);
      s.reserved_3 = 0;
      s.series_id = static_cast<uint64_t>(d.sensors[k].series);
      s.spec = NewCString(d.sensors[k].spec.c_str());
      ok = s.code && s.spec;
    }
  }
  if (ok && !scopes.empty()) {
    plan->scopes = static_cast<plan_scope_t*>(calloc(scopes.size(), sizeof(plan_scope_t)));
    ok = plan->scopes != nullptr;
    if (ok) plan->scopes_count = static_cast<pb_size_t>(scopes.size());
    for (size_t i = 0; ok && i < scopes.size(); ++i) ok = (plan->scopes[i].value = NewCString(scopes[i].c_str()));
  }
  if (ok && own.found) {
    plan->flow = static_cast<plan_flow_t*>(calloc(1, sizeof(plan_flow_t)));
    ok = plan->flow != nullptr;
    if (ok) {
      plan->flow->enable = own.v[0] != 0;
      plan->flow->netflow_port = static_cast<uint32_t>(own.v[1]);
      plan->flow->sflow_port = static_cast<uint32_t>(own.v[2]);
      plan->flow->period_s = own.v[3] > 0 ? static_cast<uint32_t>(own.v[3]) : 60;
      plan->flow->top_n = own.v[4] > 0 ? static_cast<uint32_t>(own.v[4]) : 10;
      plan->flow->ship_raw = own.v[5] != 0;
    }
    plan->paused = own.v[6] != 0;
  }
  if (!ok) {
    LogPrintf("[probe] plan v%llu for pbid %lld NOT built: out of memory\n", static_cast<unsigned long long>(version),
              static_cast<long long>(pbid));
    return -1;
  }
  return static_cast<int>(devices->size());
}

std::string SensorFilter(const PlanDeviceRow& device, int64_t pbid) {
  return device.monitored_by_probe_id == pbid
             ? " AND (COALESCE(dp.vantage_pbid,0) = 0 OR dp.vantage_pbid = " + Id(pbid) + ")"
             : " AND dp.vantage_pbid = " + Id(pbid);
}

int BuildPerSensor(config_push_t* plan, CDBU* db, int64_t pbid, uint64_t version) {
  std::vector<PlanDeviceRow> deviceRows;
  if (ReadDevices(db, pbid, &deviceRows) < 0) return PlanNotBuilt(db, "the probe's devices", pbid);
  std::vector<BuiltDevice> built;
  for (const PlanDeviceRow& device : deviceRows) {
    std::vector<PlanSensorRow> rows;
    const std::string sql =
        "SELECT dp.pid, CASE WHEN dp.poll_interval > 0 THEN dp.poll_interval ELSE pd.default_poll_interval END, "
        "dp.collection_config_override, dp.dpid, COALESCE(dp.primary_dpid,0), " +
        SensorSeriesDpidSql("dp") +
        " FROM nrvn_s_device_parameter dp JOIN nrvn_s_parameter_def pd ON pd.pid = dp.pid WHERE dp.did=" +
        Id(device.did) + " AND dp.enabled=1" + SensorFilter(device, pbid) + " ORDER BY dp.dpid";
    if (CDBU::SelectWithRetry(db, sql.c_str(), static_cast<int32_t>(sql.size()), CollectSensors, &rows,
                              ResetSensors) < 0)
      return PlanNotBuilt(db, "a device's sensors", pbid);
    DropAddedVantages(pbid, &rows);
    if (rows.empty()) continue;
    DeviceCredentialSet credentials;
    if (LoadCredentials(db, device.did, &credentials) < 0) return PlanNotBuilt(db, "a device's credentials", pbid);
    BuiltDevice out;
    for (const PlanSensorRow& row : rows) {
      CollectJob job;
      bool found = false;
      if (LoadCollectJobDefinition(db, &job, device.did, row.pid, &found) < 0)
        return PlanNotBuilt(db, "a sensor's definition", pbid);
      if (!found || CentralOnly(job.method)) continue;
      AppendItem(std::move(job), row, credentials, &out);
    }
    if (out.sensors.empty()) continue;
    out.guid = device.guid;
    built.push_back(std::move(out));
  }
  return FinishPlan(plan, db, pbid, version, &built);
}

bool IsApiMethod(const std::string& m) {
  return m == "aws" || m == "azure" || m == "gcp" || m == "ipmi" || m == "http";
}

// The SNMP and API-key credentials of every device of the plan, read once
// per kind for all of them, with the global defaults read once.
struct BulkCredentials {
  std::map<int64_t, std::string> communities;
  std::map<int64_t, FiveStringRecord> v3;
  FiveStringRecord globalV3;
  std::string globalCommunity;
  std::map<std::string, std::map<int64_t, ApiCredential>> api;
  std::map<std::string, ApiCredential> apiGlobal;
  ~BulkCredentials() {
    for (auto& [did, community] : communities) WipeString(&community);
    WipeString(&globalCommunity);
  }
};

int LoadBulkCredentials(CDBU* db, const std::map<int64_t, std::set<std::string>>& methodsOf, BulkCredentials* out) {
  std::map<std::string, std::set<int64_t>> devicesOf;
  for (const auto& [did, methods] : methodsOf)
    for (const std::string& m : methods)
      if (m == "snmp" || IsApiMethod(m)) devicesOf[m].insert(did);
  for (const auto& [method, dids] : devicesOf) {
    if (method == "snmp") {
      if (SnmpCredentialLoadMany(db, dids, &out->communities, &out->v3) < 0) return -1;
      if (SnmpV3CredentialLoadGlobal(db, &out->globalV3) < 0) return -1;
      if (SnmpV2cCommunityLoadGlobal(db, &out->globalCommunity) < 0) return -1;
    } else {
      if (ApiCredentialLoadMany(db, method.c_str(), dids, &out->api[method]) < 0) return -1;
      if (ApiCredentialLoadGlobal(db, method.c_str(), &out->apiGlobal[method]) < 0) return -1;
    }
  }
  return 0;
}

// One device's credential sets by method: SNMP and API keys resolved from
// the bulk reads, the user kinds read for the device.
int DeviceCredentials(CDBU* db, int64_t did, const std::set<std::string>& methods, const BulkCredentials& bulk,
                      std::map<std::string, DeviceCredentialSet>* sets) {
  sets->clear();
  const int64_t failing = gFailCredentialsOf.load();
  if (failing > 0 && failing == did) return -1;
  static const FiveStringRecord kNoV3;
  static const std::string kNoCommunity;
  static const ApiCredential kNoApi;
  for (const std::string& m : methods) {
    DeviceCredentialSet& set = (*sets)[m];
    if (m == "snmp") {
      auto v3 = bulk.v3.find(did);
      auto community = bulk.communities.find(did);
      SnmpCredentialResolve(v3 != bulk.v3.end() ? v3->second : kNoV3,
                            community != bulk.communities.end() ? community->second : kNoCommunity, bulk.globalV3,
                            bulk.globalCommunity, &set.snmp);
    } else if (IsApiMethod(m)) {
      ApiCredential* target = m == "aws" ? &set.aws : m == "azure" ? &set.azure : m == "gcp" ? &set.gcp
                              : m == "ipmi" ? &set.ipmi : &set.http;
      auto kind = bulk.api.find(m);
      auto global = bulk.apiGlobal.find(m);
      const ApiCredential* device = &kNoApi;
      if (kind != bulk.api.end()) {
        auto found = kind->second.find(did);
        if (found != kind->second.end()) device = &found->second;
      }
      ApiCredentialResolve(*device, global != bulk.apiGlobal.end() ? global->second : kNoApi, target);
    } else if (LoadDeviceCredentialSetForMethod(db, m, did, &set) < 0) {
      return -1;
    }
  }
  return 0;
}

int BuildJoined(config_push_t* plan, CDBU* db, int64_t pbid, uint64_t version) {
  std::vector<PlanDeviceRow> deviceRows;
  if (ReadDevices(db, pbid, &deviceRows) < 0) return PlanNotBuilt(db, "the probe's devices", pbid);
  JoinedRows joined;
  if (!deviceRows.empty()) {
    const std::string p = Id(pbid);
    const std::string sql =
        "SELECT dp.did, dp.pid, CASE WHEN dp.poll_interval > 0 THEN dp.poll_interval ELSE pd.default_poll_interval "
        "END, COALESCE(dp.collection_config_override,''), dp.dpid, COALESCE(dp.primary_dpid,0), CASE WHEN cm.mid IS "
        "NULL THEN 0 ELSE 1 END, pd.code, COALESCE(cm.code,''), COALESCE(cm.detail_kind,''), COALESCE(ps.oid,''), "
        "COALESCE(ps.snmp_index,''), COALESCE(ps.is_walk,0), COALESCE(ps.max_repetitions,0), "
        "COALESCE(pw.wmi_namespace,''), COALESCE(pw.wmi_class,''), COALESCE(pw.wmi_property,''), "
        "COALESCE(pw.wmi_filter,''), COALESCE(pw.wql,''), COALESCE(pd.collection_config,''), "
        "COALESCE(d.primary_address,''), " +
        SensorSeriesDpidSql("dp") +
        " FROM nrvn_s_device_parameter dp JOIN nrvn_s_device d ON d.did = dp.did JOIN "
        "nrvn_s_parameter_def pd ON pd.pid = dp.pid LEFT JOIN nrvn_s_collection_method cm ON cm.mid = pd.mid LEFT "
        "JOIN nrvn_s_parameter_snmp ps ON ps.pid = pd.pid LEFT JOIN nrvn_s_parameter_wmi pw ON pw.pid = pd.pid "
        "WHERE dp.enabled=1 AND d.is_monitored=1 AND ((d.monitored_by_probe_id=" +
        p + " AND (COALESCE(dp.vantage_pbid,0) = 0 OR dp.vantage_pbid = " + p +
        ")) OR (COALESCE(d.monitored_by_probe_id,0) <> " + p + " AND dp.vantage_pbid = " + p +
        ")) ORDER BY dp.did, dp.dpid";
    if (CDBU::SelectWithRetry(db, sql.c_str(), static_cast<int32_t>(sql.size()), CollectJoined, &joined,
                              ResetJoined) < 0)
      return PlanNotBuilt(db, "a device's sensors", pbid);
  }
  // The devices that keep sensors, and the methods each one's jobs need.
  std::map<int64_t, std::set<std::string>> methodsOf;
  for (const PlanDeviceRow& device : deviceRows) {
    auto it = joined.byDevice.find(device.did);
    if (it == joined.byDevice.end()) continue;
    DropAddedVantages(pbid, &it->second);
    if (it->second.empty()) continue;
    std::set<std::string>& methods = methodsOf[device.did];
    for (const PlanSensorRow& row : it->second)
      if (row.found && !CentralOnly(row.def.method)) methods.insert(row.def.method);
  }
  BulkCredentials bulk;
  if (LoadBulkCredentials(db, methodsOf, &bulk) < 0) return PlanNotBuilt(db, "a device's credentials", pbid);
  std::vector<BuiltDevice> built;
  for (const PlanDeviceRow& device : deviceRows) {
    auto it = joined.byDevice.find(device.did);
    if (it == joined.byDevice.end() || it->second.empty()) continue;
    std::vector<PlanSensorRow>& rows = it->second;
    std::map<std::string, DeviceCredentialSet> credentials;
    if (DeviceCredentials(db, device.did, methodsOf[device.did], bulk, &credentials) < 0)
      return PlanNotBuilt(db, "a device's credentials", pbid);
    BuiltDevice out;
    for (PlanSensorRow& row : rows) {
      if (!row.found || CentralOnly(row.def.method)) continue;
      const DeviceCredentialSet& set = credentials[row.def.method];
      AppendItem(std::move(row.def), row, set, &out);
    }
    if (out.sensors.empty()) continue;
    out.guid = device.guid;
    built.push_back(std::move(out));
  }
  return FinishPlan(plan, db, pbid, version, &built);
}

using BuildFn = int (*)(config_push_t*, CDBU*, int64_t, uint64_t);

int Build(BuildFn fn, config_push_t* plan, CDBU* db, int64_t pbid, uint64_t version) {
  if (!plan || !db) return 1;
  memset(plan, 0, sizeof *plan);
  plan->version = version;
  const int rc = fn(plan, db, pbid, version);
  if (rc < 0) {
    FreeProbePlan(plan);
    plan->version = 0;
  }
  return rc;
}

void WipeText(char* text) {
  if (text) OPENSSL_cleanse(text, strlen(text));
}

}  // namespace

int BuildProbePlan(config_push_t* plan, CDBU* db, int64_t pbid, uint64_t version) {
  return Build(BuildJoined, plan, db, pbid, version);
}

int BuildProbePlanPerSensor(config_push_t* plan, CDBU* db, int64_t pbid, uint64_t version) {
  return Build(BuildPerSensor, plan, db, pbid, version);
}

void FreeProbePlan(config_push_t* plan) {
  if (!plan) return;
  for (pb_size_t i = 0; plan->devices && i < plan->devices_count; ++i)
    for (pb_size_t k = 0; plan->devices[i].sensors && k < plan->devices[i].sensors_count; ++k)
      WipeText(plan->devices[i].sensors[k].spec);
  pb_release(config_push_t_fields, plan);
  memset(plan, 0, sizeof *plan);
}

int PlanNotBuilt(CDBU* db, const char* what, int64_t pbid) {
  const char* text = db ? db->LastErrorText() : nullptr;
  LogPrintf("[db] probe plan for pbid %lld NOT built: %s could not be read (%s)\n", static_cast<long long>(pbid),
            what ? what : "the plan", text && *text ? text : "no error text");
  return -1;
}

void SetPlanCredentialFailureForTest(int64_t did) { gFailCredentialsOf.store(did); }

void ForgetPlanLogMemoryForTest() {
  LogMemory& memory = Memory();
  std::lock_guard<std::mutex> lock(memory.mutex);
  memory.vantages.clear();
  memory.tooLarge.clear();
}
