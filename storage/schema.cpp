// The table ladder and the index pass: render each table's column list in
// the connection's dialect, ask the dialect's catalog whether it exists, and
// create it when it does not. Every entry is tried even after a failure.
#include "storage/schema.h"

#include <cstdio>
#include <cstring>
#include <string>

#include "storage/dbu/dbu.h"
#include "storage/schema_defs.h"

namespace {

// MS SQL Server keeps text in national types and writes NULL for every
// nullable column.
std::string MssqlColumnType(const std::string& type) {
  if (type == "KEY") return "BIGINT NOT NULL IDENTITY PRIMARY KEY";
  if (type == "TEXT" || type == "MEDIUMTEXT") return "NVARCHAR(MAX)";
  if (type == "BLOB") return "VARBINARY(MAX)";
  if (type.rfind("CHAR(", 0) == 0 || type.rfind("VARCHAR(", 0) == 0) return "N" + type;
  return type;  // BIGINT, INT
}

// Four tables spell their key the long way; the meaning is the same.
bool MssqlLongIdentity(const char* table) {
  static const char* const kTables[] = {"nrvn_s_enroll_token", "nrvn_s_maint_window", "nrvn_s_session",
                                        "nrvn_s_group_rule"};
  for (const char* name : kTables) {
    if (strcmp(name, table) == 0) return true;
  }
  return false;
}

// One column's type in the dialect: KEY, BIGINT, INT, CHAR(n), VARCHAR(n),
// TEXT, MEDIUMTEXT (a text that may pass MySQL's 64 KiB) or BLOB as written
// in the column lists.
std::string ColumnType(const std::string& type, int dialect) {
  if (dialect == CDBU::kMysql) {
    if (type == "KEY") return "BIGINT NOT NULL AUTO_INCREMENT PRIMARY KEY";
    return type;
  }
  if (dialect == CDBU::kMssql) return MssqlColumnType(type);
  if (type == "KEY") return "INTEGER PRIMARY KEY AUTOINCREMENT";
  if (type == "BIGINT" || type == "INT") return "INTEGER";
  if (type == "BLOB") return "BLOB";
  return "TEXT";  // CHAR(n), VARCHAR(n), TEXT, MEDIUMTEXT
}

std::string RenderCreateTable(const nv_table_def_t& t, int dialect) {
  std::string sql = std::string("CREATE TABLE ") + t.name + " (";
  const char* p = t.columns;
  bool first = true;
  bool tableKey = false;
  while (*p) {
    const char* end = strstr(p, ", ");
    const std::string column = end ? std::string(p, end) : std::string(p);
    p = end ? end + 2 : p + strlen(p);
    if (!first && column.rfind("PRIMARY KEY (", 0) == 0) {
      sql += ", " + column;
      tableKey = true;
      continue;
    }
    const size_t a = column.find(' ');
    const size_t b = column.find(' ', a + 1);
    const std::string name = column.substr(0, a);
    const std::string type = column.substr(a + 1, b == std::string::npos ? std::string::npos : b - a - 1);
    const std::string rest = b == std::string::npos ? std::string() : column.substr(b);
    if (!first) sql += ", ";
    first = false;
    if (dialect == CDBU::kMssql && type == "KEY" && MssqlLongIdentity(t.name)) {
      sql += name + " BIGINT IDENTITY(1,1) PRIMARY KEY" + rest;
      continue;
    }
    sql += name + " " + ColumnType(type, dialect);
    if (dialect == CDBU::kMssql && type != "KEY" && rest.find("NOT NULL") == std::string::npos) sql += " NULL";
    sql += rest;
  }
  sql += ")";
  if (dialect == CDBU::kMysql) sql += " DEFAULT CHARSET=utf8mb4 COLLATE=utf8mb4_unicode_ci";
  // A table keyed by its own columns keeps its rows in the key's order.
  if (dialect == CDBU::kSqlite && tableKey) sql += " WITHOUT ROWID";
  return sql;
}

std::string TableExistsQuery(const char* table, int dialect) {
  if (dialect == CDBU::kMysql) {
    return std::string("SELECT TABLE_NAME FROM INFORMATION_SCHEMA.TABLES WHERE TABLE_SCHEMA = DATABASE() AND "
                       "TABLE_NAME = '") + table + "'";
  }
  if (dialect == CDBU::kMssql) {
    const bool byName = strcmp(table, "nrvn_s_appstate") == 0 || strcmp(table, "nrvn_s_enroll_token") == 0 ||
                        strcmp(table, "nrvn_s_session") == 0;
    return std::string("SELECT ") + (byName ? "TABLE_NAME" : "*") +
           " FROM INFORMATION_SCHEMA.TABLES WHERE TABLE_NAME = '" + table + "' AND TABLE_SCHEMA = SCHEMA_NAME()";
  }
  return std::string("SELECT name FROM sqlite_master WHERE type = 'table' AND name = '") + table + "'";
}

std::string RenderCreateIndex(const nv_index_def_t& ix, int dialect) {
  const char* columns = dialect == CDBU::kMysql || !ix.otherColumns ? ix.mysqlColumns : ix.otherColumns;
  const char* head = dialect == CDBU::kSqlite ? "CREATE INDEX IF NOT EXISTS " : "CREATE INDEX ";
  return std::string(head) + ix.name + " ON " + ix.table + " (" + columns + ")";
}

std::string IndexExistsQuery(const nv_index_def_t& ix, int dialect) {
  if (dialect == CDBU::kMysql) {
    return std::string("SELECT INDEX_NAME FROM INFORMATION_SCHEMA.STATISTICS WHERE TABLE_SCHEMA = DATABASE() AND "
                       "TABLE_NAME = '") + ix.table + "' AND INDEX_NAME = '" + ix.name + "'";
  }
  if (dialect == CDBU::kMssql) {
    return std::string("SELECT name FROM sys.indexes WHERE name = '") + ix.name + "' AND object_id = OBJECT_ID('" +
           ix.table + "')";
  }
  return std::string("SELECT name FROM sqlite_master WHERE type = 'index' AND name = '") + ix.name + "'";
}

bool SchemaDialectKnown(CDBU* db) {
  return db && (db->Dialect() == CDBU::kSqlite || db->Dialect() == CDBU::kMysql || db->Dialect() == CDBU::kMssql);
}

int Create(CDBU* db, const std::string& create, const std::string& exists) {
  return db->CreateTable(create.data(), static_cast<int32_t>(create.size()), exists.data(),
                         static_cast<int32_t>(exists.size()));
}

}  // namespace

