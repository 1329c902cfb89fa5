// UpgradeExistingTables: adds each missing later column once, without a
// default or NOT NULL, outside any transaction.
#include "inventory/catalog/column_upgrades.h"

#include <cstdio>

#include "inventory/inventory_start.h"
#include "storage/dbu/dbu.h"
#include "storage/dbu/query_scalar.h"

namespace {

struct column_upgrade_t {
  const char* table;
  const char* column;
  const char* sqliteType;
  const char* mysqlType;
  const char* mssqlType;
};

const column_upgrade_t kUpgrades[] = {
    {"nrvn_s_probe", "flow_enable", "INTEGER", "INT", "INT"},
    {"nrvn_s_probe", "flow_nf_port", "INTEGER", "INT", "INT"},
    {"nrvn_s_probe", "flow_sf_port", "INTEGER", "INT", "INT"},
    {"nrvn_s_probe", "flow_period_s", "INTEGER", "INT", "INT"},
    {"nrvn_s_probe", "flow_topn", "INTEGER", "INT", "INT"},
    {"nrvn_s_probe", "flow_ship_raw", "INTEGER", "INT", "INT"},
    {"nrvn_s_probe", "paused", "INTEGER", "INT", "INT"},
    {"nrvn_s_probe", "auto_update", "INTEGER", "INT", "INT"},
    {"nrvn_s_notification_rule", "schedule", "TEXT", "VARCHAR(128)", "NVARCHAR(128)"},
    {"nrvn_s_probe", "last_acked_seq", "INTEGER", "BIGINT", "BIGINT"},
    {"nrvn_s_device_parameter", "rate_state", "TEXT", "TEXT", "NVARCHAR(MAX)"},
    {"nrvn_s_device_interface", "if_alias", "TEXT", "VARCHAR(256)", "NVARCHAR(256)"},
    {"nrvn_s_device_interface", "speed_bps", "INTEGER", "BIGINT", "BIGINT"},
    {"nrvn_s_notification_channel", "digest_min", "INTEGER", "INT", "INT"},
    {"nrvn_s_notification_channel", "fallback_ncid", "INTEGER", "BIGINT", "BIGINT"},
    {"nrvn_s_notification_rule", "repeat_min", "INTEGER", "INT", "INT"},
    {"nrvn_s_notification_rule", "escalate_after", "INTEGER", "INT", "INT"},
    {"nrvn_s_notification_rule", "escalate_ncid", "INTEGER", "BIGINT", "BIGINT"},
    {"nrvn_s_alert", "suppressed_by", "INTEGER", "BIGINT", "BIGINT"},
    {"nrvn_s_device_interface", "hc_counters", "INTEGER", "INT", "INT"},
    {"nrvn_s_alert", "notify_pending", "INTEGER", "INT", "INT"},
    {"nrvn_s_alert", "last_seen", "INTEGER", "BIGINT", "BIGINT"},
    {"nrvn_s_alert", "occurrences", "INTEGER", "INT", "INT"},
    {"nrvn_s_alert", "source_label", "TEXT", "VARCHAR(256)", "NVARCHAR(256)"},
    {"nrvn_s_notification_rule", "src_mask", "INTEGER", "INT", "INT"},
    {"nrvn_s_event_alert_rule", "rname", "TEXT", "VARCHAR(128)", "NVARCHAR(128)"},
    {"nrvn_s_event_alert_rule", "priority", "INTEGER", "INT", "INT"},
    {"nrvn_s_event_alert_rule", "kind", "INTEGER", "INT", "INT"},
    {"nrvn_s_event_alert_rule", "host", "TEXT", "VARCHAR(256)", "NVARCHAR(256)"},
    {"nrvn_s_event_alert_rule", "source_ip", "TEXT", "VARCHAR(64)", "NVARCHAR(64)"},
    {"nrvn_s_event_alert_rule", "sev_override", "INTEGER", "INT", "INT"},
    {"nrvn_s_alert", "ev_kind", "INTEGER", "INT", "INT"},
    {"nrvn_s_alert", "ev_host", "TEXT", "VARCHAR(256)", "NVARCHAR(256)"},
    {"nrvn_s_alert", "ev_source_ip", "TEXT", "VARCHAR(64)", "NVARCHAR(64)"},
    {"nrvn_s_alert", "archived", "INTEGER", "INT", "INT"},
    {"nrvn_s_alert", "assigned_to", "INTEGER", "BIGINT", "BIGINT"},
    {"nrvn_s_alert", "cleared_by", "INTEGER", "BIGINT", "BIGINT"},
    {"nrvn_s_device_parameter", "avail_role", "TEXT", "VARCHAR(16)", "NVARCHAR(16)"},
    {"nrvn_s_user", "tier", "TEXT", "VARCHAR(16)", "NVARCHAR(16)"},
    {"nrvn_s_user", "is_ldap", "INTEGER", "INT", "INT"},
    {"nrvn_s_session", "tier", "TEXT", "VARCHAR(16)", "NVARCHAR(16)"},
    {"nrvn_s_device_parameter", "created_at", "INTEGER", "BIGINT", "BIGINT"},
    {"nrvn_s_device_parameter", "vantage_pbid", "INTEGER", "BIGINT", "BIGINT"},
    {"nrvn_s_device_parameter", "primary_dpid", "INTEGER", "BIGINT", "BIGINT"},
    {"nrvn_s_notification_log", "rsid", "INTEGER", "BIGINT", "BIGINT"},
    {"nrvn_s_session", "cookie_issued_at", "INTEGER", "BIGINT", "BIGINT"},
    {"nrvn_s_parameter_def", "category", "TEXT", "VARCHAR(32)", "NVARCHAR(32)"},
    {"nrvn_s_parameter_def", "subcategory", "TEXT", "VARCHAR(64)", "NVARCHAR(64)"},
    {"nrvn_s_alert", "held_at", "INTEGER", "BIGINT", "BIGINT"},
    {"nrvn_s_alert_comment", "kind", "TEXT", "VARCHAR(16)", "NVARCHAR(16)"},
};

std::string Fill(const char* format, const char* a, const char* b = nullptr) {
  char text[280];
  if (b) snprintf(text, sizeof text, format, a, b);
  else snprintf(text, sizeof text, format, a);
  return text;
}

}  // namespace

