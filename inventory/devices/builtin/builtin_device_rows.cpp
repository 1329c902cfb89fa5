// Built-in rows and the sensors of their collection method.
#include "inventory/devices/builtin/builtin_device_rows.h"

#include "inventory/catalog/device_sensor_rows.h"
#include "inventory/devices/builtin_devices.h"
#include "inventory/provisioning/builtin_sensor_defaults.h"
#include "service/log/log.h"
#include "storage/dbu/dbu.h"
#include "storage/dbu/dbu_bind.h"
#include "storage/dbu/dbu_sequence_hold.h"

namespace {

std::string Id(int64_t id) { return std::to_string(static_cast<long long>(id)); }

void BindText(CDBUBindList* binds, const std::string& text) {
  binds->AddText(text.data(), static_cast<int32_t>(text.size()));
}

}  // namespace

void ListMethodSensorTypes(CDBU* db, const std::string& method, std::vector<int64_t>* pids) {
  if (!db || !pids) return;
  pids->clear();
  const std::string sql =
      "SELECT pd.pid FROM nrvn_s_parameter_def pd JOIN nrvn_s_collection_method cm ON cm.mid = pd.mid WHERE cm.code "
      "= '" +
      method + "' ORDER BY pd.pid";
  if (CDBU::SelectInt64List(db, sql, pids) < 0) pids->clear();
}

int64_t CreateBuiltinDeviceRow(CDBU* db, const nv_builtin_row_t& row, int64_t now) {
  if (!db) return 0;
  static const char kInsert[] =
      "INSERT INTO nrvn_s_device (guid, display_name, primary_address, status, is_monitored, is_custom, "
      "device_type_id, monitored_by_probe_id, first_discovered_at, last_seen_at, parent_device_id, tree_sequence, "
      "node_kind) VALUES (?, ?, ?, ?, ?, 1, ?, 1, ?, ?, ?, ?, ?)";
  CDBUBindList binds;
  BindText(&binds, row.guid);
  BindText(&binds, row.displayName);
  BindText(&binds, row.primaryAddress);
  BindText(&binds, row.monitored ? "monitored" : "discovered");
  binds.AddInt64(row.monitored ? 1 : 0);
  binds.AddInt64(row.deviceTypeId);
  binds.AddInt64(now);
  binds.AddInt64(now);
  binds.AddInt64(row.parent);
  binds.AddInt64(0);
  BindText(&binds, row.nodeKind);
  int64_t did = 0;
  if (db->InsertPrepared(kInsert, static_cast<int32_t>(sizeof kInsert - 1), &binds, &did) < 1 || did <= 0) {
    const char* text = db->LastErrorText();
    LogPrintf("[selfmon] could not create %s '%s': err %d: %s\n", row.nodeKind.c_str(), row.displayName.c_str(),
              db->LastErrorCode(), text && *text ? text : "(no message)");
    return 0;
  }
  return did;
}

int64_t FindOrCreateBuiltinDevice(CDBU* db, const nv_builtin_row_t& row, int64_t now, bool* created) {
  if (created) *created = false;
  if (!db) return 0;
  int64_t did = QueryInt64OrZero(db, "SELECT did FROM nrvn_s_device WHERE guid='" + row.guid + "'");
  if (did > 0) return did;
  did = CreateBuiltinDeviceRow(db, row, now);
  if (did > 0 && created) *created = true;
  return did;
}

int AttachMethodSensors(CDBU* db, const std::string& method, int64_t did, int* added,
                        const std::set<std::string>* skip) {
  if (added) *added = 0;
  if (!db || did <= 0) return -1;
  std::vector<int64_t> pids;
  ListMethodSensorTypes(db, method, &pids);
  int count = 0;
  for (int64_t pid : pids) {
    if (skip && !skip->empty() &&
        skip->count(QueryTextOrEmpty(db, "SELECT code FROM nrvn_s_parameter_def WHERE pid=" + Id(pid))))
      continue;
    // The check, the insert and the thresholds under one hold, so that two
    // callers at once count a new sensor once.
    CDBUSequenceHold hold(db);
    const std::string existing =
        "SELECT dpid FROM nrvn_s_device_parameter WHERE did=" + Id(did) + " AND pid=" + Id(pid);
    std::vector<int64_t> dpids;
    if (CDBU::SelectInt64List(db, existing, &dpids) < 0) continue;
    if (DeviceSensorAdd(db, 0, did, pid, 0, nullptr) != 0) continue;
    if (!dpids.empty()) continue;
    ApplyBuiltinDefaultThresholds(db, did, pid);
    ++count;
  }
  if (added) *added = count;
  return 0;
}

int DetachMethodSensorsExcept(CDBU* db, const std::string& method, const std::string& condition) {
  if (!db) return -1;
  const std::string sql =
      "SELECT dp.dpid FROM nrvn_s_device_parameter dp JOIN nrvn_s_parameter_def pd ON pd.pid = dp.pid JOIN "
      "nrvn_s_collection_method cm ON cm.mid = pd.mid JOIN nrvn_s_device d ON d.did = dp.did WHERE cm.code = '" +
      method + "' AND NOT (" + condition + ")";
  std::vector<int64_t> dpids;
  if (CDBU::SelectInt64List(db, sql, &dpids) < 0) dpids.clear();
  for (int64_t dpid : dpids) DeviceSensorRemove(db, dpid);
  return static_cast<int>(dpids.size());
}
