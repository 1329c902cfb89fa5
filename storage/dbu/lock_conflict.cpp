// The one table of lock-conflict error codes of the three dialects.
#include "storage/dbu/lock_conflict.h"

#include "storage/dbu/dbu.h"

namespace {

struct LockConflictCode {
  int32_t dialect;
  int32_t code;
  LockConflict conflict;
};

constexpr LockConflictCode kLockConflictCodes[] = {
    {CDBU::kSqlite, 5, LockConflict::kBusy},         {CDBU::kSqlite, 6, LockConflict::kBusy},
    {CDBU::kMysql, 1213, LockConflict::kDeadlock},   {CDBU::kMysql, 1205, LockConflict::kLockTimeout},
    {CDBU::kMssql, 1205, LockConflict::kDeadlock},   {CDBU::kMssql, 1222, LockConflict::kLockTimeout},
};

}  // namespace

LockConflict LockConflictOf(int32_t dialect, int32_t code) {
  const int32_t primary = dialect == CDBU::kSqlite ? (code & 0xFF) : code;
  for (const LockConflictCode& c : kLockConflictCodes)
    if (c.dialect == dialect && c.code == primary) return c.conflict;
  return LockConflict::kNone;
}

const char* LockConflictText(LockConflict conflict) {
  switch (conflict) {
    case LockConflict::kDeadlock: return "a deadlock";
    case LockConflict::kLockTimeout: return "a lock time-out";
    case LockConflict::kBusy: return "a busy database";
    default: return "";
  }
}
