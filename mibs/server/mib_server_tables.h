// The product database's two MIB tables, nrvn_s_mib_object (resolved objects
// a site may load) and nrvn_s_mib_file: created in the database's dialect at
// start, and the object rows read as one source of walk names. The system
// writes no rows into them.
#pragma once

#include <cstdint>
#include <string>

class CDBU;

// The creation statement and the existence query of each table, and the
// count of an object-table column (a format with the column's name), in the
// dialect (CDBU::kMysql, kMssql, else SQLite).
struct MibServerTableSql {
  const char* objectCreate;
  const char* objectExists;
  const char* fileCreate;
  const char* fileExists;
  bool upgrades;  // the two later columns are added where missing (not on MS SQL Server)
  const char* objectColumnCount;
};
const MibServerTableSql& MibServerTableStatements(int32_t dialect);
// The later columns of an old object table and the statement that adds each.
struct MibObjectUpgrade {
  const char* column;
  const char* alter;
};
extern const MibObjectUpgrade kMibObjectUpgrades[2];

// Creates both tables when missing and adds enums and base_type to an old
// object table that lacks them (an ALTER is sent only for a column the
// table does not have: a failed one would reach every node of a replicated
// database); 0, or -1 without a database, when a creation fails or when the
// columns cannot be read.
int MibServerTables(CDBU* db);

// The statement whose rows ReadMibObjectRow reads.
extern const char kMibObjectRowsSelect[];
// Row callback of CDBU::Select: appends one MibObjectRow to the
// std::vector<MibObjectRow> given as user; 0 so the query goes on.
int ReadMibObjectRow(void* user, void* row, const unsigned long* lengths, int columnCount);
