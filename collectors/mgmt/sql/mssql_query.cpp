// SqlQueryMssql, the bounded login on its own thread, and the statement's
// interrupt hooks.
#include "collectors/mgmt/sql/mssql_query.h"

#include <sybdb.h>
#include <unistd.h>

#include <cerrno>
#include <thread>

#include "collect/collect_context.h"
#include "collect/collect_stop.h"
#include "platform/host/monotonic_clock.h"
#include "service/crash/crash_guard.h"
#include "service/net/net_failure_text.h"
#include "service/net/wait_budget.h"
#include "storage/dbu/dbu.h"
#include "storage/dialects/dbu_mssql.h"
#include "storage/dialects/dbu_mssql_capture.h"
#include "storage/dialects/dbu_mssql_encryption.h"
#include "storage/dialects/dbu_mssql_login_time.h"
#include "storage/utf8_repair.h"

thread_local int64_t MssqlQueryDeadline = 0;

namespace {

std::atomic<int64_t> g_lateClosed{0};

int64_t Now() { return static_cast<int64_t>(MonotonicMs()); }

// The query text with every invalid UTF-8 stretch replaced by U+FFFD.
bool RepairedText(const std::string& query, std::string* out) {
  int32_t repairedLen = 0;
  if (utf8_count_invalid(query.data(), static_cast<int32_t>(query.size()), &repairedLen) == 0) {
    *out = query;
    return true;
  }
  if (repairedLen < 0) return false;
  out->clear();
  out->reserve(static_cast<size_t>(repairedLen));
  const auto* p = reinterpret_cast<const unsigned char*>(query.data());
  int32_t left = static_cast<int32_t>(query.size());
  while (left > 0) {
    int32_t consumed = 1;
    if (utf8_check_sequence(p, left, &consumed)) out->append(reinterpret_cast<const char*>(p), static_cast<size_t>(consumed));
    else out->append("\xEF\xBF\xBD");
    if (consumed < 1) consumed = 1;
    p += consumed;
    left -= consumed;
  }
  return true;
}

// Why a login that ended gave no connection, from what db-library and the
// server said on the login thread.
std::string LoginFailureText(const sql_ms_login_t& state, const std::string& host, int32_t port,
                             const std::string& server, int32_t seconds) {
  const std::string at = "The MS SQL Server at " + server;
  switch (state.serverMessage) {
    case 0: break;
    case 18456: return at + " refused the login: the user name or the password is wrong (error 18456).";
    case 4060: return at + " refused the login: the database cannot be opened for this user (error 4060).";
    default: return at + " refused the login (error " + std::to_string(state.serverMessage) + ").";
  }
  if (state.osError == ECONNREFUSED) return at + " refused the connection; nothing listens on that port.";
  if (state.osError == EHOSTUNREACH || state.osError == ENETUNREACH || state.osError == ETIMEDOUT)
    return ConnectFailureText(host, port, seconds * 1000, state.osError);
  if (state.dblibError == 20003) return at + " did not finish the login in time.";
  return at + " could not be reached or ended the login" +
         (state.dblibError ? " (db-library error " + std::to_string(state.dblibError) + ")." : std::string("."));
}

}  // namespace

int64_t MssqlLateLoginsClosed() { return g_lateClosed.load(); }

int MssqlQueryInterruptCheck(void*) {
  if (CollectStopRequested()) return 1;
  if (MssqlQueryDeadline != 0 && Now() >= MssqlQueryDeadline) return 1;
  return 0;
}

int MssqlQueryInterruptCancel(void*) { return INT_CANCEL; }

void MssqlLoginThread(std::shared_ptr<sql_ms_login_t> state, void* login, std::string server, int32_t seconds) {
  CrashGuardThreadEnter();
  DBPROCESS* conn = nullptr;
  MssqlWatch(nullptr);
  {
    CMssqlLoginTime loginTime(seconds);
    conn = dbopen(static_cast<LOGINREC*>(login), server.c_str());
  }
  dbloginfree(static_cast<LOGINREC*>(login));
  const CDBUMssqlThreadState& told = DbuMssqlThreadState();
  DBPROCESS* late = nullptr;
  {
    std::lock_guard<std::mutex> lock(state->mutex);
    if (state->abandoned) late = conn;
    else state->connection = conn;
    state->dblibError = told.firstError;
    state->osError = told.firstOsError;
    state->serverMessage = told.firstServerMessage;
    state->done = true;
  }
  state->cond.notify_all();
  if (late) {
    dbclose(late);
    g_lateClosed.fetch_add(1);
  }
  CrashGuardThreadExit();
}

