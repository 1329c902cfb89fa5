// How long a MySQL/MariaDB statement may wait for its server without a byte
// from it before the node counts as silent: the connection is then closed,
// the node passed over, and the statement's own rule decides whether it runs
// again on the next node of the list (a read does; a change sent outside a
// transaction does not, since whether it was stored is unknown). Ordinary
// statements keep the default; work known to be long (the schema pass's
// table changes) holds a longer bound on its thread while it runs. Not the
// connect time-out, nor the server's own lock-wait time-out.
#pragma once

#include <cstdint>

// The default: above the seconds a Galera cluster takes to leave a silent
// node behind (the other nodes' writes wait that long), well below what a
// person waits for a page.
constexpr int32_t kMysqlStatementWaitMs = 12000;
// The schema pass's: a table change on a large table.
constexpr int32_t kSchemaStatementWaitMs = 600000;

// The calling thread's bound in ms while this scope lives (scopes nest).
class CDBUStatementBound {
 public:
  explicit CDBUStatementBound(int32_t ms);
  ~CDBUStatementBound();
  CDBUStatementBound(const CDBUStatementBound&) = delete;
  CDBUStatementBound& operator=(const CDBUStatementBound&) = delete;
  // The bound in force on the calling thread.
  static int32_t Current();

 private:
  int32_t before_;
};
