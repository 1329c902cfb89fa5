// Statements of the device rows that run once more when the database layer
// asks for it (a reopened connection at once, a transient failure after the
// back-off), with values bound to their markers.
// Not here: retry rules themselves (storage/dbu/dbu.h).
#pragma once

#include <cstdint>

#include "storage/dbu/dbu.h"

class CDBUBindList;

// Rows affected, or -1 (also for a null db or sql).
int UpdatePreparedRetry(CDBU* db, const char* sql, int32_t len, CDBUBindList* binds);
// Rows deleted, or -1 (also for a null db or sql).
int DeletePreparedRetry(CDBU* db, const char* sql, int32_t len, CDBUBindList* binds);
// Row count, or -1; resetFn (may be null) runs before the second attempt.
int SelectBoundRetry(CDBU* db, const char* sql, int32_t len, CDBUBindList* binds, querypostrowcopyfunc rowFn,
                     void* user, dburesetfunc resetFn);
