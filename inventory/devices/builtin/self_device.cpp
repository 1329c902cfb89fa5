// The Self-Monitor group and the server's own device.
#include "inventory/devices/builtin/self_device.h"

#include <cstdio>
#include <ctime>
#include <initializer_list>
#include <set>

#include "inventory/catalog/device_types.h"
#include "inventory/devices/builtin/builtin_device_rows.h"
#include "inventory/devices/builtin_devices.h"
#include "inventory/provisioning/builtin_sensor_defaults.h"
#include "platform/files/volume_root.h"
#include "service/log/log.h"
#include "storage/dbu/dbu.h"
#include "storage/dbu/dbu_bind.h"

namespace {

constexpr char kGroupName[] = "Self-Monitor";
constexpr char kServerName[] = "Norvane server";

std::string Id(int64_t id) { return std::to_string(static_cast<long long>(id)); }

// The path-dependent "self" sensors that do not fit where the data lies.
std::set<std::string> PathSensorsLeftOut(const nv_self_device_paths_t* paths) {
  std::string t, l, d;
  bool local = false;
  if (paths) {
    t = VolumeRootOf(paths->tsdbFolder);
    l = VolumeRootOf(paths->logsFolder);
    if (!paths->databaseIsServer && !paths->databaseFile.empty()) {
      local = true;
      d = VolumeRootOf(paths->databaseFile);
    }
  }
  std::set<std::string> out;
  if (d.empty() || t.empty() || d == t) out.insert("self_db_disk_pct");
  if (l.empty() || t.empty() || l == t || (!d.empty() && l == d)) out.insert("self_log_disk_pct");
  if (!local) out.insert("self_db_gb");
  return out;
}

// Puts the built-in defaults of the poll-health sensors back. The probe
// silence reads minutes: a database that catalogued it in seconds gets the
// unit and the default levels of minutes.
void ReseedPollHealthDefaults(CDBU* db, int64_t did) {
  static const char* const kCodes[] = {"self_poll_err_pct",   "self_poll_due",         "self_poll_cycle_s",
                                       "self_poll_spacing_s", "self_poll_collect_s",   "self_poll_late_s",
                                       "self_collect_timeouts", "self_poll_late_rows", "self_probe_silence"};
  int sum = 0;
  const int unit = db->Update(
      "UPDATE nrvn_s_parameter_def SET unit='minutes' WHERE code='self_probe_silence' AND COALESCE(unit,'')<>'minutes'",
      -1);
  if (unit > 0) sum += unit;
  for (const char* code : kCodes) {
    const int changed = RefreshBuiltinSensorDefaults(db, code, did);
    if (changed > 0) sum += changed;
  }
  if (sum > 0)
    LogPrintf("[selfmon] re-seeded the poll-health sensors for the %d s poll tick: %d row(s) set to the catalog "
              "defaults (edited thresholds are left alone)\n",
              30, sum);
}

// One statement with the ids bound to its markers; best effort.
void UpdateWithIds(CDBU* db, const char* sql, std::initializer_list<int64_t> ids) {
  CDBUBindList binds;
  for (int64_t id : ids) binds.AddInt64(id);
  db->UpdatePrepared(sql, -1, &binds);
}

}  // namespace

void SeedSelfThresholdDurations(CDBU* db, int64_t did) {
  if (!db || did <= 0) return;
  static const struct {
    const char* code;
    int seconds;
  } kDurations[] = {{"self_cpu_pct", 300},
                    {"self_db_latency_ms", 300},
                    {"self_poll_cycle_s", 180},
                    {"self_poll_spacing_s", 180},
                    {"self_poll_collect_s", 180},
                    // Figures of the last cycle alone: their share moves with
                    // the mix of sensors due, so one failing sensor would raise
                    // and clear them cycle after cycle.
                    {"self_poll_err_pct", 180},
                    {"self_collect_timeouts", 180}};
  for (const auto& d : kDurations) {
    char sql[420];
    const int n = snprintf(sql, sizeof sql,
                           "UPDATE nrvn_s_threshold SET duration_seconds=%d WHERE is_default=1 AND "
                           "COALESCE(duration_seconds,0)=0 AND dpid IN (SELECT dp.dpid FROM nrvn_s_device_parameter dp "
                           " JOIN nrvn_s_parameter_def pd ON pd.pid=dp.pid  WHERE dp.did=%lld AND pd.code='%s')",
                           d.seconds, static_cast<long long>(did), d.code);
    if (n > 0 && n < static_cast<int>(sizeof sql)) db->Update(sql, n);
  }
}

