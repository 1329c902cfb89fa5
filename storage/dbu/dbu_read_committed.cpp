// READ COMMITTED transactions of one thread on MariaDB and MySQL.
#include "storage/dbu/dbu_read_committed.h"

#include <string>

#include "storage/dbu/dbu.h"
#include "storage/dbu/dbu_thread_state.h"

CDBUReadCommittedScope::CDBUReadCommittedScope(bool on) : on_(on) {
  if (on_) ++DbuThreadState().readCommitted;
}

CDBUReadCommittedScope::~CDBUReadCommittedScope() {
  if (on_) --DbuThreadState().readCommitted;
}

bool CDBUReadCommittedScope::Available(CDBU* db) {
  if (!db || db->Dialect() != CDBU::kMysql) return false;
  std::string logged;
  // "1 STATEMENT" on a server that logs by statement.
  if (CDBU::SelectFirstText(db, "SELECT CONCAT(@@log_bin, ' ', @@binlog_format)", &logged) <= 0) return false;
  return logged != "1 STATEMENT";
}
