// The server MIB tables in three dialects and the reader of their object rows.
#include "mibs/server/mib_server_tables.h"

#include <cstdio>
#include <cstring>
#include <vector>

#include "mibs/mib_definition.h"
#include "storage/dbu/dbu.h"
#include "storage/dbu/query_scalar.h"

namespace {

const MibServerTableSql kSqlite = {
    "CREATE TABLE nrvn_s_mib_object ( oid TEXT PRIMARY KEY, name TEXT, is_column INTEGER, syntax TEXT, description "
    "TEXT, module TEXT, created_at INTEGER, enums TEXT, base_type TEXT)",
    "SELECT name FROM sqlite_master WHERE type = 'table' AND name = 'nrvn_s_mib_object'",
    "CREATE TABLE nrvn_s_mib_file ( sha TEXT PRIMARY KEY, module TEXT, objects INTEGER, uploaded_at INTEGER)",
    "SELECT name FROM sqlite_master WHERE type = 'table' AND name = 'nrvn_s_mib_file'",
    true,
    "SELECT COUNT(*) FROM pragma_table_info('nrvn_s_mib_object') WHERE name = '%s'",
};

const MibServerTableSql kMysql = {
    "CREATE TABLE nrvn_s_mib_object ( oid VARCHAR(450) CHARACTER SET ascii NOT NULL PRIMARY KEY, name TEXT, "
    "is_column INT, syntax TEXT, description TEXT, module TEXT, created_at BIGINT, enums TEXT, base_type TEXT) "
    "DEFAULT CHARSET=utf8mb4 COLLATE=utf8mb4_unicode_ci",
    "SELECT TABLE_NAME FROM INFORMATION_SCHEMA.TABLES WHERE TABLE_SCHEMA = DATABASE() AND TABLE_NAME = "
    "'nrvn_s_mib_object'",
    "CREATE TABLE nrvn_s_mib_file ( sha VARCHAR(64) NOT NULL PRIMARY KEY, module TEXT, objects INT, uploaded_at "
    "BIGINT) DEFAULT CHARSET=utf8mb4 COLLATE=utf8mb4_unicode_ci",
    "SELECT TABLE_NAME FROM INFORMATION_SCHEMA.TABLES WHERE TABLE_SCHEMA = DATABASE() AND TABLE_NAME = "
    "'nrvn_s_mib_file'",
    true,
    "SELECT COUNT(*) FROM INFORMATION_SCHEMA.COLUMNS WHERE TABLE_SCHEMA = DATABASE() AND TABLE_NAME = "
    "'nrvn_s_mib_object' AND COLUMN_NAME = '%s'",
};

const MibServerTableSql kMssql = {
    "CREATE TABLE nrvn_s_mib_object ( oid NVARCHAR(450) NOT NULL PRIMARY KEY, name NVARCHAR(MAX) NULL, is_column "
    "INT NULL, syntax NVARCHAR(MAX) NULL, description NVARCHAR(MAX) NULL, module NVARCHAR(MAX) NULL, created_at "
    "BIGINT NULL, enums NVARCHAR(MAX) NULL, base_type NVARCHAR(MAX) NULL)",
    "SELECT * FROM INFORMATION_SCHEMA.TABLES WHERE TABLE_NAME = 'nrvn_s_mib_object'",
    "CREATE TABLE nrvn_s_mib_file ( sha NVARCHAR(64) NOT NULL PRIMARY KEY, module NVARCHAR(MAX) NULL, objects INT "
    "NULL, uploaded_at BIGINT NULL)",
    "SELECT * FROM INFORMATION_SCHEMA.TABLES WHERE TABLE_NAME = 'nrvn_s_mib_file'",
    false,
    "",
};

int32_t Len(const char* s) { return static_cast<int32_t>(strlen(s)); }

}  // namespace

const MibObjectUpgrade kMibObjectUpgrades[2] = {{"enums", "ALTER TABLE nrvn_s_mib_object ADD COLUMN enums TEXT"},
                                                {"base_type", "ALTER TABLE nrvn_s_mib_object ADD COLUMN base_type TEXT"}};

const char kMibObjectRowsSelect[] = "SELECT oid, name, is_column, syntax, enums, base_type FROM nrvn_s_mib_object";

const MibServerTableSql& MibServerTableStatements(int32_t dialect) {
  if (dialect == CDBU::kMysql) return kMysql;
  if (dialect == CDBU::kMssql) return kMssql;
  return kSqlite;
}

int MibServerTables(CDBU* db) {
  if (!db) return -1;
  const MibServerTableSql& sql = MibServerTableStatements(db->Dialect());
  if (db->CreateTable(sql.objectCreate, Len(sql.objectCreate), sql.objectExists, Len(sql.objectExists)) == 1) return -1;
  if (db->CreateTable(sql.fileCreate, Len(sql.fileCreate), sql.fileExists, Len(sql.fileExists)) == 1) return -1;
  if (!sql.upgrades) return 0;
  for (const MibObjectUpgrade& u : kMibObjectUpgrades) {
    char count[256];
    snprintf(count, sizeof count, sql.objectColumnCount, u.column);
    const int64_t present = QueryScalarInt64(db, count);
    if (present < 0) return -1;
    if (present == 0 && db->Update(u.alter, Len(u.alter)) < 0) return -1;
  }
  return 0;
}

int ReadMibObjectRow(void* user, void* row, const unsigned long* lengths, int columnCount) {
  auto* rows = static_cast<std::vector<MibObjectRow>*>(user);
  if (!rows || columnCount < 6) return 0;
  MibObjectRow r;
  r.oid = CDBU::ColumnText(row, lengths, 0);
  r.name = CDBU::ColumnText(row, lengths, 1);
  r.is_column = CDBU::ColumnInt64(row, 2) != 0 ? 1 : 0;
  r.syntax = CDBU::ColumnText(row, lengths, 3);
  r.enums = CDBU::ColumnText(row, lengths, 4);
  r.base_type = CDBU::ColumnText(row, lengths, 5);
  r.definition_index = -1;
  rows->push_back(std::move(r));
  return 0;
}
