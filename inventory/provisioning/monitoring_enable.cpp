// Enabling monitoring: the type defaults of detected methods, the type's
// thresholds, the WMI role scan, then the device row.
#include "inventory/provisioning/monitoring_enable.h"

#include <cstdarg>
#include <cstdio>
#include <vector>

#include "inventory/catalog/device_sensor_rows.h"
#include "inventory/provisioning/device_capabilities.h"
#include "inventory/plan_change.h"
#include "inventory/provisioning/provisioning_reads.h"
#include "inventory/provisioning/type_thresholds.h"
#include "inventory/provisioning/wmi_role_scan.h"
#include "collect/settings/poll_interval.h"
#include "storage/dbu/dbu.h"
#include "storage/dbu/dbu_bind.h"

namespace {

struct TypeDefault {
  int64_t pid = 0;
  std::string method;
  int64_t interval = 0;
};

int ReadTypeDefault(void* user, void* row, const unsigned long* lengths, int columns) {
  if (columns < 3) return 0;
  TypeDefault d;
  d.pid = CDBU::ColumnInt64(row, 0);
  d.method = CDBU::ColumnText(row, lengths, 1);
  d.interval = CDBU::ColumnInt64(row, 2);
  static_cast<std::vector<TypeDefault>*>(user)->push_back(std::move(d));
  return 0;
}

void ClearTypeDefaults(void* user) { static_cast<std::vector<TypeDefault>*>(user)->clear(); }

int ReadTypeDefaults(CDBU* db, int64_t dtid, std::vector<TypeDefault>* rows) {
  const std::string sql =
      "SELECT pd.pid, cm.code, dtp.default_poll_interval FROM nrvn_s_device_type_param dtp JOIN nrvn_s_parameter_def "
      "pd ON pd.pid = dtp.pid JOIN nrvn_s_collection_method cm ON cm.mid = pd.mid WHERE dtp.dtid = " +
      std::to_string(dtid) + " AND dtp.enabled = 1";
  return CDBU::SelectWithRetry(db, sql.c_str(), static_cast<int32_t>(sql.size()), ReadTypeDefault, rows,
                               ClearTypeDefaults);
}

int ReadPrimaryPids(CDBU* db, int64_t did, std::set<int64_t>* pids) {
  const std::string sql =
      "SELECT pid FROM nrvn_s_device_parameter WHERE did=" + std::to_string(did) + " AND COALESCE(primary_dpid,0)=0";
  return ReadPidSet(db, sql, pids);
}

// The "[capability]" lines go to standard output, flushed at once.
void CapabilityLine(const char* format, ...) __attribute__((format(printf, 1, 2)));
void CapabilityLine(const char* format, ...) {
  va_list args;
  va_start(args, format);
  vprintf(format, args);
  va_end(args);
  fflush(stdout);
}

int SetMonitored(CDBU* db, int64_t did, bool monitored) {
  static const char kSql[] = "UPDATE nrvn_s_device SET is_monitored = ?, status = ? WHERE did = ?";
  const char* status = monitored ? "monitored" : "discovered";
  CDBUBindList values;
  values.AddInt64(monitored ? 1 : 0);
  values.AddText(status);
  values.AddInt64(did);
  if (db->UpdatePrepared(kSql, static_cast<int32_t>(sizeof kSql - 1), &values) < 0) return -1;
  MonitoredSetChanged().exchange(1);
  NotePlanChange(db, did);
  return 0;
}

}  // namespace

std::atomic<uint32_t>& MonitoredSetChanged() {
  static std::atomic<uint32_t> changed{0};
  return changed;
}

int AttachTypeDefaultSensors(CDBU* db, const std::set<std::string>& detected, int64_t did, int64_t dtid) {
  if (!db || did <= 0) return -1;
  if (dtid <= 0) return 0;
  std::vector<TypeDefault> defaults;
  if (ReadTypeDefaults(db, dtid, &defaults) < 0) {
    CapabilityLine("[capability] the device type's sensors could not be read (did=%lld): nothing attached\n",
                   static_cast<long long>(did));
    return -1;
  }
  std::set<int64_t> have;
  if (ReadPrimaryPids(db, did, &have) < 0) {
    CapabilityLine("[capability] the device's sensors could not be read (did=%lld): nothing attached\n",
                   static_cast<long long>(did));
    return -1;
  }
  int added = 0;
  for (const TypeDefault& d : defaults) {
    if (!detected.count(d.method) || have.count(d.pid)) continue;
    const int rc = InsertProvisionedSensor(db, did, d.pid, dtid, EffectivePollInterval(d.interval, 60), std::string(),
                                           nullptr);
    if (rc < 0) {
      const char* error = db->LastErrorText();
      CapabilityLine("[capability] device_parameter INSERT failed (did=%lld pid=%lld): %s\n",
                     static_cast<long long>(did), static_cast<long long>(d.pid),
                     error && *error ? error : "(none)");
      return -1;
    }
    have.insert(d.pid);
    if (rc > 0) ++added;
  }
  return added;
}

int AttachTickedTypeSensors(CDBU* db, const std::set<int64_t>& ticked, int64_t did, uint32_t* count) {
  if (count) *count = 0;
  if (!db || did <= 0) return -1;
  if (ticked.empty()) return 0;
  DeviceProvisioningFacts facts;
  if (LoadDeviceProvisioningFacts(db, did, &facts) != 1) return -1;
  const int64_t dtid = facts.device_type_id;
  if (dtid <= 0) return 0;
  const std::set<std::string> detected = DetectableMethods(facts.sys_object_id, facts.os_name);
  std::vector<TypeDefault> defaults;
  std::set<int64_t> have;
  if (ReadTypeDefaults(db, dtid, &defaults) < 0 || ReadPrimaryPids(db, did, &have) < 0) return -1;
  uint32_t added = 0;
  for (const TypeDefault& d : defaults) {
    if (!ticked.count(d.pid) || detected.count(d.method) || have.count(d.pid)) continue;
    if (DeviceSensorAdd(db, EffectivePollInterval(d.interval, 60), did, d.pid, dtid, nullptr) != 0) continue;
    have.insert(d.pid);
    ++added;
  }
  if (added > 0) ApplyTypeThresholdsToSensors(db, did, dtid);
  if (count) *count = added;
  return 0;
}

int EnableDeviceMonitoring(CDBU* db, int64_t did) {
  if (!db || did <= 0) return -1;
  DeviceProvisioningFacts facts;
  if (LoadDeviceProvisioningFacts(db, did, &facts) != 1) return -1;
  const std::set<std::string> detected = DetectableMethods(facts.sys_object_id, facts.os_name);
  int attached = AttachTypeDefaultSensors(db, detected, did, facts.device_type_id);
  if (attached < 0) attached = 0;
  ApplyTypeThresholdsToSensors(db, did, facts.device_type_id);
  uint32_t scanned = 0;
  ScanWmiRolesAndHardware(&scanned, db, did, nullptr, false, nullptr);
  attached += static_cast<int>(scanned);
  if (SetMonitored(db, did, true) != 0) return -1;
  return attached;
}

int DisableDeviceMonitoring(CDBU* db, int64_t did) {
  if (!db || did <= 0) return -1;
  return SetMonitored(db, did, false);
}

int DeviceIsMonitored(CDBU* db, int64_t did) {
  if (!db || did <= 0) return -1;
  int64_t value = 0;
  if (CDBU::SelectFirstInt64(db, "SELECT is_monitored FROM nrvn_s_device WHERE did=" + std::to_string(did), &value) !=
      1)
    return -1;
  return value != 0 ? 1 : 0;
}