int CreateAllTablesIfNeeded(CDBU* db) {
  if (!SchemaDialectKnown(db)) return 1;
  const int dialect = db->Dialect();
  int result = 0;
  for (int i = 0; i < kSchemaTableCount; ++i) {
    const nv_table_def_t& t = kSchemaTables[i];
    if (Create(db, RenderCreateTable(t, dialect), TableExistsQuery(t.name, dialect)) == 1) result = 1;
  }
  return result;
}

int CreateAllIndexesIfNeeded(CDBU* db) {
  if (!SchemaDialectKnown(db)) return 1;
  const int dialect = db->Dialect();
  int result = 0;
  for (int i = 0; i < kSchemaIndexCount; ++i) {
    const nv_index_def_t& ix = kSchemaIndexes[i];
    if (Create(db, RenderCreateIndex(ix, dialect), IndexExistsQuery(ix, dialect)) == 1) result = 1;
  }
  return result;
}

int SchemaTableSql(int i, int dialect, std::string* create, std::string* exists) {
  if (i < 0 || i >= kSchemaTableCount) return -1;
  *create = RenderCreateTable(kSchemaTables[i], dialect);
  *exists = TableExistsQuery(kSchemaTables[i].name, dialect);
  return 0;
}

int SchemaIndexSql(int i, int dialect, std::string* create, std::string* exists) {
  if (i < 0 || i >= kSchemaIndexCount) return -1;
  *create = RenderCreateIndex(kSchemaIndexes[i], dialect);
  *exists = IndexExistsQuery(kSchemaIndexes[i], dialect);
  return 0;
}

int SchemaTableCount() { return kSchemaTableCount; }
const char* SchemaTableName(int i) { return i >= 0 && i < kSchemaTableCount ? kSchemaTables[i].name : nullptr; }
int SchemaIndexCount() { return kSchemaIndexCount; }
const char* SchemaIndexName(int i) { return i >= 0 && i < kSchemaIndexCount ? kSchemaIndexes[i].name : nullptr; }
