// The due-sensor query and its row reader.
#include "poll/pass/due_sensor_row.h"

#include <algorithm>
#include <atomic>
#include <cinttypes>
#include <cstdio>
#include <string>

#include "collect/results/series_keys.h"
#include "storage/dbu/dbu.h"

namespace {

// Rows of the last full due read in this process, and the most room taken
// on that ground.
std::atomic<size_t> g_lastDueRows{0};
constexpr size_t kReserveCap = 200000;

// A stored interval that is NULL or below 1 falls back to the type's, then to
// 60 s, so such a sensor is due by the interval it is polled at.
const char kEffectiveInterval[] =
    "(CASE WHEN COALESCE(dp.poll_interval,0) >= 1 THEN dp.poll_interval "
    "WHEN COALESCE(pd.default_poll_interval,0) >= 1 THEN pd.default_poll_interval ELSE 60 END)";

const char kSelect[] =
    "SELECT dp.dpid, dp.did, dp.pid, %s, d.primary_address, pd.code, cm.code, cm.detail_kind, ps.oid, "
    "ps.snmp_index, ps.is_walk, ps.max_repetitions, pw.wmi_namespace, pw.wmi_class, pw.wmi_property, "
    "pw.wmi_filter, pw.wql, pd.collection_config, pd.value_type, pd.unit, dp.collection_config_override, "
    "dp.rate_state, COALESCE(dp.vantage_pbid,0), COALESCE(dp.primary_dpid,0), COALESCE(dp.avail_role,''), %s "
    "FROM nrvn_s_device_parameter dp JOIN nrvn_s_device d ON d.did = dp.did JOIN nrvn_s_parameter_def pd ON "
    "pd.pid = dp.pid JOIN nrvn_s_collection_method cm ON cm.mid = pd.mid LEFT JOIN nrvn_s_parameter_snmp ps ON "
    "ps.pid = pd.pid LEFT JOIN nrvn_s_parameter_wmi  pw ON pw.pid = pd.pid ";

}  // namespace

std::string DueSensorSql(int64_t now, const std::vector<int64_t>* dpids) {
  char head[2400];
  std::snprintf(head, sizeof head, kSelect, kEffectiveInterval, SensorSeriesDpidSql("dp").c_str());
  std::string sql = head;
  if (!dpids) {
    // A last poll that lies ahead of now means the wall clock was set back:
    // such a sensor is due, or it would stay blind until the clock caught up.
    char where[500];
    std::snprintf(where, sizeof where,
                  "WHERE dp.enabled = 1 AND d.is_monitored = 1 AND (dp.last_polled_at IS NULL OR "
                  "dp.last_polled_at = 0 OR dp.last_polled_at > %" PRId64 " OR (%" PRId64
                  " - dp.last_polled_at) >= (%s - %d))",
                  now, now, kEffectiveInterval, 2);
    return sql + where;
  }
  std::string list;
  for (int64_t id : *dpids) {
    if (id <= 0) continue;
    if (!list.empty()) list += ",";
    list += std::to_string(id);
  }
  if (list.empty()) return std::string();
  return sql + "WHERE dp.enabled = 1 AND d.is_monitored = 1 AND dp.dpid IN (" + list + ")";
}

int ReadDueSensorRow(void* user, void* row, const unsigned long* lengths, int columnCount) {
  if (columnCount < 26) return 0;
  // Filled in place: a pass reads thousands of rows of 22 texts each.
  std::vector<DueSensorRow>& rows = *static_cast<std::vector<DueSensorRow>*>(user);
  DueSensorRow& r = rows.emplace_back();
  r.dpid = CDBU::ColumnInt64(row, 0);
  r.did = CDBU::ColumnInt64(row, 1);
  r.pid = CDBU::ColumnInt64(row, 2);
  r.poll_interval = CDBU::ColumnInt64(row, 3);
  std::string* texts[] = {&r.address, &r.code, &r.method, &r.kind, &r.oid, &r.snmp_index};
  for (int i = 0; i < 6; ++i) *texts[i] = CDBU::ColumnText(row, lengths, 4 + i);
  r.walk = static_cast<int32_t>(CDBU::ColumnInt64(row, 10));
  r.maxrep = static_cast<int32_t>(CDBU::ColumnInt64(row, 11));
  std::string* more[] = {&r.wmi_ns,     &r.wmi_class, &r.wmi_prop,      &r.wmi_filter, &r.wql,
                         &r.cfg,        &r.value_type, &r.unit,         &r.override_text,
                         &r.rate_state};
  for (int i = 0; i < 10; ++i) *more[i] = CDBU::ColumnText(row, lengths, 12 + i);
  r.vantage_pbid = CDBU::ColumnInt64(row, 22);
  r.primary_dpid = CDBU::ColumnInt64(row, 23);
  r.avail_role = CDBU::ColumnText(row, lengths, 24);
  r.plain_code = r.code;
  r.series_dpid = CDBU::ColumnInt64(row, 25);
  r.code = SensorSeriesKey(r.plain_code, r.series_dpid, r.vantage_pbid, r.primary_dpid);
  r.avail_source = (r.primary_dpid <= 0 || IsReachSensorCode(r.avail_role)) ? 1 : 0;
  return 0;
}

void ClearDueSensorRows(void* user) { static_cast<std::vector<DueSensorRow>*>(user)->clear(); }

int ReadDueSensors(CDBU* db, int64_t now, const std::vector<int64_t>* dpids, std::vector<DueSensorRow>* rows) {
  rows->clear();
  if (!db) return -1;
  const std::string sql = DueSensorSql(now, dpids);
  if (sql.empty()) return 0;
  // Room for as many rows as the last full read gave: growing a list of
  // thousands of rows moves every row again at each step.
  if (!dpids) rows->reserve(std::min<size_t>(g_lastDueRows.load(std::memory_order_relaxed), kReserveCap));
  if (CDBU::SelectWithRetry(db, sql.c_str(), static_cast<int32_t>(sql.size()), ReadDueSensorRow, rows,
                            ClearDueSensorRows) < 0) {
    rows->clear();
    return -1;
  }
  if (!dpids) g_lastDueRows.store(rows->size(), std::memory_order_relaxed);
  return 0;
}

int ReadDueSensorRange(CDBU* db, int64_t now, int64_t from, int64_t to, std::vector<DueSensorRow>* rows) {
  rows->clear();
  if (!db) return -1;
  const std::string sql = DueSensorSql(now, nullptr) + " AND dp.dpid >= " + std::to_string(from) +
                          " AND dp.dpid <= " + std::to_string(to) + " ORDER BY dp.dpid";
  if (CDBU::SelectWithRetry(db, sql.c_str(), static_cast<int32_t>(sql.size()), ReadDueSensorRow, rows,
                            ClearDueSensorRows) < 0) {
    rows->clear();
    return -1;
  }
  return 0;
}

bool IsReachSensorCode(const std::string& code) { return code == "reach" || code == "reach_value"; }
