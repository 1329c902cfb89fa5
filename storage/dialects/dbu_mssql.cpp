// The MS SQL Server dialect of CDBU through the FreeTDS db-library: the login
// record and connection, reopening a faulted or lost connection, plain
// batches and sp_executesql calls, reading results and rows, table creation
// and the failure markers. The handlers are in dbu_mssql_handlers.cpp, the
// statement rewrites in dbu_mssql_text.cpp, the column readers in
// dbu_mssql_columns.cpp.
#include <sybfront.h>
#include <sybdb.h>
#include <unistd.h>

#include <atomic>
#include <climits>
#include <cstdio>
#include <cstring>
#include <new>
#include <string>
#include <vector>

#include "platform/host/monotonic_clock.h"
#include "service/buffer/chunk_buffer.h"
#include "storage/dbu/dbu.h"
#include "storage/dbu/dbu_bind.h"
#include "storage/dialects/dbu_mssql.h"
#include "storage/dialects/dbu_mssql_capture.h"
#include "storage/dialects/dbu_mssql_encryption.h"
#include "storage/dialects/dbu_mssql_login_time.h"
#include "storage/dbu/dbu_thread_state.h"
#include "storage/dbu/lock_conflict.h"

namespace {

const char kNotConnected[] = "mssql: not connected";
const char kLost[] = "mssql: the connection to the database server was lost; it is reopened before the next statement";
const char kFaulted[] =
    "mssql: statement failed on a character-conversion or RPC-stream error (dblib 2402 / server 8009); the "
    "connection is reopened before the next statement; SQL text and values not logged";
const char kReopenLostFailed[] =
    "mssql: reopening the lost connection failed - statement not sent (another attempt follows after 3 s)";
const char kReopenFaultFailed[] =
    "mssql: reopening the connection after a character-conversion or RPC-stream error failed - statement not sent";
const char kMarkOom[] = "CDBU: out of memory while marking the non-ASCII literals N'...' - statement not sent";
const char kRewriteOom[] = "CDBU: out of memory while rewriting the statement for sp_executesql - statement not sent";
const char kScopeReset[] =
    "DECLARE @nv_db_scope_reset TABLE (n INT); INSERT INTO @nv_db_scope_reset (n) SELECT 0 WHERE 1 = 0; ";
const char kNewIdTail[] = "\n;SELECT SCOPE_IDENTITY(), @@ROWCOUNT";

// Shared by every MS SQL object of the process: 0 = no failed reopen.
std::atomic<uint64_t> g_failedReopenAt{0};
std::atomic<CDBU::ClockFn> g_clock{&MonotonicMs};

int ClampCount(int64_t n) { return n > INT_MAX ? INT_MAX : static_cast<int>(n); }

// A deadlock victim (1205) or a lock request time-out (1222).
bool Transient(int32_t code) { return LockConflictOf(CDBU::kMssql, code) != LockConflict::kNone; }

}  // namespace

void MssqlSetReopenClockForTest(CDBU::ClockFn clock) { g_clock.store(clock ? clock : &MonotonicMs); }

int CDBU::MssqlLibraryInit() {
  if (dbinit() == FAIL) return -1;
  dberrhandle(MssqlErrorHandler);
  dbmsghandle(MssqlMessageHandler);
  return 0;
}

void CDBU::MssqlLibraryExit() {
  dbexit();
  MssqlEncryptionForget();
}

// Opens a connection with the kept login record to the kept server string:
// 0, -1 when dbopen failed, -2 when the encrypted entry could not be made
// (its reason recorded).
int CDBU::MssqlOpen(DBPROCESS** out) {
  *out = nullptr;
  char address[kTextMax + 32];
  mssql_format_server_address(address, sizeof address, server_, port_);
  const char* name = address;
  char section[64];
  if (mssqlEncrypt_) {
    const char* reason = nullptr;
    if (MssqlEncryptedServerName(address, section, sizeof section, &reason) != 0) {
      SetLastError(-1, reason);
      return -2;
    }
    name = section;
  }
  CMssqlLoginTime loginTime(loginTimeout_);
  *out = dbopen(mssqlLogin_, name);
  return *out ? 0 : -1;
}

