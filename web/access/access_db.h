// Database helpers of the sign-in and access code: rows read as texts with
// the values bound to the statement's markers (never spliced into its text),
// statements repeated once when the database layer asks for it, and the test
// whether a failed write may have landed before a reconnect.
// Not here: any table's meaning; each concept's own file holds its SQL.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

class CDBU;
class CDBUBindList;

using AccessRow = std::vector<std::string>;

// Runs a row-returning statement with its bound values and keeps every row
// (NULL read as the empty text). Repeated once after a reopened connection
// or a transient failure; rows is empty whenever a failure is returned.
// Result: the row count, or -1.
int SelectRows(CDBU* db, const std::string& sql, CDBUBindList* values, std::vector<AccessRow>* rows);

// UPDATE or DELETE with bound values, repeated once when the database layer
// asks for a retry. Result: rows affected (0 when nothing matched) or -1.
int UpdateRowsRetry(CDBU* db, const std::string& sql, CDBUBindList* values);

// True when this thread's last statement on db found the connection lost and
// reopened, and this thread holds no transaction on it: a write that failed
// then may have landed and may be repeated safely.
bool ReopenedOutsideTransaction(const CDBU* db);

// A text column of a read row as a signed 64-bit integer (empty reads as 0).
int64_t RowInt64(const AccessRow& row, size_t column);
