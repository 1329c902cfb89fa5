// Whether a pass's database takes connections beside the pass's own.
#include "poll/pass/pass_connections.h"

#include <string>

#include "storage/dbu/dbu.h"

bool DatabaseTakesPassConnections(CDBU* db) {
  if (!db) return false;
  if (db->Dialect() != CDBU::kSqlite) return true;
  // An SQLite database in memory answers "memory", a temporary one "delete":
  // only a file can be in WAL mode, and only there do readers and a writer
  // on other connections go on beside the pass's connection.
  std::string mode;
  return CDBU::SelectFirstText(db, "PRAGMA journal_mode", &mode) > 0 && mode == "wal";
}