int ColumnUpgradeCount() { return static_cast<int>(sizeof kUpgrades / sizeof kUpgrades[0]); }

int ColumnUpgradeSql(int i, int dialect, std::string* tableExists, std::string* columnExists, std::string* alter) {
  if (i < 0 || i >= ColumnUpgradeCount()) return -1;
  const column_upgrade_t& u = kUpgrades[i];
  switch (dialect) {
    case CDBU::kSqlite:
      *tableExists = Fill("SELECT COUNT(*) FROM sqlite_master WHERE type='table' AND name='%s'", u.table);
      *columnExists = Fill("SELECT COUNT(*) FROM pragma_table_info('%s') WHERE name='%s'", u.table, u.column);
      *alter = std::string("ALTER TABLE ") + u.table + " ADD COLUMN " + u.column + " " + u.sqliteType;
      return 0;
    case CDBU::kMysql:
      *tableExists = Fill(
          "SELECT COUNT(*) FROM INFORMATION_SCHEMA.TABLES WHERE TABLE_SCHEMA=DATABASE() AND TABLE_NAME='%s'", u.table);
      *columnExists = Fill("SELECT COUNT(*) FROM INFORMATION_SCHEMA.COLUMNS WHERE TABLE_SCHEMA=DATABASE() AND "
                           "TABLE_NAME='%s' AND COLUMN_NAME='%s'",
                           u.table, u.column);
      *alter = std::string("ALTER TABLE ") + u.table + " ADD COLUMN " + u.column + " " + u.mysqlType;
      return 0;
    case CDBU::kMssql:
      *tableExists = Fill("SELECT COUNT(*) FROM INFORMATION_SCHEMA.TABLES WHERE TABLE_NAME='%s'", u.table);
      *columnExists = Fill("SELECT COUNT(*) FROM INFORMATION_SCHEMA.COLUMNS WHERE TABLE_NAME='%s' AND COLUMN_NAME='%s'",
                           u.table, u.column);
      *alter = std::string("ALTER TABLE ") + u.table + " ADD " + u.column + " " + u.mssqlType;
      return 0;
    default:
      return -1;
  }
}

int UpgradeExistingTables(CDBU* db) {
  if (!db) return 0;
  int count = 0;
  for (int i = 0; i < ColumnUpgradeCount(); ++i) {
    std::string tableExists, columnExists, alter;
    if (ColumnUpgradeSql(i, db->Dialect(), &tableExists, &columnExists, &alter) != 0) break;
    if (QueryScalarInt64(db, tableExists) == 0) continue;
    if (QueryScalarInt64(db, columnExists) != 0) continue;
    if (db->Update(alter.data(), static_cast<int32_t>(alter.size())) < 0) {
      printf("[schema] ALTER failed for %s.%s: err %d: %s\n", kUpgrades[i].table, kUpgrades[i].column,
             static_cast<int>(db->LastErrorCode()), db->LastErrorText());
      fflush(stdout);
      continue;
    }
    ++count;
  }
  if (count > 0) {
    printf("[schema] upgraded existing tables: %d change(s) applied\n", count);
    fflush(stdout);
  }
  return count;
}
