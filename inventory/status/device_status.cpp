// The device status roll-up: one grouped query for a single device; every
// device's from the roll-ups kept in memory (device_rollup.h).
#include "inventory/status/device_status.h"

#include <cstdio>
#include <ctime>
#include <memory>

#include "inventory/status/availability_counts.h"
#include "inventory/status/device_rollup.h"
#include "storage/dbu/dbu.h"

namespace {

int ReadStatusRow(void* user, void* row, const unsigned long* lengths, int columns) {
  if (columns < 13) return 0;
  DeviceStatusRow r;
  r.did = CDBU::ColumnInt64(row, 0);
  r.display_name = CDBU::ColumnText(row, lengths, 1);
  r.primary_address = CDBU::ColumnText(row, lengths, 2);
  const std::string stored = CDBU::ColumnText(row, lengths, 3);
  const int64_t sev = CDBU::ColumnInt64(row, 4);
  const int64_t count = CDBU::ColumnInt64(row, 5);
  r.nparams = static_cast<int32_t>(count);
  r.status = DeviceStateWord(static_cast<int32_t>(sev), r.nparams, stored, CDBU::ColumnInt64(row, 6),
                             CDBU::ColumnInt64(row, 7), CDBU::ColumnInt64(row, 8), CDBU::ColumnInt64(row, 9),
                             CDBU::ColumnInt64(row, 10));
  const int64_t observed = CDBU::ColumnInt64(row, 11);
  const int64_t minIv = CDBU::ColumnInt64(row, 12);
  r.observed_at = observed > 0 ? observed : 0;
  r.min_iv = minIv > 0 ? static_cast<int32_t>(minIv) : 0;
  static_cast<std::vector<DeviceStatusRow>*>(user)->push_back(std::move(r));
  return 0;
}

struct AvailCounts {
  bool found = false;
  int64_t v[6] = {};
};

int ReadAvailCounts(void* user, void* row, const unsigned long*, int columns) {
  auto* c = static_cast<AvailCounts*>(user);
  if (c->found || columns < 6) return 0;
  c->found = true;
  for (int i = 0; i < 6; ++i) c->v[i] = CDBU::ColumnInt64(row, i);
  return 0;
}

}  // namespace

std::string DeviceStateWord(int32_t worstSeverity, int32_t sensorCount, const std::string& storedStatus,
                            int64_t failing, int64_t answering, int64_t suppressed, int64_t reach,
                            int64_t reachFailing) {
  if (AvailabilityIsDown(failing, answering, suppressed, reach, reachFailing)) return "down";
  if (worstSeverity >= 3) return "degraded";
  if (worstSeverity == 2) return "warning";
  if (sensorCount < 1) return storedStatus.empty() ? "discovered" : storedStatus;
  return "monitored";
}

std::string DeviceStatusSql(const std::string& condition) {
  return "SELECT d.did, d.display_name, d.primary_address, d.status, COALESCE(MAX(CASE p.last_status   WHEN "
         "'error' THEN 4 WHEN 'critical' THEN 3 WHEN 'warning' THEN 2 WHEN 'ok' THEN 1 ELSE 0 END), 0) AS sev, "
         "COALESCE(SUM(CASE WHEN p.dpid IS NULL THEN 0 ELSE 1 END), 0) AS nparams, " +
         AvailSqlColumns("p") +
         ", MAX(COALESCE(p.last_polled_at, 0)) AS observed_at, COALESCE(NULLIF(MIN(CASE WHEN p.poll_interval > 0 "
         "THEN p.poll_interval ELSE 2147483647 END), 2147483647), 0) AS min_iv FROM nrvn_s_device d LEFT JOIN "
         "nrvn_s_device_parameter p ON p.did = d.did AND p.enabled = 1 AND COALESCE(d.is_monitored,0) = 1 AND " +
         AvailabilitySourceSql("p") + " " + AvailSqlJoins("p") + "WHERE " + condition +
         " GROUP BY d.did, d.display_name, d.primary_address, d.status ORDER BY d.did";
}

int LoadDeviceStatus(CDBU* db, DeviceStatusRow* out, int64_t did) {
  if (!db || !out || did <= 0) return -1;
  const std::string sql = DeviceStatusSql("d.did = " + std::to_string(did));
  std::vector<DeviceStatusRow> rows;
  if (db->Select(sql.c_str(), static_cast<int32_t>(sql.size()), ReadStatusRow, &rows) < 0) return -1;
  if (rows.empty()) return 0;
  *out = std::move(rows[0]);
  return 1;
}

int LoadDeviceStatuses(CDBU* db, std::vector<DeviceStatusRow>* rows, bool includeBuiltin) {
  if (!db || !rows) return -1;
  std::shared_ptr<const std::vector<DeviceStatusRow>> shared;
  if (DeviceRollupRows(db, includeBuiltin, &shared) != 0) return -1;
  rows->insert(rows->end(), shared->begin(), shared->end());
  return 0;
}

int DeviceAvailabilityDown(CDBU* db, int64_t did) {
  if (!db || did <= 0) return -1;
  const std::string sql = "SELECT COUNT(*), " + AvailSqlColumns("dp") + " FROM nrvn_s_device_parameter dp" +
                          AvailSqlJoins("dp") + " WHERE dp.did = " + std::to_string(did) +
                          " AND dp.enabled = 1 AND " + AvailabilitySourceSql("dp");
  AvailCounts c;
  if (db->Select(sql.c_str(), static_cast<int32_t>(sql.size()), ReadAvailCounts, &c) < 0 || !c.found ||
      c.v[0] <= 0)
    return -1;
  return AvailabilityIsDown(c.v[1], c.v[2], c.v[3], c.v[4], c.v[5]) ? 1 : 0;
}

bool DeviceStatusIsStale(const DeviceStatusRow& row, int32_t defaultIntervalS, int64_t now) {
  if (row.observed_at <= 0) return false;
  const int64_t interval = row.min_iv > 0 ? row.min_iv : defaultIntervalS > 0 ? defaultIntervalS : 30;
  return now - row.observed_at > 3 * interval;
}

std::string FormatHourMinute(int64_t time) {
  if (time <= 0) return std::string();
  const time_t t = static_cast<time_t>(time);
  struct tm local;
  if (!localtime_r(&t, &local)) return std::string();
  char text[16];
  if (strftime(text, sizeof text, "%H:%M", &local) == 0) return std::string();
  return text;
}
