// Sensor rows of a device: the one insert statement, the existence checks
// held together with it under the sequence lock, and removal in its order
// (instance rows, thresholds, the row itself).
#include "inventory/catalog/device_sensor_rows.h"

#include <cstdio>
#include <ctime>
#include <utility>
#include <vector>

#include "collect/settings/poll_interval.h"
#include "inventory/devices/db_retry.h"
#include "inventory/devices/device_text_rules.h"
#include "inventory/status/availability_counts.h"
#include "storage/dbu/dbu.h"
#include "storage/dbu/dbu_bind.h"
#include "storage/dbu/dbu_sequence_hold.h"
#include "storage/dbu/query_scalar.h"

namespace {

const char kInsertSql[] =
    "INSERT INTO nrvn_s_device_parameter (did, pid, source_device_type_id, cid, poll_interval, "
    "collection_config_override, rate_state, enabled, last_polled_at, last_value, last_status, avail_role, "
    "created_at, vantage_pbid, primary_dpid) VALUES (?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?)";

int InsertSensorRow(CDBU* db, int64_t did, int64_t pid, int64_t sourceDeviceTypeId, int64_t interval,
                    const std::string& override, const char* role, int64_t* newDpid) {
  const std::string roleText = role ? role : "";
  CDBUBindList values;
  values.AddInt64(did);
  values.AddInt64(pid);
  values.AddInt64(sourceDeviceTypeId);
  values.AddInt64(0);
  values.AddInt64(interval);
  values.AddText(override.data(), static_cast<int32_t>(override.size()));
  values.AddText("", 0);
  values.AddInt64(1);
  values.AddInt64(0);
  values.AddText("", 0);
  values.AddText("", 0);
  values.AddText(roleText.data(), static_cast<int32_t>(roleText.size()));
  values.AddInt64(static_cast<int64_t>(time(nullptr)));
  values.AddInt64(0);
  values.AddInt64(0);
  int64_t id = 0;
  if (db->InsertPrepared(kInsertSql, static_cast<int32_t>(sizeof kInsertSql - 1), &values, &id) < 0) return -1;
  if (newDpid) *newDpid = id;
  return 0;
}

std::string PrimaryRowSql(int64_t did, int64_t pid) {
  char sql[192];
  snprintf(sql, sizeof sql,
           // "+pid": the look-up goes by the device's index, never by the
           // type's, which a type on thousands of devices makes a long scan.
           "SELECT dpid FROM nrvn_s_device_parameter WHERE did=%lld AND +pid=%lld AND COALESCE(primary_dpid,0)=0",
           static_cast<long long>(did), static_cast<long long>(pid));
  return sql;
}

int CollectFirstInt64(void* user, void* row, const unsigned long*, int columns) {
  auto* out = static_cast<std::vector<int64_t>*>(user);
  if (out->empty() && columns >= 1) out->push_back(CDBU::ColumnInt64(row, 0));
  return 0;
}

void ClearInt64s(void* user) { static_cast<std::vector<int64_t>*>(user)->clear(); }

struct RowOwner {
  std::vector<std::pair<int64_t, int64_t>> rows;  // did, primary_dpid
};

int CollectOwner(void* user, void* row, const unsigned long*, int columns) {
  if (columns >= 2)
    static_cast<RowOwner*>(user)->rows.emplace_back(CDBU::ColumnInt64(row, 0), CDBU::ColumnInt64(row, 1));
  return 0;
}

void ClearOwner(void* user) { static_cast<RowOwner*>(user)->rows.clear(); }

int DeleteBound(CDBU* db, const char* sql, int64_t a, int64_t b, int binds, bool retry) {
  CDBUBindList values;
  values.AddInt64(a);
  if (binds > 1) values.AddInt64(b);
  return retry ? DeletePreparedRetry(db, sql, -1, &values) : db->DeletePrepared(sql, -1, &values);
}

}  // namespace

int64_t SensorTypeDefaultInterval(CDBU* db, int64_t pid) {
  if (!db) return -1;
  const int64_t stored =
      QueryScalarInt64(db, "SELECT default_poll_interval FROM nrvn_s_parameter_def WHERE pid=" + std::to_string(pid));
  if (stored < 0) return -1;
  return EffectivePollInterval(stored, 60);
}