int CDBU::MssqlSessionOptions(DBPROCESS* conn) {
  dbsetopt(conn, DBTEXTSIZE, "2147483647", 0);
  MssqlWatch(conn);
  if (dbcmd(conn, "SET TEXTSIZE 2147483647; SET ANSI_WARNINGS ON") == FAIL || dbsqlexec(conn) == FAIL) {
    dbcancel(conn);
    return -1;
  }
  RETCODE rc;
  while ((rc = dbresults(conn)) != NO_MORE_RESULTS) {
    if (rc == FAIL) {
      dbcancel(conn);
      return -1;
    }
    STATUS s;
    while ((s = dbnextrow(conn)) != NO_MORE_ROWS) {
      if (s == FAIL) {
        dbcancel(conn);
        return -1;
      }
    }
  }
  return MssqlCapturedText(conn) ? -1 : 0;
}

int CDBU::ConnectToDBServer_mssql(const char* target) {
  if (mssqlLogin_) MssqlClose();
  if (!target || !copy_bounded_390(server_, target)) {
    lastErrorCode_ = -1;
    snprintf(lastErrorText_, sizeof lastErrorText_, "%s",
             "database server address is missing or longer than the supported maximum");
    return -1;
  }
  LOGINREC* login = dblogin();
  if (!login) {
    lastErrorCode_ = -1;
    snprintf(lastErrorText_, sizeof lastErrorText_, "%s", "dblogin() call failed to allocate login structure");
    return -1;
  }
  DBSETLUSER(login, user_);
  DBSETLPWD(login, password_);
  if (database_[0]) DBSETLDBNAME(login, database_);
  DBSETLAPP(login, "_CDBU_");
  if (utf8Mode_) {
    DBSETLCHARSET(login, "UTF-8");
    DBSETLVERSION(login, DBVERSION_74);
  }
  mssqlNational_ = utf8Mode_ ? 1 : 0;
  char host[kTextMax + 1] = {};
  if (gethostname(host, sizeof host - 1) != 0 || !host[0]) snprintf(host, sizeof host, "%s", "_CDBU_CLIENT_");
  DBSETLHOST(login, host);
  dbsettime(queryTimeout_ < 1 ? 120 : queryTimeout_);
  mssqlLogin_ = login;
  DBPROCESS* conn = nullptr;
  const int opened = MssqlOpen(&conn);
  if (opened != 0) {
    dbloginfree(mssqlLogin_);
    mssqlLogin_ = nullptr;
    if (opened == -1) {
      // The library's own reason (its error handler's newest message).
      lastErrorCode_ = -1;
      const char* reason = NewestMessageText(nullptr);
      snprintf(lastErrorText_, sizeof lastErrorText_, "dbopen() call failed and null dbproc structure returned%s%s",
               reason[0] ? ": " : "", reason);
    }
    return -1;
  }
  if (utf8Mode_) MssqlSetMarker(conn, nv_mssql_marker_t::kUtf8);
  if (MssqlSessionOptions(conn) != 0) {
    SetLastError(-1, NewestMessageText("ConnectToDBServer_mssql(): SET TEXTSIZE / ANSI_WARNINGS batch failed"));
    dbclose(conn);
    dbloginfree(mssqlLogin_);
    mssqlLogin_ = nullptr;
    return -1;
  }
  mssql_ = conn;
  return 0;
}

int CDBU::MssqlClose() {
  if (mssql_) dbclose(mssql_);
  mssql_ = nullptr;
  if (mssqlLogin_) dbloginfree(mssqlLogin_);
  mssqlLogin_ = nullptr;
  mssqlNational_ = 0;
  return 0;
}

