// Probe-health devices in step with nrvn_s_probe.
#include "inventory/devices/builtin/probe_health_devices.h"

#include <cstring>
#include <ctime>
#include <set>
#include <vector>

#include "inventory/catalog/device_types.h"
#include "inventory/devices/builtin/builtin_device_rows.h"
#include "inventory/devices/builtin_devices.h"
#include "inventory/devices/db_retry.h"
#include "inventory/devices/device_text_rules.h"
#include "service/log/log.h"
#include "storage/dbu/dbu.h"
#include "storage/dbu/dbu_bind.h"

namespace {

constexpr char kRemovedSuffix[] = " (removed)";
constexpr size_t kNameUnits = 256;

struct probe_row_t {
  int64_t pbid = 0;
  std::string name, status, guid;
};

struct health_device_row_t {
  int64_t did = 0;
  std::string guid, name;
  int32_t monitored = 0;
};

int CollectProbe(void* user, void* row, const unsigned long* lengths, int columns) {
  if (columns < 4) return 0;
  probe_row_t p;
  p.pbid = CDBU::ColumnInt64(row, 0);
  p.name = CDBU::ColumnText(row, lengths, 1);
  p.status = CDBU::ColumnText(row, lengths, 2);
  p.guid = CDBU::ColumnText(row, lengths, 3);
  static_cast<std::vector<probe_row_t>*>(user)->push_back(std::move(p));
  return 0;
}

int CollectHealthDevice(void* user, void* row, const unsigned long* lengths, int columns) {
  if (columns < 4) return 0;
  health_device_row_t d;
  d.did = CDBU::ColumnInt64(row, 0);
  d.guid = CDBU::ColumnText(row, lengths, 1);
  d.name = CDBU::ColumnText(row, lengths, 2);
  d.monitored = static_cast<int32_t>(CDBU::ColumnInt64(row, 3));
  static_cast<std::vector<health_device_row_t>*>(user)->push_back(std::move(d));
  return 0;
}

template <typename T>
void ResetRows(void* user) {
  static_cast<std::vector<T>*>(user)->clear();
}

void BindText(CDBUBindList* binds, const std::string& text) {
  binds->AddText(text.data(), static_cast<int32_t>(text.size()));
}

int UpdateRetry(CDBU* db, const char* sql, CDBUBindList* binds) {
  return UpdatePreparedRetry(db, sql, static_cast<int32_t>(strlen(sql)), binds);
}

// Creates or refreshes the device of one probe; 1 when it was created.
int SyncOne(CDBU* db, const probe_row_t& probe, const std::string& deviceGuid, int64_t gid, int64_t now) {
  nv_builtin_row_t row;
  row.guid = deviceGuid;
  row.displayName = probe.name.empty() ? "Probe " + std::to_string(static_cast<long long>(probe.pbid)) : probe.name;
  row.nodeKind = "device";
  row.parent = gid;
  row.monitored = probe.status != "disabled";
  row.deviceTypeId = DeviceTypeIdByName(db, "server");
  bool created = false;
  const int64_t did = FindOrCreateBuiltinDevice(db, row, now, &created);
  if (did <= 0) return 0;
  CDBUBindList binds;
  BindText(&binds, row.displayName);
  binds.AddInt64(row.monitored ? 1 : 0);
  BindText(&binds, row.monitored ? "monitored" : "discovered");
  binds.AddInt64(gid);
  binds.AddInt64(now);
  binds.AddInt64(did);
  db->UpdatePrepared(
      "UPDATE nrvn_s_device SET display_name=?, is_monitored=?, status=?, parent_device_id=?, last_seen_at=? WHERE "
      "did=?",
      -1, &binds);
  AttachMethodSensors(db, "probehealth", did, nullptr, nullptr);
  AdoptProbeAlerts(db, probe.name, did);
  return created ? 1 : 0;
}

// The name of a retired probe-health device: the suffix appended once,
// within the column's 256 UTF-16 units.
std::string RemovedName(const std::string& name) {
  if (name.find(kRemovedSuffix) != std::string::npos) return name;
  const size_t suffixUnits = sizeof kRemovedSuffix - 1;
  if (Utf16Length(name) + suffixUnits > kNameUnits) return ClipUtf16Units(name, kNameUnits - suffixUnits) + kRemovedSuffix;
  return name + kRemovedSuffix;
}

// 1 when the device was retired, 0 when it was left for the next sync.
int RetireOne(CDBU* db, const health_device_row_t& device, int64_t now) {
  CDBUBindList binds;
  binds.AddInt64(now);
  binds.AddInt64(device.did);
  bool cleared = UpdateRetry(db,
                             "UPDATE nrvn_s_alert SET state='cleared', cleared_at=?, notify_pending=0 WHERE did=? AND "
                             "dpid=0 AND state IN ('active','acknowledged')",
                             &binds) >= 0;
  if (cleared) {
    binds.Clear();
    binds.AddInt64(now);
    binds.AddInt64(device.did);
    cleared = UpdateRetry(db,
                          "UPDATE nrvn_s_alert SET state='cleared', cleared_at=?, notify_pending=0 WHERE dpid IN "
                          "(SELECT dpid FROM nrvn_s_device_parameter WHERE did=?) AND state IN "
                          "('active','acknowledged')",
                          &binds) >= 0;
  }
  if (!cleared) {
    LogPrintf("[db] selfmon: the alerts of removed probe device %lld could not be cleared -- it is retired at the "
              "next sync\n",
              static_cast<long long>(device.did));
    return 0;
  }
  binds.Clear();
  BindText(&binds, RemovedName(device.name));
  binds.AddInt64(device.did);
  if (UpdateRetry(db, "UPDATE nrvn_s_device SET is_monitored=0, status='discovered', display_name=? WHERE did=?",
                  &binds) < 0) {
    LogPrintf("[db] selfmon: removed probe device %lld could not be retired -- it is retried at the next sync\n",
              static_cast<long long>(device.did));
    return 0;
  }
  return 1;
}

}  // namespace

