// The database sensor ("sql"): one statement against a MySQL or MariaDB
// server, an MS SQL Server, a PostgreSQL server or an SQLite file, read as
// its first value, its row count or the time the exchange took. Every
// collection opens and closes its own connection. Not the clients
// themselves (pg_client.h, mysql_query.h, mssql_query.h).
#pragma once

#include <sqlite3.h>

#include <chrono>
#include <cstdint>
#include <string>
#include <vector>

#include "collect/collector_registry.h"

// What the service registers the collector with: the time-out (ms) and the
// login used when the device has no database credential.
struct SqlCollectorContext {
  int32_t timeoutMs = 4000;
  std::string defaultUser;
  std::string defaultPassword;
};

// What a driver's code fills in for one collection.
struct SqlQueryOutcome {
  int32_t driver = 0;  // 1 SQLite, 2 MySQL, 3 MS SQL Server
  double value = 0;
  bool hasValue = false;
  int32_t rows = 0;
  bool ended = false;
  std::chrono::steady_clock::time_point endTime;
  std::string reason;  // why the driver failed, or why the first value's text gave none, one sentence
};

int CollectSql(void* context, const CollectJob& job, std::vector<nv_reading_t>* out);

// Once per SQLite row: counts it, and the first row's first column (as
// SQLite converts it to a number) becomes the value.
void SqliteFirstValueRow(SqlQueryOutcome* outcome, sqlite3_stmt* row);

// The SQLite path, opened read-only (see the collector for the checks on
// path). The statement's rows, or -1 with outcome->reason.
int SqlQuerySqlite(const std::string& path, const std::string& query, int timeoutMs, SqlQueryOutcome* outcome);