int CDBU::mssql_reopen_if_faulted() {
  if (!mssqlLogin_) return 0;
  const nv_mssql_marker_t marker = MssqlMarker(mssql_);
  const bool lost = !mssql_ || marker == nv_mssql_marker_t::kLost || dbdead(mssql_);
  const bool faulted = !lost && marker == nv_mssql_marker_t::kFault;
  if (!lost && !faulted) return 0;
  const uint64_t failedAt = g_failedReopenAt.load();
  if (failedAt != 0 && g_clock.load()() - failedAt < 3000) {
    SetLastError(-1, kReopenLostFailed);
    return -1;
  }
  if (mssql_) dbclose(mssql_);
  mssql_ = nullptr;
  DBPROCESS* conn = nullptr;
  if (MssqlOpen(&conn) == 0) {
    g_failedReopenAt.store(0);
    if (mssqlNational_) MssqlSetMarker(conn, nv_mssql_marker_t::kUtf8);
    if (MssqlSessionOptions(conn) == 0) {
      CDBUMssqlThreadState& t = DbuMssqlThreadState();
      t.faultCode = 0;
      t.lostError = 0;
      mssql_ = conn;
      return 0;
    }
    SetLastError(-1, NewestMessageText("mssql_reopen_if_faulted(): SET TEXTSIZE failed"));
    dbclose(conn);
  }
  const uint64_t now = g_clock.load()();
  g_failedReopenAt.store(now == 0 ? 1 : now);
  CDBUMssqlThreadState& t = DbuMssqlThreadState();
  t.faultCode = 0;
  t.lostError = 0;
  SetLastError(-1, lost ? kReopenLostFailed : kReopenFaultFailed);
  return -1;
}

// The thread's failure markers after a failed statement on conn whose text
// is already recorded: a stream fault, a lost connection, or an ordinary
// refusal (transient for a deadlock victim or a lock time-out).
void CDBU::MssqlSetFailureMarkers(DBPROCESS* conn) {
  CDBUThreadState& t = DbuThreadState();
  CDBUMssqlThreadState& m = DbuMssqlThreadState();
  if (m.faultCode != 0) {
    MssqlSetMarker(conn, nv_mssql_marker_t::kFault);
    SetLastError(-1, kFaulted);
    const int32_t code = MssqlPickErrorCode(conn, m.lostError, m.faultCode);
    m.faultCode = 0;
    t.lost = this;
    t.lastFailed = this;
    t.lastCode = code;
    t.transient = 0;
    return;
  }
  int32_t number = m.lostError;
  if (number == 0 && conn && dbdead(conn)) {
    number = 20047;
    MssqlSetMarker(conn, nv_mssql_marker_t::kLost);
  }
  m.lostError = 0;
  if (number != 0) {
    SetLastError(number, kLost);
    t.lost = this;
    t.lastFailed = this;
    t.lastCode = MssqlPickErrorCode(conn, number, 0);
    t.transient = 0;
    return;
  }
  const nv_mssql_capture_t& c = m.capture;
  const bool watched = conn && c.watched == conn;
  int32_t code = 0;
  if (watched && c.serverMessage != 0) code = c.serverMessage;
  else if (watched) code = c.dblibError;
  t.lastFailed = this;
  t.lastCode = code;
  t.transient = Transient(code) ? 1 : 0;
}

void CDBU::MssqlClassifyFailure(DBPROCESS* conn, const char* fallbackText) {
  CDBUMssqlThreadState& m = DbuMssqlThreadState();
  const bool lost = m.lostError != 0 || (conn && dbdead(conn));
  if (m.faultCode == 0 && !lost) {
    const char* captured = MssqlCapturedText(conn);
    SetLastError(-1, captured ? captured : NewestMessageText(fallbackText));
  }
  MssqlSetFailureMarkers(conn);
}

bool CDBU::mssql_dblib_send_statement(const char* sql) {
  DBPROCESS* conn = mssql_;
  if (!conn) {
    SetLastError(-1, kNotConnected);
    return true;
  }
  std::string marked;
  if (mssqlNational_) {
    const int n = MarkNationalLiterals(sql, &marked);
    if (n < 0) {
      SetLastError(-1, kMarkOom);
      return true;
    }
    if (n > 0) sql = marked.c_str();
  }
  dbfreebuf(conn);
  MssqlWatch(conn);
  if (dbcmd(conn, sql) == FAIL) {
    SetLastError(-1, NewestMessageText("mssql_dblib_send_statement(): dbcmd() failed (insufficient memory)"));
  } else if (dbsqlsend(conn) == FAIL) {
    SetLastError(-1, NewestMessageText("mssql_dblib_send_statement(): dbsqlsend() failed"));
    dbcancel(conn);
  } else if (dbsqlok(conn) == FAIL) {
    const char* captured = MssqlCapturedText(conn);
    SetLastError(-1, captured ? captured
                              : NewestMessageText("mssql_dblib_send_statement(): dbsqlok() failed (statement error)"));
    dbcancel(conn);
  } else {
    return false;
  }
  MssqlSetFailureMarkers(conn);
  return true;
}

