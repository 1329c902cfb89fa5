// The database sensor's MS SQL Server query over FreeTDS db-library. The
// login blocks and cannot be interrupted, so it runs on a detached login
// thread the poll worker waits for (at most the login time-out plus 1 s,
// checking for a stop every 250 ms); a login that finishes after the worker
// left is closed by its thread. The statement runs on the worker with
// db-library's query time-out and an interrupt check for the deadline and
// stop requests.
#pragma once

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>

#include "collectors/mgmt/sql/sql_collector.h"

class CDBU;

// Shared by the waiting worker and the login thread.
struct sql_ms_login_t {
  std::mutex mutex;
  std::condition_variable cond;
  bool done = false;
  bool abandoned = false;
  void* connection = nullptr;  // DBPROCESS*
  std::shared_ptr<CDBU> keep;
  // What db-library reported on the login thread when no connection came:
  // its first error (and the system's), the server's first message.
  int32_t dblibError = 0;
  int32_t osError = 0;
  int32_t serverMessage = 0;
};

// Rows read or -1 with outcome->reason. requireTls: the connection goes
// through a section with "encryption = require".
int SqlQueryMssql(const std::string& host, int32_t port, const std::string& user, const std::string& password,
                  const std::string& database, const std::string& query, int32_t timeoutMs, SqlQueryOutcome* outcome,
                  bool requireTls = false);

// An open DBPROCESS* or null; *stopped set when a stop request ended the
// wait, *why the reason when null.
void* MssqlLoginBounded(const std::shared_ptr<CDBU>& keep, const std::string& host, int32_t port,
                        const std::string& user, const std::string& password, const std::string& database,
                        int32_t timeoutMs, bool requireTls, bool* stopped, std::string* why);

// The login thread's body (owns login, a LOGINREC*).
void MssqlLoginThread(std::shared_ptr<sql_ms_login_t> state, void* login, std::string server, int32_t seconds);

// db-library's interrupt hooks: 1 to interrupt (stop request, deadline
// passed), and 2 (INT_CANCEL) to cancel the statement.
int MssqlQueryInterruptCheck(void* dbproc);
int MssqlQueryInterruptCancel(void* dbproc);

// The MonotonicMs instant after which the running statement of this thread
// is interrupted; 0 when none runs.
extern thread_local int64_t MssqlQueryDeadline;

// Late connections the login threads closed themselves (for tests).
int64_t MssqlLateLoginsClosed();