void AdoptProbeAlerts(CDBU* db, const std::string& probeName, int64_t did) {
  if (!db || did <= 0 || probeName.empty()) return;
  for (const char* code : {"norvane-probe:probe.offline", "norvane-probe:probe.online"}) {
    const std::string oldKey = ClipUtf16Units(std::string(code) + "@" + probeName, kNameUnits);
    CDBUBindList binds;
    binds.AddInt64(did);
    binds.AddText(code);
    BindText(&binds, oldKey);
    db->UpdatePrepared(
        "UPDATE nrvn_s_alert SET did=?, triggered_value=? WHERE did=0 AND dpid=0 AND triggered_value=? AND state IN "
        "('active','acknowledged')",
        -1, &binds);
  }
}

int SyncProbeHealthDevices(CDBU* db, int64_t now) {
  if (!db) return -1;
  if (now <= 0) now = static_cast<int64_t>(time(nullptr));
  const int64_t gid =
      QueryInt64OrZero(db, std::string("SELECT did FROM nrvn_s_device WHERE guid='") + kSelfMonitorGroupGuid + "'");
  if (gid <= 0) return -1;

  static const char kProbes[] =
      "SELECT pbid, pbname, COALESCE(status,''), COALESCE(guid,'') FROM nrvn_s_probe WHERE is_local = 0 AND pbid > 1 "
      "ORDER BY pbid";
  std::vector<probe_row_t> probes;
  if (CDBU::SelectWithRetry(db, kProbes, static_cast<int32_t>(sizeof kProbes - 1), CollectProbe, &probes,
                            ResetRows<probe_row_t>) < 0) {
    LogPrintf("[db] selfmon: the probe list could not be read -- probe health devices not synced (nothing "
              "retired)\n");
    return -1;
  }
  int added = 0, retired = 0;
  std::set<std::string> current;
  for (const probe_row_t& probe : probes) {
    const std::string trimmed = TrimTrailingBlanks(probe.guid);
    if (trimmed.empty()) continue;
    const std::string deviceGuid = ProbeHealthDeviceGuid(trimmed);
    current.insert(deviceGuid);
    added += SyncOne(db, probe, deviceGuid, gid, now);
  }

  static const char kDevices[] =
      "SELECT did, COALESCE(guid,''), COALESCE(display_name,''), COALESCE(is_monitored,0) FROM nrvn_s_device WHERE "
      "COALESCE(guid,'') LIKE 'norvane-probe-%'";
  std::vector<health_device_row_t> devices;
  if (CDBU::SelectWithRetry(db, kDevices, static_cast<int32_t>(sizeof kDevices - 1), CollectHealthDevice, &devices,
                            ResetRows<health_device_row_t>) < 0) {
    LogPrintf("[db] selfmon: the probe health devices could not be read -- no retire pass this time\n");
  } else {
    for (const health_device_row_t& device : devices) {
      if (current.count(TrimTrailingBlanks(device.guid))) continue;
      if (device.monitored == 0 && device.name.find(kRemovedSuffix) != std::string::npos) continue;
      retired += RetireOne(db, device, now);
    }
  }
  if (added > 0 || retired > 0)
    LogPrintf("[selfmon] probe health devices: %d added, %d retired\n", added, retired);
  return 0;
}