bool CDBU::mssql_dblib_send_statement_prepared(const char* sql, CDBUBindList* values) {
  if (!values || values->Count() == 0) return mssql_dblib_send_statement(sql);
  DBPROCESS* conn = mssql_;
  if (!conn) {
    SetLastError(-1, kNotConnected);
    return true;
  }
  for (CDBUBindValue* v = values->First(); v; v = v->next) {
    if (v->kind < CDBUBindValue::kText || v->kind > CDBUBindValue::kUint64) {
      SetLastError(-1, "mssql_dblib_send_statement_prepared(): a value of unknown kind - statement not run");
      return true;
    }
  }
  std::string marked;
  if (mssqlNational_) {
    const int n = MarkNationalLiterals(sql, &marked);
    if (n < 0) {
      SetLastError(-1, kMarkOom);
      return true;
    }
    if (n > 0) sql = marked.c_str();
  }
  std::string stmt, params;
  std::vector<int64_t> wide;
  std::vector<int32_t> narrow;
  try {
    wide.resize(static_cast<size_t>(values->Count()));
    narrow.resize(static_cast<size_t>(values->Count()));
  } catch (const std::bad_alloc&) {
    SetLastError(-1, kRewriteOom);
    return true;
  }
  if (RewriteForExecuteSql(sql, values, mssqlNational_ != 0, &stmt, &params) != 0) {
    SetLastError(-1, kRewriteOom);
    return true;
  }
  dbfreebuf(conn);
  MssqlWatch(conn);
  static BYTE empty[1] = {0};
  const char* failure = nullptr;
  if (dbrpcinit(conn, "sp_executesql", 0) == FAIL) {
    failure = "mssql_dblib_send_statement_prepared(): dbrpcinit() failed";
  } else if (dbrpcparam(conn, nullptr, 0, SYBVARCHAR, -1, static_cast<DBINT>(stmt.size()),
                        reinterpret_cast<BYTE*>(stmt.data())) == FAIL) {
    failure = "mssql_dblib_send_statement_prepared(): dbrpcparam(@stmt) failed";
  } else if (dbrpcparam(conn, nullptr, 0, SYBVARCHAR, -1, static_cast<DBINT>(params.size()),
                        reinterpret_cast<BYTE*>(params.data())) == FAIL) {
    failure = "mssql_dblib_send_statement_prepared(): dbrpcparam(@params) failed";
  } else {
    size_t i = 0;
    for (CDBUBindValue* v = values->First(); v && !failure; v = v->next, ++i) {
      int type = SYBINT8;
      DBINT len = -1;
      BYTE* data = nullptr;
      switch (v->kind) {
        case CDBUBindValue::kText:
        case CDBUBindValue::kBlob:
          len = v->bytes.Length();
          data = v->bytes.Data() ? reinterpret_cast<BYTE*>(v->bytes.Data()) : empty;
          type = v->kind == CDBUBindValue::kBlob ? SYBIMAGE : len <= 4000 ? SYBVARCHAR : SYBNTEXT;
          break;
        case CDBUBindValue::kInt32:
          narrow[i] = static_cast<int32_t>(v->value);
          type = SYBINT4;
          data = reinterpret_cast<BYTE*>(&narrow[i]);
          break;
        case CDBUBindValue::kUint32:
          wide[i] = static_cast<int64_t>(static_cast<uint32_t>(v->value));
          data = reinterpret_cast<BYTE*>(&wide[i]);
          break;
        default:
          wide[i] = v->value;
          data = reinterpret_cast<BYTE*>(&wide[i]);
          break;
      }
      if (dbrpcparam(conn, nullptr, 0, type, -1, len, data) == FAIL) {
        failure = "mssql_dblib_send_statement_prepared(): dbrpcparam(value) failed";
      }
    }
    if (!failure && dbrpcsend(conn) == FAIL) failure = "mssql_dblib_send_statement_prepared(): dbrpcsend() failed";
    if (!failure && dbsqlok(conn) == FAIL) {
      failure = "mssql_dblib_send_statement_prepared(): dbsqlok() failed (statement error)";
    }
  }
  if (!failure) return false;
  if (DbuMssqlThreadState().faultCode == 0) {
    const char* captured = MssqlCapturedText(conn);
    SetLastError(-1, captured ? captured : NewestMessageText(failure));
  }
  dbrpcinit(conn, "", DBRPCRESET);
  dbcancel(conn);
  MssqlSetFailureMarkers(conn);
  return true;
}

