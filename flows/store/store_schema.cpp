// The flows.db schema script and the column additions for older files.
#include "flows/store/store_schema.h"

#include <sqlite3.h>

const char kFlowStoreSchema[] =
    "CREATE TABLE IF NOT EXISTS nv_flow_talker (bucket_ts INTEGER NOT NULL, exporter_ip TEXT NOT NULL, "
    "addr TEXT NOT NULL, bytes INTEGER NOT NULL, packets INTEGER NOT NULL, pbid INTEGER NOT NULL DEFAULT 0);"
    "CREATE INDEX IF NOT EXISTS ix_flow_talker_ts ON nv_flow_talker(bucket_ts);"
    "CREATE TABLE IF NOT EXISTS nv_flow_conv (bucket_ts INTEGER NOT NULL, exporter_ip TEXT NOT NULL, "
    "src TEXT NOT NULL, dst TEXT NOT NULL, proto INTEGER NOT NULL, dst_port INTEGER NOT NULL, "
    "bytes INTEGER NOT NULL, packets INTEGER NOT NULL, dscp INTEGER NOT NULL DEFAULT 0, "
    "pbid INTEGER NOT NULL DEFAULT 0);"
    "CREATE INDEX IF NOT EXISTS ix_flow_conv_ts ON nv_flow_conv(bucket_ts);"
    "CREATE TABLE IF NOT EXISTS nv_flow_iface (bucket_ts INTEGER NOT NULL, exporter_ip TEXT NOT NULL, "
    "if_index INTEGER NOT NULL, in_bytes INTEGER NOT NULL, out_bytes INTEGER NOT NULL, "
    "pbid INTEGER NOT NULL DEFAULT 0);"
    "CREATE INDEX IF NOT EXISTS ix_flow_iface_ts ON nv_flow_iface(bucket_ts);"
    "CREATE TABLE IF NOT EXISTS nv_flow_dscp (bucket_ts INTEGER NOT NULL, exporter_ip TEXT NOT NULL, "
    "dscp INTEGER NOT NULL, bytes INTEGER NOT NULL, packets INTEGER NOT NULL, pbid INTEGER NOT NULL DEFAULT 0);"
    "CREATE INDEX IF NOT EXISTS ix_flow_dscp_ts ON nv_flow_dscp(bucket_ts);"
    "CREATE TABLE IF NOT EXISTS nv_flow_app (bucket_ts INTEGER NOT NULL, exporter_ip TEXT NOT NULL, "
    "proto INTEGER NOT NULL, port INTEGER NOT NULL, app TEXT NOT NULL, cls INTEGER NOT NULL, "
    "bytes INTEGER NOT NULL, packets INTEGER NOT NULL, pbid INTEGER NOT NULL DEFAULT 0);"
    "CREATE INDEX IF NOT EXISTS ix_flow_app_ts ON nv_flow_app(bucket_ts);"
    "CREATE TABLE IF NOT EXISTS nv_flow_summary (pbid INTEGER NOT NULL, period_start INTEGER NOT NULL, "
    "period_s INTEGER NOT NULL, kind INTEGER NOT NULL, exporter_ip TEXT NOT NULL, a TEXT NOT NULL, "
    "b TEXT NOT NULL, proto INTEGER NOT NULL, dst_port INTEGER NOT NULL, dscp INTEGER NOT NULL, "
    "if_index INTEGER NOT NULL, bytes INTEGER NOT NULL, packets INTEGER NOT NULL, out_bytes INTEGER NOT NULL);"
    "CREATE INDEX IF NOT EXISTS ix_flow_summary_ts ON nv_flow_summary(pbid, period_start);"
    "CREATE INDEX IF NOT EXISTS ix_flow_summary_pst ON nv_flow_summary(period_start);"
    "CREATE TABLE IF NOT EXISTS nv_flow_exporter_seen (exporter_ip TEXT NOT NULL, "
    "proto TEXT NOT NULL, packets INTEGER NOT NULL, bytes INTEGER NOT NULL, records INTEGER NOT NULL, "
    "no_record INTEGER NOT NULL, unrecognized INTEGER NOT NULL, first_seen INTEGER NOT NULL, "
    "last_seen INTEGER NOT NULL, no_template INTEGER NOT NULL DEFAULT 0, PRIMARY KEY (exporter_ip, proto));"
    "CREATE TABLE IF NOT EXISTS nv_flow_pause (start_ts INTEGER NOT NULL, end_ts INTEGER NOT NULL DEFAULT 0, "
    "seen_ts INTEGER NOT NULL DEFAULT 0);"
    "CREATE TABLE IF NOT EXISTS nv_flow_meta (k TEXT NOT NULL PRIMARY KEY, v INTEGER NOT NULL);"
    // per probe and minute, the newest remote journal item whose records a
    // write of the minute held
    "CREATE TABLE IF NOT EXISTS nv_flow_items (pbid INTEGER NOT NULL, bucket_ts INTEGER NOT NULL, "
    "item INTEGER NOT NULL, PRIMARY KEY (pbid, bucket_ts));"
    "CREATE TABLE IF NOT EXISTS nv_flow_hour_iface (bucket_ts INTEGER NOT NULL, pbid INTEGER NOT NULL, "
    "src INTEGER NOT NULL, exporter_ip TEXT NOT NULL, if_index INTEGER NOT NULL, in_bytes INTEGER NOT NULL, "
    "out_bytes INTEGER NOT NULL, minutes INTEGER NOT NULL, period_s INTEGER NOT NULL);"
    "CREATE INDEX IF NOT EXISTS ix_flow_hour_iface_ts ON nv_flow_hour_iface(bucket_ts);"
    "CREATE TABLE IF NOT EXISTS nv_flow_hour_exporter (bucket_ts INTEGER NOT NULL, pbid INTEGER NOT NULL, "
    "src INTEGER NOT NULL, exporter_ip TEXT NOT NULL, bytes INTEGER NOT NULL, packets INTEGER NOT NULL, "
    "minutes INTEGER NOT NULL, period_s INTEGER NOT NULL);"
    "CREATE INDEX IF NOT EXISTS ix_flow_hour_exporter_ts ON nv_flow_hour_exporter(bucket_ts);"
    "CREATE TABLE IF NOT EXISTS nv_flow_hour_dscp (bucket_ts INTEGER NOT NULL, pbid INTEGER NOT NULL, "
    "src INTEGER NOT NULL, exporter_ip TEXT NOT NULL, dscp INTEGER NOT NULL, bytes INTEGER NOT NULL, "
    "packets INTEGER NOT NULL, minutes INTEGER NOT NULL, period_s INTEGER NOT NULL);"
    "CREATE INDEX IF NOT EXISTS ix_flow_hour_dscp_ts ON nv_flow_hour_dscp(bucket_ts);"
    "CREATE TABLE IF NOT EXISTS nv_flow_hour_talker (bucket_ts INTEGER NOT NULL, pbid INTEGER NOT NULL, "
    "src INTEGER NOT NULL, exporter_ip TEXT NOT NULL, addr TEXT NOT NULL, bytes INTEGER NOT NULL, "
    "packets INTEGER NOT NULL, minutes INTEGER NOT NULL, period_s INTEGER NOT NULL);"
    "CREATE INDEX IF NOT EXISTS ix_flow_hour_talker_ts ON nv_flow_hour_talker(bucket_ts);"
    "CREATE TABLE IF NOT EXISTS nv_flow_hour_app (bucket_ts INTEGER NOT NULL, pbid INTEGER NOT NULL, "
    "src INTEGER NOT NULL, exporter_ip TEXT NOT NULL, proto INTEGER NOT NULL, port INTEGER NOT NULL, "
    "app TEXT NOT NULL, cls INTEGER NOT NULL, bytes INTEGER NOT NULL, packets INTEGER NOT NULL, "
    "minutes INTEGER NOT NULL, period_s INTEGER NOT NULL);"
    "CREATE INDEX IF NOT EXISTS ix_flow_hour_app_ts ON nv_flow_hour_app(bucket_ts);";

