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
    "CREATE TABLE IF NOT EXISTS nv_flow_exporter_seen (exporter_ip TEXT NOT NULL PRIMARY KEY, "
    "proto TEXT NOT NULL, packets INTEGER NOT NULL, bytes INTEGER NOT NULL, records INTEGER NOT NULL, "
    "no_record INTEGER NOT NULL, unrecognized INTEGER NOT NULL, first_seen INTEGER NOT NULL, "
    "last_seen INTEGER NOT NULL);"
    "CREATE TABLE IF NOT EXISTS nv_flow_pause (start_ts INTEGER NOT NULL, end_ts INTEGER NOT NULL DEFAULT 0, "
    "seen_ts INTEGER NOT NULL DEFAULT 0);"
    "CREATE TABLE IF NOT EXISTS nv_flow_meta (k TEXT NOT NULL PRIMARY KEY, v INTEGER NOT NULL);"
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
}