int EnsureSelfDevice(const nv_self_device_paths_t* paths, CDBU* db, int64_t now) {
  if (!db) return -1;
  if (now <= 0) now = static_cast<int64_t>(time(nullptr));

  nv_builtin_row_t group;
  group.guid = kSelfMonitorGroupGuid;
  group.displayName = kGroupName;
  group.nodeKind = "group";
  bool groupCreated = false;
  const int64_t gid = FindOrCreateBuiltinDevice(db, group, now, &groupCreated);
  if (gid <= 0) {
    LogPrintf("[selfmon] could not create the '%s' group -- self monitoring is not available\n", kGroupName);
    return -1;
  }
  if (!groupCreated) {
    const std::string name =
        QueryTextOrEmpty(db, "SELECT COALESCE(display_name,'') FROM nrvn_s_device WHERE did = " + Id(gid));
    if (name != kGroupName) {
      CDBUBindList binds;
      binds.AddText(kGroupName);
      binds.AddInt64(gid);
      db->UpdatePrepared("UPDATE nrvn_s_device SET display_name=? WHERE did=?", -1, &binds);
      LogPrintf("[selfmon] renamed the built-in group '%s' -> '%s' (did %lld)\n", name.c_str(), kGroupName,
                static_cast<long long>(gid));
    }
  }

  nv_builtin_row_t server;
  server.guid = kSelfDeviceGuid;
  server.displayName = kServerName;
  server.primaryAddress = "127.0.0.1";
  server.nodeKind = "device";
  server.parent = gid;
  server.monitored = true;
  server.deviceTypeId = DeviceTypeIdByName(db, "server");
  bool serverCreated = false;
  const int64_t did = FindOrCreateBuiltinDevice(db, server, now, &serverCreated);
  if (did <= 0) {
    LogPrintf("[selfmon] could not create the '%s' device -- self monitoring is not available\n", kServerName);
    return -1;
  }
  UpdateWithIds(db,
                "UPDATE nrvn_s_device SET is_monitored=1, status='monitored', parent_device_id=?, node_kind='device' "
                "WHERE did=? AND is_monitored=0",
                {gid, did});

  const std::set<std::string> leftOut = PathSensorsLeftOut(paths);
  int attached = 0;
  AttachMethodSensors(db, "self", did, &attached, &leftOut);
  SeedSelfThresholdDurations(db, did);
  ReseedPollHealthDefaults(db, did);

  int removed = 0;
  const int selfMisplaced = DetachMethodSensorsExcept(db, "self", "d.did = " + Id(did));
  if (selfMisplaced > 0) removed += selfMisplaced;
  const int probeMisplaced = DetachMethodSensorsExcept(db, "probehealth", "COALESCE(d.guid,'') LIKE 'norvane-probe-%'");
  if (probeMisplaced > 0) removed += probeMisplaced;

  // The service's own live incidents that name no device go to its device.
  UpdateWithIds(db,
                "UPDATE nrvn_s_alert SET did=? WHERE did=0 AND dpid=0 AND triggered_value IN "
                "('norvane:monitor.offline','norvane:monitor.online') AND state IN ('active','acknowledged')",
                {did});
  UpdateWithIds(db,
                "UPDATE nrvn_s_alert SET did=? WHERE did=0 AND dpid=0 AND (triggered_value IS NULL OR triggered_value "
                "NOT LIKE '%:%') AND state IN ('active','acknowledged')",
                {did});

  if (groupCreated || serverCreated || attached > 0 || removed > 0)
    LogPrintf("[selfmon] '%s' group %s, '%s' device %s (did %lld), %d self sensor(s) attached, %d misplaced "
              "sensor(s) removed\n",
              kGroupName, groupCreated ? "created" : "present", kServerName, serverCreated ? "created" : "present",
              static_cast<long long>(did), attached, removed);
  return 0;
}
