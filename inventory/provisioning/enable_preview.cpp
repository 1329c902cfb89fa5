// The enable preview, in the order: detected type defaults, hardware roles,
// service roles, MS SQL instances, undetected type defaults, availability.
#include "inventory/provisioning/enable_preview.h"

#include "inventory/credentials/user_credential.h"
#include "inventory/provisioning/device_capabilities.h"
#include "inventory/provisioning/provisioning_reads.h"
#include "inventory/provisioning/role_sensors.h"
#include "inventory/provisioning/service_roles.h"
#include "inventory/provisioning/wmi_role_scan.h"
#include "protocols/wmi/wmi_capability_queries.h"
#include "service/log/log.h"
#include "storage/dbu/dbu.h"

namespace {

std::vector<SensorTypeRow> TypeRows(CDBU* db, const std::string& sql) {
  std::vector<SensorTypeRow> rows;
  ReadSensorTypeRows(db, sql, &rows);
  return rows;
}

std::set<int64_t> PidSet(CDBU* db, const std::string& sql) {
  std::set<int64_t> pids;
  ReadPidSet(db, sql, &pids);
  return pids;
}

const char kTypeByCondition[] =
    "SELECT pd.pid, cm.code, 0, pd.code, pd.pname FROM nrvn_s_parameter_def pd JOIN nrvn_s_collection_method cm ON "
    "cm.mid = pd.mid WHERE ";

SensorCandidate Candidate(const SensorTypeRow& t, const std::string& source, int32_t interval) {
  SensorCandidate c;
  c.pid = t.pid;
  c.code = t.code;
  c.name = t.name;
  c.method = t.method;
  c.source = source;
  c.interval = interval;
  return c;
}

// The WMI part of the preview: hardware and service roles, instances.
void AddWmiCandidates(CDBU* db, int64_t did, const std::string& host, const std::set<int64_t>& plain,
                      std::set<int64_t>* listed, uint32_t* already, std::vector<SensorCandidate>* list,
                      std::set<std::string>* roles) {
  UserCredential cred;
  if (WmiCredentialLoadEffective(db, did, &cred) != 0) {
    LogPrintf("[db] enable preview for device %lld: its WMI credential could not be read -- no hardware or service "
              "rows previewed\n",
              static_cast<long long>(did));
    return;
  }
  std::set<std::string> hardware;
  for (const HardwareProbe& probe : HardwareProbeTable()) {
    const int n = ReadWmiTemperatures(host, cred.user, cred.password, probe.wmiNamespace, probe.wmiClass,
                                      probe.filter, false, cred.tlsVerify);
    if (n < 0 && probe.stopOnFailure) break;
    if (n > 0) hardware.insert(probe.role);
  }
  for (const std::string& role : hardware) AddRoleCandidates(db, role, plain, listed, already, list);
  for (const std::string& role : hardware) roles->insert(role);

  std::vector<std::string> services;
  if (ListWindowsServices(host, cred.user, cred.password, &services, cred.tlsVerify) <= 0) return;
  std::set<std::string> offered = ServiceRolesFromNames(services);
  const bool defaultInstance = RunsDefaultSqlInstance(services);
  const std::vector<std::string> instances = UsableMssqlInstances(MssqlInstancesFromServiceNames(services), did);
  offered.erase("mssql");
  if (defaultInstance) offered.insert("mssql");
  for (const std::string& role : offered) AddRoleCandidates(db, role, plain, listed, already, list);
  for (const std::string& instance : instances) {
    std::set<int64_t> missing;
    if (MissingMssqlInstanceSensors(db, instance, did, &missing) != 0) continue;
    for (int64_t pid : missing) {
      if (listed->count(pid)) continue;
      const std::vector<SensorTypeRow> rows =
          TypeRows(db, std::string(kTypeByCondition) + "pd.pid=" + std::to_string(pid));
      if (rows.empty()) continue;
      list->push_back(Candidate(rows[0], "mssql:" + instance, RoleSensorInterval(rows[0].code)));
      listed->insert(pid);
    }
  }
  for (const std::string& role : offered) roles->insert(role);
  for (const std::string& instance : instances) roles->insert("mssql:" + instance);
}

}  // namespace

