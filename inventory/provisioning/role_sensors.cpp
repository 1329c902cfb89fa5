// The role table, the per-instance override of the MS SQL sensors, and the
// attaching of role sensors through the provisioning insert.
#include "inventory/provisioning/role_sensors.h"

#include <map>

#include "inventory/catalog/device_sensor_rows.h"
#include "inventory/provisioning/builtin_sensor_defaults.h"
#include "inventory/provisioning/service_roles.h"
#include "storage/dbu/dbu.h"
#include "storage/dbu/dbu_bind.h"
#include "storage/dbu/query_scalar.h"

namespace {

const std::map<std::string, std::vector<std::string>>& RoleTable() {
  static const std::map<std::string, std::vector<std::string>> table = {
      {"mssql",
       {"mssql_batch_req_s", "mssql_buffer_cache_pct", "mssql_ple", "mssql_user_conn", "mssql_lock_waits_s",
        "mssql_deadlocks_s", "mssql_grants_pending", "mssql_trans_s"}},
      {"iis",
       {"iis_requests_s", "iis_bytes_s", "iis_current_conn", "iis_notfound_s", "iis_queue", "iis_pool_state",
        "iis_pool_workers"}},
      {"exchange", {"exch_rpc_avg_ms", "exch_rpc_ops_s", "exch_active_queue", "exch_retry_queue"}},
      {"dnssrv", {"dnssrv_qps", "dnssrv_recursion_fail_s", "dnssrv_dynupd_rej_s"}},
      {"hyperv",
       {"hyperv_vm_state", "hyperv_vm_count", "hyperv_vm_on", "hyperv_lp_pct", "hyperv_vcpu_pct",
        "hyperv_mem_pressure"}},
      {"addc", {"ntds_dra_pending", "ntds_ldap_bind_ms", "ntds_ldap_searches_s", "ntds_ldap_clients"}},
      {"dhcpsrv", {"dhcp_requests_s", "dhcp_acks_s", "dhcp_naks_s", "dhcp_queue", "dhcp_scope_used_pct"}},
      {"msmq", {"msmq_queue_len"}},
      {"hwtemp", {"wmi_temp_acpi"}},
      {"hwtemplhm", {"wmi_temp_lhm"}},
      {"hwfanlhm", {"wmi_fan_rpm"}},
      {"hwbattery", {"wmi_battery_pct"}},
  };
  return table;
}

const char kServerClass[] = "MSSQLSERVER_SQLServer";

int64_t PidOfCode(CDBU* db, const std::string& code) {
  return QueryScalarInt64(db, "SELECT pid FROM nrvn_s_parameter_def WHERE code='" + code + "'");
}

// A backslash before every double quote and backslash.
std::string EscapeJsonQuotes(const std::string& text) {
  std::string out;
  for (char c : text) {
    if (c == '"' || c == '\\') out += '\\';
    out += c;
  }
  return out;
}

void AddDefaultThresholds(CDBU* db, int64_t dpid, const BuiltinDefaults& d) {
  if (!d.found || dpid <= 0) return;
  if (d.warnSet) InsertDefaultThreshold(dpid, d.op, d.warn, db, "warning");
  if (d.critSet) InsertDefaultThreshold(dpid, d.op, d.crit, db, "critical");
}

}  // namespace

const std::vector<std::string>& RoleSensorCodes(const std::string& role) {
  static const std::vector<std::string> none;
  auto it = RoleTable().find(role);
  return it == RoleTable().end() ? none : it->second;
}

int32_t RoleSensorInterval(const std::string& code) {
  if (code.empty()) return 60;
  const BuiltinDefaults d = BuiltinSensorDefaults(code);
  return d.found && d.interval > 0 ? d.interval : 60;
}

