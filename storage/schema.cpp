// The table ladder and the index pass: render each table's column list in
// the connection's dialect, ask the dialect's catalog whether it exists, and
// create it when it does not. Every entry is tried even after a failure.
#include "storage/schema.h"

#include <cstdio>
#include <cstring>
#include <string>

#include "storage/dbu.h"
#include "storage/schema_defs.h"

namespace {

// One column's type in the dialect: KEY, BIGINT, INT, CHAR(n), VARCHAR(n),
// TEXT or BLOB as written in the column lists.
std::string ColumnType(const std::string& type, int dialect) {
  if (dialect == CDBU::kMysql) {
    if (type == "KEY") return "BIGINT NOT NULL AUTO_INCREMENT PRIMARY KEY";
    return type;
  }
  if (type == "KEY") return "INTEGER PRIMARY KEY AUTOINCREMENT";
  if (type == "BIGINT" || type == "INT") return "INTEGER";
  if (type == "BLOB") return "BLOB";
  return "TEXT";  // CHAR(n), VARCHAR(n), TEXT
}

std::string RenderCreateTable(const nv_table_def_t& t, int dialect) {
  std::string sql = std::string("CREATE TABLE ") + t.name + " (";
  const char* p = t.columns;
  bool first = true;
  while (*p) {
    const char* end = strstr(p, ", ");
    const std::string column = end ? std::string(p, end) : std::string(p);
    p = end ? end + 2 : p + strlen(p);
    const size_t a = column.find(' ');
    const size_t b = column.find(' ', a + 1);
    const std::string name = column.substr(0, a);
    const std::string type = column.substr(a + 1, b == std::string::npos ? std::string::npos : b - a - 1);
    const std::string rest = b == std::string::npos ? std::string() : column.substr(b);
    if (!first) sql += ", ";
    first = false;
    sql += name + " " + ColumnType(type, dialect) + rest;
  }
  sql += ")";
  if (dialect == CDBU::kMysql) sql += " DEFAULT CHARSET=utf8mb4 COLLATE=utf8mb4_unicode_ci";
  return sql;
}

std::string TableExistsQuery(const char* table, int dialect) {
  if (dialect == CDBU::kMysql) {
    return std::string("SELECT TABLE_NAME FROM INFORMATION_SCHEMA.TABLES WHERE TABLE_SCHEMA = DATABASE() AND "
                       "TABLE_NAME = '") + table + "'";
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
  return std::string("SELECT name FROM sqlite_master WHERE type = 'index' AND name = '") + ix.name + "'";
}

// Dialects whose statements are built into this program.
bool SchemaDialectBuilt(CDBU* db) {
  if (!db) return false;
  if (db->Dialect() == CDBU::kSqlite || db->Dialect() == CDBU::kMysql) return true;
  if (db->Dialect() == CDBU::kMssql) {
    db->SetLastError(-1, "the product schema for MS SQL Server is not built into this program");
  }
  return false;
}

int Create(CDBU* db, const std::string& create, const std::string& exists) {
  return db->CreateTable(create.data(), static_cast<int32_t>(create.size()), exists.data(),
                         static_cast<int32_t>(exists.size()));
}

}  // namespace

int CreateAllTablesIfNeeded(CDBU* db) {
  if (!SchemaDialectBuilt(db)) return 1;
  const int dialect = db->Dialect();
  int result = 0;
  for (int i = 0; i < kSchemaTableCount; ++i) {
    const nv_table_def_t& t = kSchemaTables[i];
    if (Create(db, RenderCreateTable(t, dialect), TableExistsQuery(t.name, dialect)) == 1) result = 1;
  }
  return result;
}

int CreateAllIndexesIfNeeded(CDBU* db) {
  if (!SchemaDialectBuilt(db)) return 1;
  const int dialect = db->Dialect();
  int result = 0;
  for (int i = 0; i < kSchemaIndexCount; ++i) {
    const nv_index_def_t& ix = kSchemaIndexes[i];
    if (Create(db, RenderCreateIndex(ix, dialect), IndexExistsQuery(ix, dialect)) == 1) result = 1;
  }
  return result;
}

int SchemaTableCount() { return kSchemaTableCount; }
const char* SchemaTableName(int i) { return i >= 0 && i < kSchemaTableCount ? kSchemaTables[i].name : nullptr; }
int SchemaIndexCount() { return kSchemaIndexCount; }
const char* SchemaIndexName(int i) { return i >= 0 && i < kSchemaIndexCount ? kSchemaIndexes[i].name : nullptr; }