void AddRoleCandidates(CDBU* db, const std::string& role, const std::set<int64_t>& plain, std::set<int64_t>* listed,
                       uint32_t* already, std::vector<SensorCandidate>* list) {
  for (const std::string& code : RoleSensorCodes(role)) {
    const std::vector<SensorTypeRow> rows = TypeRows(db, std::string(kTypeByCondition) + "pd.code='" + code + "'");
    if (rows.empty()) continue;
    const SensorTypeRow& t = rows[0];
    if (plain.count(t.pid)) {
      ++*already;
      continue;
    }
    if (listed->count(t.pid)) continue;
    list->push_back(Candidate(t, "role:" + role, RoleSensorInterval(code)));
    listed->insert(t.pid);
  }
}

int ListEnableCandidates(std::vector<SensorCandidate>* list, CDBU* db, int64_t did, std::set<std::string>* roles,
                         uint32_t* already, ReachTester tester, void* testerContext) {
  std::set<std::string> scratchRoles;
  if (!roles) roles = &scratchRoles;
  roles->clear();
  uint32_t scratchAlready = 0;
  if (!already) already = &scratchAlready;
  *already = 0;
  if (!db || did <= 0 || !list) return -1;
  list->clear();
  DeviceProvisioningFacts facts;
  if (LoadDeviceProvisioningFacts(db, did, &facts) != 1) return -1;
  const std::set<std::string> detected = DetectableMethods(facts.sys_object_id, facts.os_name);
  const std::string id = std::to_string(did);
  const std::set<int64_t> all = PidSet(db, "SELECT pid FROM nrvn_s_device_parameter WHERE did=" + id);
  const std::set<int64_t> plain =
      PidSet(db, "SELECT pid FROM nrvn_s_device_parameter WHERE did=" + id +
                     " AND COALESCE(collection_config_override,'')=''");
  std::set<int64_t> listed;

  std::vector<SensorTypeRow> undetected;
  if (facts.device_type_id > 0) {
    const std::vector<SensorTypeRow> defaults = TypeRows(
        db, "SELECT pd.pid, cm.code, dtp.default_poll_interval, pd.code, pd.pname FROM nrvn_s_device_type_param dtp "
            "JOIN nrvn_s_parameter_def pd ON pd.pid = dtp.pid JOIN nrvn_s_collection_method cm ON cm.mid = pd.mid "
            "WHERE dtp.dtid = " +
                std::to_string(facts.device_type_id) + " AND dtp.enabled = 1");
    for (const SensorTypeRow& t : defaults) {
      const bool isDetected = detected.count(t.method) > 0;
      if (isDetected && all.count(t.pid)) {
        ++*already;
      } else if (isDetected && !listed.count(t.pid)) {
        list->push_back(Candidate(t, "type", t.default_interval < 1 ? 60 : t.default_interval));
        listed.insert(t.pid);
      } else if (!isDetected && !all.count(t.pid)) {
        undetected.push_back(t);
      }
    }
  }
  if (detected.count("wmi") && !facts.primary_address.empty())
    AddWmiCandidates(db, did, facts.primary_address, plain, &listed, already, list, roles);
  if (!undetected.empty()) {
    DeviceCapabilities caps;
    LoadDeviceCapabilities(db, &caps, did);
    caps.detected = detected;
    for (const SensorTypeRow& t : undetected) {
      if (listed.count(t.pid)) continue;
      SensorCandidate c = Candidate(t, "type", t.default_interval < 1 ? 60 : t.default_interval);
      c.undetected = 1;
      c.note = ExplainNotDetected(t.method, MethodLabel(db, t.method), caps) + ". Not added unless you tick it.";
      list->push_back(std::move(c));
      listed.insert(t.pid);
    }
  }
  std::vector<SensorCandidate> sources;
  if (ListAvailabilitySources(&sources, db, did, true, tester, testerContext) == 0)
    for (SensorCandidate& c : sources)
      if (!listed.count(c.pid)) {
        listed.insert(c.pid);
        list->push_back(std::move(c));
      }
  return 0;
}