int AttachRoleSensors(CDBU* db, const std::string& role, int64_t did, uint32_t* count) {
  if (count) *count = 0;
  const std::vector<std::string>& codes = RoleSensorCodes(role);
  if (!db || did <= 0 || codes.empty()) return -1;
  uint32_t attached = 0;
  for (const std::string& code : codes) {
    const int64_t pid = PidOfCode(db, code);
    if (pid < 0) return -1;
    if (pid == 0) continue;  // the catalog lacks it
    const BuiltinDefaults d = BuiltinSensorDefaults(code);
    int64_t dpid = 0;
    const int rc = InsertProvisionedSensor(db, did, pid, 0, d.found ? d.interval : 60, std::string(), &dpid);
    if (rc < 0) return -1;
    if (rc == 0) continue;  // the device has it
    AddDefaultThresholds(db, dpid, d);
    ++attached;
  }
  if (count) *count = attached;
  return 0;
}

bool BuildMssqlInstanceOverride(CDBU* db, const std::string& instance, const std::string& code, int64_t* pid,
                                std::string* override) {
  if (!db || !IsMssqlInstanceName(instance)) return false;
  const int64_t id = PidOfCode(db, code);
  if (id <= 0) return false;
  const BuiltinDefaults d = BuiltinSensorDefaults(code);
  const size_t at = d.wmiClass.find(kServerClass);
  if (!d.found || at == std::string::npos || d.wmiProperty.empty()) return false;
  const std::string cls = d.wmiClass.substr(0, at) + "MSSQL" + instance + "_MSSQL" + instance +
                          d.wmiClass.substr(at + sizeof kServerClass - 1);
  std::string wql = "SELECT " + d.wmiProperty + " FROM " + cls;
  if (!d.wmiFilter.empty()) wql += " WHERE " + d.wmiFilter;
  if (pid) *pid = id;
  if (override)
    *override = "{\"wql\":\"" + EscapeJsonQuotes(wql) + "\",\"wmi_label\":\"" + EscapeJsonQuotes(instance) + "\"}";
  return true;
}

bool SensorWithOverrideExists(CDBU* db, const std::string& override, int64_t did, int64_t pid) {
  if (!db) return true;
  static const char kSql[] =
      "SELECT dpid FROM nrvn_s_device_parameter WHERE did = ? AND pid = ? AND COALESCE(primary_dpid,0) = 0 AND "
      "collection_config_override = ?";
  CDBUBindList values;
  values.AddInt64(did);
  values.AddInt64(pid);
  values.AddText(override.data(), static_cast<int32_t>(override.size()));
  struct First {
    bool found = false;
    int64_t dpid = 0;
  } first;
  const int rc = db->SelectBound(
      kSql, static_cast<int32_t>(sizeof kSql - 1), &values,
      [](void* user, void* row, const unsigned long*, int columns) {
        auto* f = static_cast<First*>(user);
        if (!f->found && columns >= 1) {
          f->found = true;
          f->dpid = CDBU::ColumnInt64(row, 0);
        }
        return 0;
      },
      &first);
  return rc < 0 || first.dpid != 0;
}

int AttachMssqlInstanceSensors(CDBU* db, const std::string& instance, int64_t did, uint32_t* count) {
  if (count) *count = 0;
  if (!db || did <= 0 || instance.empty()) return -1;
  uint32_t attached = 0;
  for (const std::string& code : RoleSensorCodes("mssql")) {
    int64_t pid = 0;
    std::string override;
    if (!BuildMssqlInstanceOverride(db, instance, code, &pid, &override)) continue;
    if (SensorWithOverrideExists(db, override, did, pid)) continue;
    const BuiltinDefaults d = BuiltinSensorDefaults(code);
    int64_t dpid = 0;
    const int rc = InsertProvisionedSensor(db, did, pid, 0, d.interval, override, &dpid);
    if (rc < 0) return -1;
    if (rc == 0) continue;
    AddDefaultThresholds(db, dpid, d);
    ++attached;
  }
  if (count) *count = attached;
  return 0;
}

int MissingMssqlInstanceSensors(CDBU* db, const std::string& instance, int64_t did, std::set<int64_t>* pids) {
  if (pids) pids->clear();
  if (!db || did <= 0 || instance.empty() || !pids) return -1;
  for (const std::string& code : RoleSensorCodes("mssql")) {
    int64_t pid = 0;
    std::string override;
    if (BuildMssqlInstanceOverride(db, instance, code, &pid, &override) &&
        !SensorWithOverrideExists(db, override, did, pid))
      pids->insert(pid);
  }
  return 0;
}
