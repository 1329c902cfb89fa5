// The failures that a lock conflict causes, by dialect: the database error
// numbers of a deadlock and of a lock time-out (SQLite: a busy or locked
// database). A statement that lost one is retried once after a short pause;
// a transaction that lost one is rolled back and run again whole
// (dbu_transaction_retry.h). Not the lost-connection codes (the dialects).
#pragma once

#include <cstdint>

enum class LockConflict : int32_t {
  kNone = 0,
  kDeadlock,     // MySQL 1213, MS SQL 1205 (this session was the deadlock victim)
  kLockTimeout,  // MySQL 1205 (lock wait time-out), MS SQL 1222 (lock request time-out)
  kBusy,         // SQLite 5 (busy after the busy time-out) and 6 (a table locked)
};

// What the database error code of a failure on a connection of that dialect
// (CDBU::kSqlite, kMysql, kMssql) means; kNone for every other code and
// dialect. SQLite's extended codes count by their primary code.
LockConflict LockConflictOf(int32_t dialect, int32_t code);
// "a deadlock", "a lock time-out", "a busy database", or "" for kNone.
const char* LockConflictText(LockConflict conflict);
