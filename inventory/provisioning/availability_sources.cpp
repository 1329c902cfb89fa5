// Availability candidates of a device, the operator's choice, and the role
// guard.
#include "inventory/provisioning/availability_sources.h"

#include "inventory/catalog/device_sensor_rows.h"
#include "inventory/provisioning/builtin_sensor_defaults.h"
#include "inventory/provisioning/device_capabilities.h"
#include "inventory/provisioning/provisioning_reads.h"
#include "inventory/status/availability_counts.h"
#include "storage/dbu/dbu.h"
#include "storage/dbu/query_scalar.h"

namespace {

bool FirstTypeRow(CDBU* db, const std::string& sql, SensorTypeRow* row) {
  std::vector<SensorTypeRow> rows;
  if (ReadSensorTypeRows(db, sql, &rows) < 0 || rows.empty()) return false;
  *row = std::move(rows[0]);
  return true;
}

struct DeviceRow {
  bool found = false;
  int64_t dtid = 0;
  std::string sysObjectId, osName, typeName;
};

int ReadDeviceRow(void* user, void* row, const unsigned long* lengths, int columns) {
  auto* d = static_cast<DeviceRow*>(user);
  if (d->found || columns < 4) return 0;
  d->found = true;
  d->dtid = CDBU::ColumnInt64(row, 0);
  d->sysObjectId = CDBU::ColumnText(row, lengths, 1);
  d->osName = CDBU::ColumnText(row, lengths, 2);
  d->typeName = CDBU::ColumnText(row, lengths, 3);
  return 0;
}

void ClearDeviceRow(void* user) { *static_cast<DeviceRow*>(user) = DeviceRow(); }

SensorCandidate Candidate(const SensorTypeRow& t, const char* role) {
  SensorCandidate c;
  c.pid = t.pid;
  c.code = t.code;
  c.name = t.name;
  c.method = t.method;
  c.source = "avail";
  c.interval = t.default_interval < 1 ? 60 : t.default_interval;
  c.is_avail = 1;
  c.probe = "untested";
  c.role = role;
  return c;
}

struct SensorOfRow {
  bool found = false;
  int64_t did = 0, pid = 0;
  std::string method;
};

int ReadSensorOf(void* user, void* row, const unsigned long* lengths, int columns) {
  auto* s = static_cast<SensorOfRow*>(user);
  if (s->found || columns < 3) return 0;
  s->found = true;
  s->did = CDBU::ColumnInt64(row, 0);
  s->pid = CDBU::ColumnInt64(row, 1);
  s->method = CDBU::ColumnText(row, lengths, 2);
  return 0;
}

void ClearSensorOf(void* user) { *static_cast<SensorOfRow*>(user) = SensorOfRow(); }

const char kTypeByCode[] =
    "SELECT pd.pid, cm.code, pd.default_poll_interval, pd.code, pd.pname FROM nrvn_s_parameter_def pd JOIN "
    "nrvn_s_collection_method cm ON cm.mid = pd.mid WHERE ";

}  // namespace

bool LoadSensorTypeByCode(CDBU* db, const std::string& code, SensorTypeRow* row) {
  if (!db || !row) return false;
  return FirstTypeRow(db, std::string(kTypeByCode) + "pd.code='" + code + "'", row);
}

