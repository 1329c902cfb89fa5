// Transactions at READ COMMITTED on MariaDB and MySQL, for writers that run
// side by side over rows of their own: at that level InnoDB locks only the
// rows a statement changes, never the gaps between index entries, so two
// transactions that change and insert rows of different sensors cannot lock
// each other (at REPEATABLE READ the gaps an UPDATE that found nothing
// locked deadlocked the INSERT of the other). Not for work that reads the
// same rows twice and needs the same answer. No effect on SQLite and MS SQL
// Server.
#pragma once

class CDBU;

// While one lives on a thread, every transaction the thread begins on a
// MariaDB or MySQL connection runs at READ COMMITTED (set for each
// transaction just before its start, so a connection lent on afterwards is
// as it was). Scopes nest.
class CDBUReadCommittedScope {
 public:
  explicit CDBUReadCommittedScope(bool on);
  ~CDBUReadCommittedScope();
  CDBUReadCommittedScope(const CDBUReadCommittedScope&) = delete;
  CDBUReadCommittedScope& operator=(const CDBUReadCommittedScope&) = delete;

  // True when db is a MariaDB or MySQL connection whose server can log the
  // writes of such transactions: not one writing a binary log by statement,
  // which refuses them (asked of the server on each call). False on other
  // dialects and when the server could not be asked.
  static bool Available(CDBU* db);

 private:
  bool on_;
};