void AddMissingFlowColumns(sqlite3* db) {
  static const char* const kAdd[] = {
      "ALTER TABLE nv_flow_conv ADD COLUMN dscp INTEGER NOT NULL DEFAULT 0",
      "ALTER TABLE nv_flow_talker ADD COLUMN pbid INTEGER NOT NULL DEFAULT 0",
      "ALTER TABLE nv_flow_conv ADD COLUMN pbid INTEGER NOT NULL DEFAULT 0",
      "ALTER TABLE nv_flow_iface ADD COLUMN pbid INTEGER NOT NULL DEFAULT 0",
      "ALTER TABLE nv_flow_dscp ADD COLUMN pbid INTEGER NOT NULL DEFAULT 0",
  };
  for (const char* sql : kAdd) sqlite3_exec(db, sql, nullptr, nullptr, nullptr);
  // An exporter row per address and protocol (an address may send NetFlow
  // and sFlow), with its datagrams that met no template: a file whose rows
  // are keyed by the address alone is rewritten once, its rows kept.
  sqlite3_stmt* st = nullptr;
  int keyColumns = 0;
  if (sqlite3_prepare_v2(db, "PRAGMA table_info(nv_flow_exporter_seen)", -1, &st, nullptr) == SQLITE_OK) {
    while (sqlite3_step(st) == SQLITE_ROW) {
      if (sqlite3_column_int(st, 5) > 0) ++keyColumns;
    }
  }
  sqlite3_finalize(st);
  if (keyColumns != 1) return;
  if (sqlite3_exec(db, "BEGIN", nullptr, nullptr, nullptr) != SQLITE_OK) return;
  const bool done =
      sqlite3_exec(db,
                   "CREATE TABLE nv_flow_exporter_seen_by_proto (exporter_ip TEXT NOT NULL, proto TEXT NOT NULL, "
                   "packets INTEGER NOT NULL, bytes INTEGER NOT NULL, records INTEGER NOT NULL, no_record INTEGER NOT "
                   "NULL, unrecognized INTEGER NOT NULL, first_seen INTEGER NOT NULL, last_seen INTEGER NOT NULL, "
                   "no_template INTEGER NOT NULL DEFAULT 0, PRIMARY KEY (exporter_ip, proto));"
                   "INSERT OR IGNORE INTO nv_flow_exporter_seen_by_proto (exporter_ip, proto, packets, bytes, records, "
                   "no_record, unrecognized, first_seen, last_seen) SELECT exporter_ip, proto, packets, bytes, records, "
                   "no_record, unrecognized, first_seen, last_seen FROM nv_flow_exporter_seen;"
                   "DROP TABLE nv_flow_exporter_seen;"
                   "ALTER TABLE nv_flow_exporter_seen_by_proto RENAME TO nv_flow_exporter_seen;",
                   nullptr, nullptr, nullptr) == SQLITE_OK;
  sqlite3_exec(db, done ? "COMMIT" : "ROLLBACK", nullptr, nullptr, nullptr);
}