void* MssqlLoginBounded(const std::shared_ptr<CDBU>& keep, const std::string& host, int32_t port,
                        const std::string& user, const std::string& password, const std::string& database,
                        int32_t t, bool requireTls, bool* stopped, std::string* why) {
  LOGINREC* login = dblogin();
  if (!login) {
    *why = "The MS SQL client could not make a login record.";
    return nullptr;
  }
  DBSETLUSER(login, user.c_str());
  DBSETLPWD(login, password.c_str());
  if (!database.empty() && database.size() <= 128) DBSETLDBNAME(login, database.c_str());
  DBSETLAPP(login, "_CDBU_");
  DBSETLCHARSET(login, "UTF-8");
  dbsetlversion(login, DBVERSION_74);
  char hostName[257] = {0};
  DBSETLHOST(login, gethostname(hostName, 256) == 0 && hostName[0] ? hostName : "_CDBU_CLIENT_");
  char address[512];
  mssql_format_server_address(address, sizeof address, host.c_str(), port);
  std::string server = address;
  if (requireTls) {
    char section[512];
    const char* reason = nullptr;
    if (MssqlEncryptedServerName(address, section, sizeof section, &reason) != 0) {
      dbloginfree(login);
      *why = reason ? reason : "The encrypted connection could not be set up.";
      return nullptr;
    }
    server = section;
  }
  const int32_t seconds = std::max(1, (static_cast<int32_t>(ClampWait(t, 0, nullptr)) + 999) / 1000);
  auto state = std::make_shared<sql_ms_login_t>();
  state->keep = keep;
  try {
    std::thread(MssqlLoginThread, state, static_cast<void*>(login), server, seconds).detach();
  } catch (...) {
    dbloginfree(login);
    *why = "The MS SQL login thread could not be started.";
    return nullptr;
  }
  const int64_t deadline = Now() + int64_t{seconds} * 1000 + 1000;
  std::unique_lock<std::mutex> lock(state->mutex);
  while (!state->done) {
    if (CollectStopRequested()) {
      *stopped = true;
      break;
    }
    if (Now() >= deadline) break;
    state->cond.wait_for(lock, std::chrono::milliseconds(250));
  }
  if (!state->done) {
    state->abandoned = true;
    *why = *stopped ? "The collection was stopped during the MS SQL login."
                    : "The MS SQL Server at " + server + " did not finish the login in time.";
    return nullptr;
  }
  if (!state->connection) *why = LoginFailureText(*state, host, port, server, seconds);
  return state->connection;
}

int SqlQueryMssql(const std::string& host, int32_t port, const std::string& user, const std::string& password,
                  const std::string& database, const std::string& query, int32_t t, SqlQueryOutcome* outcome,
                  bool requireTls) {
  auto keep = std::make_shared<CDBU>(CDBU::kMssql);
  bool stopped = false;
  std::string why;
  auto* conn = static_cast<DBPROCESS*>(
      MssqlLoginBounded(keep, host, port, user, password, database, t, requireTls, &stopped, &why));
  if (!conn) {
    outcome->reason = why;
    return -1;
  }
  const std::string seconds = std::to_string(std::max(1, (t + 999) / 1000));
  dbsetopt(conn, DBSETTIME, seconds.c_str(), 0);
  dbsetinterrupt(conn, MssqlQueryInterruptCheck, MssqlQueryInterruptCancel);
  std::string text;
  if (!RepairedText(query, &text)) {
    dbclose(conn);
    outcome->reason = "The statement could not be repaired into UTF-8.";
    return -1;
  }
  MssqlQueryDeadline = Now() + t;
  int result = -1;
  bool failed = false;
  if (dbcmd(conn, text.c_str()) != SUCCEED || dbsqlexec(conn) != SUCCEED) {
    failed = true;
  } else {
    int rows = 0;
    for (;;) {
      const RETCODE rc = dbresults(conn);
      if (rc == NO_MORE_RESULTS) {
        result = rows;
        break;
      }
      if (rc != SUCCEED) {
        failed = true;
        break;
      }
      const int columns = dbnumcols(conn);
      STATUS row;
      while ((row = dbnextrow(conn)) != NO_MORE_ROWS) {
        if (row == FAIL) {
          failed = true;
          break;
        }
        if (row != REG_ROW) continue;
        ++rows;
        if (!outcome->hasValue && columns > 0 && !(dbdata(conn, 1) == nullptr && dbdatlen(conn, 1) == 0)) {
          outcome->value = mssql_column_float(conn);
          outcome->hasValue = true;
        }
      }
      if (failed) break;
    }
    outcome->rows = rows;
  }
  outcome->endTime = std::chrono::steady_clock::now();
  outcome->ended = true;
  if (failed) {
    result = -1;
    const bool late = MssqlQueryDeadline != 0 && Now() >= MssqlQueryDeadline;
    outcome->reason = CollectStopRequested() ? "The collection was stopped while the statement ran."
                      : late                 ? "The MS SQL Server did not answer the statement in time."
                                             : "The MS SQL Server refused or failed the statement.";
    if (!CollectStopRequested()) dbcancel(conn);
  }
  MssqlQueryDeadline = 0;
  dbclose(conn);
  return result;
}
