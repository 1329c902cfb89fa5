// One retry of bound statements, as the database layer's retry rules say.
#include "inventory/devices/db_retry.h"

namespace {

// True when a second attempt is due (after waiting when the failure was transient).
bool RetryDue(const CDBU* db) {
  const int kind = CDBU::RetryKind(db);
  if (kind == 2) CDBU::RetryBackoff(db);
  return kind == 1 || kind == 2;
}

}  // namespace

int UpdatePreparedRetry(CDBU* db, const char* sql, int32_t len, CDBUBindList* binds) {
  if (!db || !sql) return -1;
  const int rc = db->UpdatePrepared(sql, len, binds);
  if (rc >= 0 || !RetryDue(db)) return rc;
  return db->UpdatePrepared(sql, len, binds);
}

int DeletePreparedRetry(CDBU* db, const char* sql, int32_t len, CDBUBindList* binds) {
  if (!db || !sql) return -1;
  const int rc = db->DeletePrepared(sql, len, binds);
  if (rc >= 0 || !RetryDue(db)) return rc;
  return db->DeletePrepared(sql, len, binds);
}

int SelectBoundRetry(CDBU* db, const char* sql, int32_t len, CDBUBindList* binds, querypostrowcopyfunc rowFn,
                     void* user, dburesetfunc resetFn) {
  if (!db || !sql) return -1;
  const int rc = db->SelectBound(sql, len, binds, rowFn, user);
  if (rc >= 0 || !RetryDue(db)) return rc;
  if (resetFn) resetFn(user);
  return db->SelectBound(sql, len, binds, rowFn, user);
}