int CDBU::MssqlDrainResults(DBPROCESS* conn, int64_t* newId) {
  if (newId) *newId = 0;
  bool first = true;
  int64_t firstCount = 0;
  bool sawRowCount = false;
  int64_t rowCount = 0;
  bool failed = false;
  RETCODE rc;
  while (!failed && (rc = dbresults(conn)) != NO_MORE_RESULTS) {
    if (rc == FAIL) {
      dbcancel(conn);
      failed = true;
      break;
    }
    STATUS s;
    while ((s = dbnextrow(conn)) != NO_MORE_ROWS) {
      if (s == FAIL) {
        dbcancel(conn);
        failed = true;
        break;
      }
      if (s != REG_ROW || !newId) continue;
      const int columns = dbnumcols(conn);
      if (columns >= 1) *newId = MssqlColumnInt64(conn, 0);
      if (columns >= 2) {
        rowCount = MssqlColumnInt64(conn, 1);
        sawRowCount = true;
      }
    }
    if (!failed && first) {
      first = false;
      const DBINT count = dbcount(conn);
      if (count >= 0) firstCount = count;
    }
  }
  // A call whose statements returned no result set of their own (an
  // UPDATE through sp_executesql) leaves only the count of its last
  // statement.
  if (!failed && first) {
    const DBINT count = dbcount(conn);
    if (count >= 0) firstCount = count;
  }
  if (!failed && (MssqlCapturedText(conn) || (dbhasretstat(conn) && dbretstatus(conn) != 0))) failed = true;
  if (failed) {
    if (newId) *newId = 0;
    return -1;
  }
  if (sawRowCount) return rowCount < 0 ? 0 : ClampCount(rowCount);
  return ClampCount(firstCount);
}

int CDBU::Insert_mssql(const char* sql, int64_t* newId) {
  if (newId) *newId = 0;
  std::string text;
  if (newId) {
    try {
      text = std::string(kScopeReset) + sql + kNewIdTail;
    } catch (const std::bad_alloc&) {
      SetLastError(-1, kRewriteOom);
      return -1;
    }
    sql = text.c_str();
  }
  if (mssql_dblib_send_statement(sql)) return -1;
  const int rc = MssqlDrainResults(mssql_, newId);
  if (rc < 0) MssqlClassifyFailure(mssql_, "Insert_mssql(): failed while draining results");
  return rc;
}

int CDBU::InsertPrepared_mssql(const char* sql, CDBUBindList* values, int64_t* newId) {
  if (newId) *newId = 0;
  if (!values || values->Count() == 0) return Insert_mssql(sql, newId);
  std::string text;
  if (newId) {
    try {
      text = std::string(sql) + kNewIdTail;
    } catch (const std::bad_alloc&) {
      SetLastError(-1, kRewriteOom);
      return -1;
    }
    sql = text.c_str();
  }
  if (mssql_dblib_send_statement_prepared(sql, values)) return -1;
  const int rc = MssqlDrainResults(mssql_, newId);
  if (rc < 0) MssqlClassifyFailure(mssql_, "InsertPrepared_mssql(): failed while draining results");
  return rc;
}

int CDBU::Write_mssql(const char* sql, CDBUBindList* values, const char* drainText) {
  if (mssql_dblib_send_statement_prepared(sql, values)) return -1;
  const int rc = MssqlDrainResults(mssql_, nullptr);
  if (rc < 0) MssqlClassifyFailure(mssql_, drainText);
  return rc;
}

int CDBU::Select_mssql(const char* sql, CDBUBindList* values, querypostrowcopyfunc rowFn, void* user) {
  return MssqlDeliverRows(sql, values, rowFn, user,
                          "Select_mssql(): dbresults()/dbnextrow() failed while retrieving rows",
                          "Select_mssql(): the server raised an error while the rows were read");
}