int DeviceSensorAdd(CDBU* db, int32_t pollInterval, int64_t did, int64_t pid, int64_t sourceDeviceTypeId,
                    const char* availRole) {
  if (!db || did <= 0 || pid <= 0 || !IsAvailRole(availRole)) return -1;
  // Check and insert under one hold, so two callers cannot both insert.
  CDBUSequenceHold hold(db);
  const int64_t existing = QueryScalarInt64(db, PrimaryRowSql(did, pid));
  if (existing < 0) return -1;
  if (existing != 0) return 0;
  const int64_t interval = pollInterval > 0 ? NormalizePollInterval(pollInterval) : SensorTypeDefaultInterval(db, pid);
  if (interval < 0) return -1;
  return InsertSensorRow(db, did, pid, sourceDeviceTypeId, interval, std::string(), availRole, nullptr);
}

int InsertProvisionedSensor(CDBU* db, int64_t did, int64_t pid, int64_t sourceDeviceTypeId, int64_t pollInterval,
                            const std::string& override, int64_t* newDpid) {
  if (!db || did <= 0 || pid <= 0) return -1;
  CDBUSequenceHold hold(db);
  static const char kSameRowSql[] =
      "SELECT dpid FROM nrvn_s_device_parameter WHERE did = ? AND pid = ? AND COALESCE(primary_dpid,0) = 0 "
      "AND COALESCE(collection_config_override,'') = ?";
  CDBUBindList values;
  values.AddInt64(did);
  values.AddInt64(pid);
  values.AddText(override.data(), static_cast<int32_t>(override.size()));
  std::vector<int64_t> found;
  if (SelectBoundRetry(db, kSameRowSql, static_cast<int32_t>(sizeof kSameRowSql - 1), &values, CollectFirstInt64,
                       &found, ClearInt64s) < 0)
    return -1;
  if (!found.empty() && found[0] != 0) return 0;
  if (InsertSensorRow(db, did, pid, sourceDeviceTypeId, pollInterval, override, nullptr, newDpid) < 0) return -1;
  return 1;
}

int DeviceSensorRemove(CDBU* db, int64_t dpid) {
  if (!db || dpid <= 0) return -1;
  const std::string sql =
      "SELECT did, COALESCE(primary_dpid,0) FROM nrvn_s_device_parameter WHERE dpid = " + std::to_string(dpid);
  RowOwner owner;
  if (CDBU::SelectWithRetry(db, sql.c_str(), static_cast<int32_t>(sql.size()), CollectOwner, &owner, ClearOwner) < 0)
    return -1;
  if (!owner.rows.empty() && owner.rows[0].second == 0 && owner.rows[0].first > 0) {
    const int64_t did = owner.rows[0].first;
    if (DeleteBound(db,
                    "DELETE FROM nrvn_s_threshold WHERE dpid IN (SELECT dpid FROM nrvn_s_device_parameter WHERE "
                    "did = ? AND primary_dpid = ?)",
                    did, dpid, 2, true) < 0)
      return -1;
    if (DeleteBound(db, "DELETE FROM nrvn_s_device_parameter WHERE did = ? AND primary_dpid = ?", did, dpid, 2, true) <
        0)
      return -1;
  }
  if (DeleteBound(db, "DELETE FROM nrvn_s_threshold WHERE dpid = ?", dpid, 0, 1, true) < 0) return -1;
  return DeleteBound(db, "DELETE FROM nrvn_s_device_parameter WHERE dpid = ?", dpid, 0, 1, false) < 0 ? -1 : 0;
}

int SetDeviceSensorEnabled(CDBU* db, bool enabled, int64_t dpid) {
  if (!db || dpid <= 0) return -1;
  char sql[160];
  snprintf(sql, sizeof sql, "UPDATE nrvn_s_device_parameter SET enabled=%d WHERE dpid=%lld", enabled ? 1 : 0,
           static_cast<long long>(dpid));
  const int changed = db->Update(sql, -1);
  if (changed == 0) return -2;
  return changed == 1 ? 0 : -1;
}

int WriteSensorAvailRole(CDBU* db, const char* role, int64_t dpid) {
  if (!db || dpid <= 0 || !IsAvailRole(role)) return -1;
  const std::string sql = "UPDATE nrvn_s_device_parameter SET avail_role='" + SqlQuoteText(role ? role : "") +
                          "' WHERE dpid=" + std::to_string(dpid);
  return db->Update(sql.c_str(), static_cast<int32_t>(sql.size())) < 0 ? -1 : 0;
}