namespace {

// The hour sums of the application, DSCP and interface minute tables: each hour's
// bytes and packets by key, pbid and exporter, with the minutes holding rows
// as the bits of minute_bits (bit m for minute m of the hour). Triggers keep
// them with every insert; a deleted, changed or unaligned minute row marks
// its hour in nv_flow_hour_sums_cut, whose hours the readers take from the
// minute rows.
const char kHourSumsSchema[] =
    "CREATE TABLE nv_flow_app_hours (hour_ts INTEGER NOT NULL, app TEXT NOT NULL, proto INTEGER NOT NULL, "
    "port INTEGER NOT NULL, cls INTEGER NOT NULL, pbid INTEGER NOT NULL, exporter_ip TEXT NOT NULL, "
    "bytes INTEGER NOT NULL, packets INTEGER NOT NULL, minute_bits INTEGER NOT NULL, "
    "PRIMARY KEY (hour_ts, app, proto, port, cls, pbid, exporter_ip)) WITHOUT ROWID;"
    "CREATE TABLE nv_flow_dscp_hours (hour_ts INTEGER NOT NULL, pbid INTEGER NOT NULL, exporter_ip TEXT NOT NULL, "
    "dscp INTEGER NOT NULL, bytes INTEGER NOT NULL, packets INTEGER NOT NULL, minute_bits INTEGER NOT NULL, "
    "PRIMARY KEY (hour_ts, pbid, exporter_ip, dscp)) WITHOUT ROWID;"
    "CREATE TABLE nv_flow_iface_hours (hour_ts INTEGER NOT NULL, pbid INTEGER NOT NULL, exporter_ip TEXT NOT NULL, "
    "if_index INTEGER NOT NULL, in_bytes INTEGER NOT NULL, out_bytes INTEGER NOT NULL, minute_bits INTEGER NOT NULL, "
    "PRIMARY KEY (hour_ts, pbid, exporter_ip, if_index)) WITHOUT ROWID;"
    "CREATE TABLE nv_flow_hour_sums_cut (tbl INTEGER NOT NULL, hour_ts INTEGER NOT NULL, "
    "PRIMARY KEY (tbl, hour_ts)) WITHOUT ROWID;"
    "CREATE TRIGGER tr_flow_app_hours_add AFTER INSERT ON nv_flow_app BEGIN "
    "INSERT INTO nv_flow_app_hours VALUES ((new.bucket_ts / 3600) * 3600, new.app, new.proto, new.port, new.cls, "
    "new.pbid, new.exporter_ip, new.bytes, new.packets, 1 << ((new.bucket_ts % 3600) / 60)) ON CONFLICT DO UPDATE "
    "SET bytes = bytes + excluded.bytes, packets = packets + excluded.packets, "
    "minute_bits = minute_bits | excluded.minute_bits; END;"
    "CREATE TRIGGER tr_flow_app_hours_odd AFTER INSERT ON nv_flow_app WHEN new.bucket_ts % 60 != 0 OR "
    "new.bucket_ts < 0 BEGIN INSERT OR IGNORE INTO nv_flow_hour_sums_cut VALUES (1, (new.bucket_ts / 3600) * "
    "3600); END;"
    "CREATE TRIGGER tr_flow_app_hours_cut AFTER DELETE ON nv_flow_app BEGIN "
    "INSERT OR IGNORE INTO nv_flow_hour_sums_cut VALUES (1, (old.bucket_ts / 3600) * 3600); END;"
    "CREATE TRIGGER tr_flow_app_hours_change AFTER UPDATE ON nv_flow_app BEGIN "
    "INSERT OR IGNORE INTO nv_flow_hour_sums_cut VALUES (1, (old.bucket_ts / 3600) * 3600), "
    "(1, (new.bucket_ts / 3600) * 3600); END;"
    "CREATE TRIGGER tr_flow_dscp_hours_add AFTER INSERT ON nv_flow_dscp BEGIN "
    "INSERT INTO nv_flow_dscp_hours VALUES ((new.bucket_ts / 3600) * 3600, new.pbid, new.exporter_ip, new.dscp, "
    "new.bytes, new.packets, 1 << ((new.bucket_ts % 3600) / 60)) ON CONFLICT DO UPDATE "
    "SET bytes = bytes + excluded.bytes, packets = packets + excluded.packets, "
    "minute_bits = minute_bits | excluded.minute_bits; END;"
    "CREATE TRIGGER tr_flow_dscp_hours_odd AFTER INSERT ON nv_flow_dscp WHEN new.bucket_ts % 60 != 0 OR "
    "new.bucket_ts < 0 BEGIN INSERT OR IGNORE INTO nv_flow_hour_sums_cut VALUES (2, (new.bucket_ts / 3600) * "
    "3600); END;"
    "CREATE TRIGGER tr_flow_dscp_hours_cut AFTER DELETE ON nv_flow_dscp BEGIN "
    "INSERT OR IGNORE INTO nv_flow_hour_sums_cut VALUES (2, (old.bucket_ts / 3600) * 3600); END;"
    "CREATE TRIGGER tr_flow_dscp_hours_change AFTER UPDATE ON nv_flow_dscp BEGIN "
    "INSERT OR IGNORE INTO nv_flow_hour_sums_cut VALUES (2, (old.bucket_ts / 3600) * 3600), "
    "(2, (new.bucket_ts / 3600) * 3600); END;"
    "CREATE TRIGGER tr_flow_iface_hours_add AFTER INSERT ON nv_flow_iface BEGIN "
    "INSERT INTO nv_flow_iface_hours VALUES ((new.bucket_ts / 3600) * 3600, new.pbid, new.exporter_ip, new.if_index, "
    "new.in_bytes, new.out_bytes, 1 << ((new.bucket_ts % 3600) / 60)) ON CONFLICT DO UPDATE "
    "SET in_bytes = in_bytes + excluded.in_bytes, out_bytes = out_bytes + excluded.out_bytes, "
    "minute_bits = minute_bits | excluded.minute_bits; END;"
    "CREATE TRIGGER tr_flow_iface_hours_odd AFTER INSERT ON nv_flow_iface WHEN new.bucket_ts % 60 != 0 OR "
    "new.bucket_ts < 0 BEGIN INSERT OR IGNORE INTO nv_flow_hour_sums_cut VALUES (3, (new.bucket_ts / 3600) * "
    "3600); END;"
    "CREATE TRIGGER tr_flow_iface_hours_cut AFTER DELETE ON nv_flow_iface BEGIN "
    "INSERT OR IGNORE INTO nv_flow_hour_sums_cut VALUES (3, (old.bucket_ts / 3600) * 3600); END;"
    "CREATE TRIGGER tr_flow_iface_hours_change AFTER UPDATE ON nv_flow_iface BEGIN "
    "INSERT OR IGNORE INTO nv_flow_hour_sums_cut VALUES (3, (old.bucket_ts / 3600) * 3600), "
    "(3, (new.bucket_ts / 3600) * 3600); END;"
    // the rows a file already holds
    "INSERT INTO nv_flow_app_hours SELECT (bucket_ts / 3600) * 3600, app, proto, port, cls, pbid, exporter_ip, "
    "SUM(bytes), SUM(packets), SUM(DISTINCT 1 << ((bucket_ts % 3600) / 60)) FROM nv_flow_app "
    "GROUP BY 1, 2, 3, 4, 5, 6, 7;"
    "INSERT INTO nv_flow_dscp_hours SELECT (bucket_ts / 3600) * 3600, pbid, exporter_ip, dscp, SUM(bytes), "
    "SUM(packets), SUM(DISTINCT 1 << ((bucket_ts % 3600) / 60)) FROM nv_flow_dscp GROUP BY 1, 2, 3, 4;"
    "INSERT INTO nv_flow_iface_hours SELECT (bucket_ts / 3600) * 3600, pbid, exporter_ip, if_index, SUM(in_bytes), "
    "SUM(out_bytes), SUM(DISTINCT 1 << ((bucket_ts % 3600) / 60)) FROM nv_flow_iface GROUP BY 1, 2, 3, 4;"
    "INSERT OR IGNORE INTO nv_flow_hour_sums_cut SELECT DISTINCT 3, (bucket_ts / 3600) * 3600 FROM nv_flow_iface "
    "WHERE bucket_ts % 60 != 0 OR bucket_ts < 0;"
    "INSERT OR IGNORE INTO nv_flow_hour_sums_cut SELECT DISTINCT 1, (bucket_ts / 3600) * 3600 FROM nv_flow_app "
    "WHERE bucket_ts % 60 != 0 OR bucket_ts < 0;"
    "INSERT OR IGNORE INTO nv_flow_hour_sums_cut SELECT DISTINCT 2, (bucket_ts / 3600) * 3600 FROM nv_flow_dscp "
    "WHERE bucket_ts % 60 != 0 OR bucket_ts < 0;";

}  // namespace

int AddFlowHourSums(sqlite3* db) {
  sqlite3_stmt* st = nullptr;
  bool present = false;
  if (sqlite3_prepare_v2(db, "SELECT 1 FROM sqlite_master WHERE type = 'table' AND name = 'nv_flow_app_hours'", -1,
                         &st, nullptr) == SQLITE_OK) {
    present = sqlite3_step(st) == SQLITE_ROW;
  }
  sqlite3_finalize(st);
  if (present) return 0;
  if (sqlite3_exec(db, "BEGIN IMMEDIATE", nullptr, nullptr, nullptr) != SQLITE_OK) return -1;
  if (sqlite3_exec(db, kHourSumsSchema, nullptr, nullptr, nullptr) != SQLITE_OK ||
      sqlite3_exec(db, "COMMIT", nullptr, nullptr, nullptr) != SQLITE_OK) {
    sqlite3_exec(db, "ROLLBACK", nullptr, nullptr, nullptr);
    return -1;
  }
  return 1;
}