// Without values the statement goes as a plain batch.
int CDBU::SelectPrepared_mssql(const char* sql, querypostrowcopyfunc rowFn, void* user) {
  return MssqlDeliverRows(sql, nullptr, rowFn, user,
                          "SelectPrepared_mssql(): dbresults()/dbnextrow() failed while retrieving rows",
                          "SelectPrepared_mssql(): the server raised an error while the rows were read");
}

int CDBU::MssqlDeliverRows(const char* sql, CDBUBindList* values, querypostrowcopyfunc rowFn, void* user,
                           const char* rowsFailedText, const char* serverErrorText) {
  if (mssql_dblib_send_statement_prepared(sql, values)) return -1;
  DBPROCESS* conn = mssql_;
  int64_t rows = 0;
  RETCODE rc;
  while ((rc = dbresults(conn)) != NO_MORE_RESULTS) {
    if (rc == FAIL) {
      dbcancel(conn);
      MssqlClassifyFailure(conn, rowsFailedText);
      return -1;
    }
    const int columns = dbnumcols(conn);
    STATUS s;
    while ((s = dbnextrow(conn)) != NO_MORE_ROWS) {
      if (s == FAIL) {
        dbcancel(conn);
        MssqlClassifyFailure(conn, rowsFailedText);
        return -1;
      }
      if (s != REG_ROW || !rowFn) continue;
      // A callback may run statements on other MS SQL objects; this
      // statement's capture must survive them.
      const nv_mssql_capture_t saved = DbuMssqlThreadState().capture;
      rowFn(user, conn, nullptr, columns);
      DbuMssqlThreadState().capture = saved;
      ++rows;
    }
  }
  if (MssqlCapturedText(conn)) {
    MssqlClassifyFailure(conn, serverErrorText);
    return -1;
  }
  return ClampCount(rows);
}

int CDBU::CreateTable_mssql(const char* createSql, const char* existsSql) {
  if (mssql_dblib_send_statement(existsSql)) return 1;
  DBPROCESS* conn = mssql_;
  auto fail = [&](const char* text) {
    SetLastError(-1, NewestMessageText(text));
    dbcancel(conn);
    return 1;
  };
  bool found = false;
  RETCODE rc = dbresults(conn);
  if (rc == FAIL) return fail("CreateTable_mssql(): dbresults() failed on the existence check");
  if (rc == SUCCEED) {
    STATUS s;
    while ((s = dbnextrow(conn)) != NO_MORE_ROWS) {
      if (s == FAIL) return fail("CreateTable_mssql(): dbnextrow() failed on the existence check");
      found = true;
    }
    while ((rc = dbresults(conn)) != NO_MORE_RESULTS) {
      if (rc == FAIL) return fail("CreateTable_mssql(): dbresults() failed while draining the existence check");
      while ((s = dbnextrow(conn)) != NO_MORE_ROWS) {
        if (s == FAIL) return fail("CreateTable_mssql(): dbnextrow() failed while draining the existence check");
      }
    }
  }
  if (found) return -1;
  if (mssql_dblib_send_statement(createSql)) return 1;
  if (dbresults(conn) != SUCCEED) return fail("CreateTable_mssql(): CREATE TABLE did not complete");
  while (dbnextrow(conn) != NO_MORE_ROWS) {
  }
  if (dbresults(conn) != NO_MORE_RESULTS) return fail("CreateTable_mssql(): CREATE TABLE did not complete");
  return 0;
}

int CDBU::MssqlRunStatement(const char* sql, CDBUBindList* values, bool prepared, int64_t* newId,
                            querypostrowcopyfunc rowFn, void* user, int32_t op) {
  if (newId) *newId = 0;
  switch (op) {
    case kOpInsert:
      return prepared ? InsertPrepared_mssql(sql, values, newId) : Insert_mssql(sql, newId);
    case kOpDelete:
      return Write_mssql(sql, values,
                         prepared ? "DeletePrepared_mssql(): failed while draining results"
                                  : "Delete_mssql(): failed while draining results");
    case kOpSelect:
      return Select_mssql(sql, values, rowFn, user);
    case kOpSelectPrepared:
      return SelectPrepared_mssql(sql, rowFn, user);
    default:
      return Write_mssql(sql, values,
                         prepared ? "UpdatePrepared_mssql(): failed while draining results"
                                  : "Update_mssql(): failed while draining results");
  }
}