int ListAvailabilitySources(std::vector<SensorCandidate>* list, CDBU* db, int64_t did, bool skipExisting,
                            ReachTester tester, void* testerContext) {
  if (!db || did <= 0 || !list) return -1;
  list->clear();
  const std::string deviceSql =
      "SELECT d.device_type_id, COALESCE(d.sys_object_id,''), COALESCE(d.os_name,''), COALESCE(dt.dtname,'') FROM "
      "nrvn_s_device d LEFT JOIN nrvn_s_device_type dt ON dt.dtid = d.device_type_id WHERE d.did=" +
      std::to_string(did);
  DeviceRow device;
  if (CDBU::SelectWithRetry(db, deviceSql.c_str(), static_cast<int32_t>(deviceSql.size()), ReadDeviceRow, &device,
                            ClearDeviceRow) < 0 ||
      !device.found)
    return -1;
  const std::set<std::string> detected = DetectableMethods(device.sysObjectId, device.osName);
  std::set<int64_t> existing;
  if (skipExisting) {
    ReadPidSet(db, "SELECT pid FROM nrvn_s_device_parameter WHERE did=" + std::to_string(did), &existing);
  }
  auto offer = [&](SensorCandidate c) {
    if (skipExisting && existing.count(c.pid)) return;
    list->push_back(std::move(c));
  };

  SensorTypeRow rtt, loss, uptime, tcp;
  const bool hasRtt = LoadSensorTypeByCode(db, "icmp_rtt", &rtt);
  const bool hasLoss = LoadSensorTypeByCode(db, "icmp_loss", &loss);
  const int64_t pingPid = hasRtt ? rtt.pid : hasLoss ? loss.pid : 0;
  if (hasRtt) offer(Candidate(rtt, "reach"));
  if (hasLoss) offer(Candidate(loss, "reach_value"));

  if (LoadSensorTypeByCode(db, "sysuptime", &uptime)) {
    bool typeDefault = false;
    if (device.dtid > 0)
      typeDefault = QueryScalarInt64(db, "SELECT COUNT(*) FROM nrvn_s_device_type_param dtp WHERE dtp.dtid=" +
                                             std::to_string(device.dtid) + " AND dtp.enabled=1 AND dtp.pid=" +
                                             std::to_string(uptime.pid)) > 0;
    if (!typeDefault) {
      SensorCandidate c = Candidate(uptime, "reach");
      if (detected.count("snmp")) {
        c.checked = 1;
      } else {
        c.undetected = 1;
        if (skipExisting) {
          DeviceCapabilities caps;
          LoadDeviceCapabilities(db, &caps, did);
          caps.detected = detected;
          c.note = ExplainNotDetected("snmp", "SNMP", caps) +
                   ". Not ticked: tick it to judge availability by the SNMP agent.";
        }
      }
      offer(std::move(c));
    }
  }
  if (FirstTypeRow(db,
                   std::string(kTypeByCode) +
                       "cm.code='tcp' AND COALESCE(pd.collection_config,'') LIKE '%metric=connect%' ORDER BY pd.pid",
                   &tcp))
    offer(Candidate(tcp, "reach"));

  if (tester && pingPid > 0) {
    bool anyPing = false;
    for (const SensorCandidate& c : *list) anyPing = anyPing || c.method == "icmp";
    if (anyPing) {
      const int32_t answered = tester(testerContext, did, pingPid);
      for (SensorCandidate& c : *list) {
        if (c.method != "icmp") continue;
        c.probe = answered >= 1 ? "ok" : answered == 0 ? "failed" : "untested";
        c.checked = answered >= 1 && device.typeName != "workstation" ? 1 : 0;
      }
    }
  }
  return 0;
}

int ApplyAvailabilitySources(CDBU* db, const std::set<int64_t>& chosen, int64_t did, uint32_t* count) {
  if (count) *count = 0;
  if (!db || did <= 0) return -1;
  if (chosen.empty()) return 0;
  std::vector<SensorCandidate> candidates;
  if (ListAvailabilitySources(&candidates, db, did, false, nullptr, nullptr) != 0) return -1;
  uint32_t applied = 0;
  for (const SensorCandidate& c : candidates) {
    if (!chosen.count(c.pid)) continue;
    const int64_t dpid = QueryScalarInt64(db, "SELECT dpid FROM nrvn_s_device_parameter WHERE did=" +
                                                  std::to_string(did) + " AND pid=" + std::to_string(c.pid) +
                                                  " AND COALESCE(primary_dpid,0)=0 ORDER BY dpid");
    if (dpid <= 0) {
      if (DeviceSensorAdd(db, c.interval, did, c.pid, 0, c.role.c_str()) != 0) continue;
      ApplyBuiltinDefaultThresholds(db, did, c.pid);
      ++applied;
    } else if (WriteSensorAvailRole(db, c.role.c_str(), dpid) == 0) {
      ++applied;
    }
  }
  if (count) *count = applied;
  return 0;
}

int ValidateAvailRole(CDBU* db, const char* role, int64_t dpid) {
  if (!db || dpid <= 0) return -1;
  if (!IsAvailRole(role)) return -2;
  const std::string sql =
      "SELECT dp.did, dp.pid, COALESCE(cm.code,'') FROM nrvn_s_device_parameter dp LEFT JOIN nrvn_s_parameter_def pd "
      "ON pd.pid = dp.pid LEFT JOIN nrvn_s_collection_method cm ON cm.mid = pd.mid WHERE dp.dpid=" +
      std::to_string(dpid);
  SensorOfRow sensor;
  if (CDBU::SelectWithRetry(db, sql.c_str(), static_cast<int32_t>(sql.size()), ReadSensorOf, &sensor,
                            ClearSensorOf) < 0)
    return -1;
  if (!sensor.found) return -3;
  const std::string r = role ? role : "";
  if (r.empty() || r == "health") return 0;
  std::vector<SensorCandidate> candidates;
  if (ListAvailabilitySources(&candidates, db, sensor.did, false, nullptr, nullptr) == 0)
    for (const SensorCandidate& c : candidates)
      if (c.pid == sensor.pid) return 0;
  return IsAvailExcludedMethod(sensor.method.c_str()) ? -4 : 0;
}

int SetSensorAvailRole(CDBU* db, const char* role, int64_t dpid) {
  const int rc = ValidateAvailRole(db, role, dpid);
  if (rc != 0) return rc;
  return WriteSensorAvailRole(db, role, dpid);
}
