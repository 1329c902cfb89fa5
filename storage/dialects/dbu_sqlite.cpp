// The SQLite dialect of CDBU: opening a database file, running plain and
// parameterised statements, and turning SQLite result codes into the error
// record and the thread's failure markers. SQLite connections never reopen.
#include <sqlite3.h>

#include <climits>
#include <cstdio>
#include <cstring>
#include <string_view>

#include "storage/dbu/dbu.h"
#include "storage/dbu/dbu_bind.h"
#include "storage/dbu/dbu_statement_cache.h"
#include "storage/dbu/dbu_thread_state.h"
#include "storage/dbu/lock_conflict.h"
#include "storage/dialects/sqlite_private_file.h"
#include "storage/utf8_repair.h"

namespace {

// The statement of one call: prepared now, or taken from the connection's
// kept statements; on every path out it is finalized, or reset and kept
// for the next call with the same text when it ran cleanly.
class CSqliteStatement {
 public:
  explicit CSqliteStatement(CDBUStatementCache<sqlite3_stmt*>* cache, std::string_view sql)
      : cache_(cache), sql_(sql) {
    if (cache_) stmt_ = cache_->Take(sql_);
  }
  ~CSqliteStatement() { Finalize(); }
  CSqliteStatement(const CSqliteStatement&) = delete;
  CSqliteStatement& operator=(const CSqliteStatement&) = delete;
  sqlite3_stmt** Out() { return &stmt_; }
  sqlite3_stmt* Get() const { return stmt_; }
  // After a clean run: back to the cache, ready for the next call.
  void Keep() { keep_ = cache_ != nullptr; }
  int Finalize() {
    if (!stmt_) return SQLITE_OK;
    sqlite3_stmt* st = stmt_;
    stmt_ = nullptr;
    if (keep_) {
      // Ends the statement's read or write transaction and drops the
      // caller's values (bound without copies).
      const int rc = sqlite3_reset(st);
      sqlite3_clear_bindings(st);
      if (rc == SQLITE_OK) {
        cache_->Give(sql_, st);
        return rc;
      }
      sqlite3_finalize(st);
      return rc;
    }
    return sqlite3_finalize(st);
  }

 private:
  CDBUStatementCache<sqlite3_stmt*>* cache_;
  std::string_view sql_;
  sqlite3_stmt* stmt_ = nullptr;
  bool keep_ = false;
};

int ClampCount(int64_t n) { return n > INT_MAX ? INT_MAX : static_cast<int>(n); }

int BindOne(sqlite3_stmt* st, int i, const CDBUBindValue* v) {
  switch (v->kind) {
    case CDBUBindValue::kText:
      return sqlite3_bind_text(st, i, v->bytes.CStr(), v->bytes.Length(), SQLITE_STATIC);
    case CDBUBindValue::kBlob:
      if (v->bytes.Length() == 0) return sqlite3_bind_zeroblob(st, i, 0);
      return sqlite3_bind_blob(st, i, v->bytes.CStr(), v->bytes.Length(), SQLITE_STATIC);
    case CDBUBindValue::kInt32:
      return sqlite3_bind_int64(st, i, static_cast<int32_t>(v->value));
    case CDBUBindValue::kUint32:
      return sqlite3_bind_int64(st, i, static_cast<uint32_t>(v->value));
    case CDBUBindValue::kInt64:
    case CDBUBindValue::kUint64:
      return sqlite3_bind_int64(st, i, v->value);
    default:
      return SQLITE_MISUSE;
  }
}

}  // namespace

int CDBU::TransactionOpen() {
  std::lock_guard<std::recursive_mutex> lock(statementLock_);
  if (TransactionHeldOnThisThread(this)) return 1;
  if (dialect_ == kSqlite) return sqlite_ && sqlite3_get_autocommit(sqlite_) == 0 ? 1 : 0;
  if (dialect_ == kMysql) return MysqlTransactionOpen();
  return 0;
}

int CDBU::ConnectSqlite(const char* path) {
  if (sqlite_) CloseSqlite();
  if (!path) {
    SetLastError(-1, "database file path is missing");
    return -1;
  }
  // A database this opens is private to the service account from the start.
  SqliteFilePrivate(path, nullptr);
  sqlite3* db = nullptr;
  // Without SQLite's own per-connection mutex: every use of the connection
  // (statements, their rows, the kept statements, opening and closing) runs
  // under the CDBU's statement lock, so a second lock on every step and
  // column read only costs time.
  const int rc = sqlite3_open_v2(path, &db, SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE | SQLITE_OPEN_NOMUTEX,
                                 nullptr);
  if (rc != SQLITE_OK) {
    SetSqliteError(rc, db ? sqlite3_errmsg(db) : "out of memory", sqlite3_errstr(rc));
    if (db) sqlite3_close(db);
    return -1;
  }
  sqlite_ = db;
  sqlite3_busy_timeout(db, 5000);
  sqlite3_exec(db, "PRAGMA journal_mode=WAL;", nullptr, nullptr, nullptr);
  sqlite3_exec(db, "PRAGMA synchronous=NORMAL;", nullptr, nullptr, nullptr);
  // A page cache of up to 64 MiB (the default 2 MiB is smaller than the
  // sensor tables of a mid-sized fleet, so every page read went back to the
  // file). It grows only as pages are read.
  sqlite3_exec(db, "PRAGMA cache_size=-65536;", nullptr, nullptr, nullptr);
  return 0;
}

int CDBU::CloseSqlite() {
  // Kept statements would hold the connection open.
  sqliteStatements_->Clear();
  if (!sqlite_) return 0;
  sqlite3* db = sqlite_;
  sqlite_ = nullptr;
  const int rc = sqlite3_close(db);
  if (rc != SQLITE_OK) {
    SetSqliteError(rc, sqlite3_errmsg(db), sqlite3_errstr(rc));
    return -1;
  }
  return 0;
}

void CDBU::SetSqliteError(int32_t code, const char* detailText, const char* codeText) {
  lastErrorCode_ = code;
  utf8_copy_cut(lastErrorText_, codeText, kErrorMax);
  char joined[2 * (kErrorMax + 1) + 3];
  snprintf(joined, sizeof joined, "%s; %s", detailText ? detailText : "", codeText ? codeText : "");
  AddMessage(103, code, joined);
}

void CDBU::RecordSqliteError(int32_t code) { SetSqliteError(code, sqlite3_errmsg(sqlite_), sqlite3_errstr(code)); }

void CDBU::MarkSqliteFailure(int32_t code) {
  CDBUThreadState& t = DbuThreadState();
  t.lastFailed = this;
  t.lastCode = code;
  t.transient = LockConflictOf(kSqlite, code) != LockConflict::kNone ? 1 : 0;  // busy or locked
}

int CDBU::sqlite_send_statement(const char* sql, int32_t len, CDBUBindList* values, int64_t* newId,
                                querypostrowcopyfunc rowFn, void* user, bool keep) {
  if (!sqlite_) return -1;
  const size_t textLength = len < 0 ? strlen(sql) : static_cast<size_t>(len);
  CSqliteStatement st(keep ? sqliteStatements_.get() : nullptr, std::string_view(sql, textLength));
  int rc = st.Get() ? SQLITE_OK
                    : sqlite3_prepare_v3(sqlite_, sql, len, keep ? SQLITE_PREPARE_PERSISTENT : 0, st.Out(), nullptr);
  if (rc != SQLITE_OK) {
    RecordSqliteError(sqlite3_errcode(sqlite_) & 0xFF);
    MarkSqliteFailure(sqlite3_errcode(sqlite_) & 0xFF);
    return -1;
  }
  if (!st.Get()) return 0;  // only white space or a comment
  const int markers = sqlite3_bind_parameter_count(st.Get());
  const int32_t count = values ? values->Count() : 0;
  if (count == 0 && markers > 0) return -1;
  bool bindFailed = false;
  if (count > 0 && count < markers) {
    SetLastError(-1, "sqlite_send_statement(): fewer values than statement markers - statement not run");
    return -1;
  }
  int i = 1;
  for (CDBUBindValue* v = count > 0 ? values->First() : nullptr; v; v = v->next, ++i) {
    rc = BindOne(st.Get(), i, v);
    if (rc != SQLITE_OK) {
      RecordSqliteError(rc & 0xFF);
      MarkSqliteFailure(rc & 0xFF);
      bindFailed = true;
    }
  }
  // A statement with a missing or refused value is never stepped: a write
  // must not run with a NULL in place of the caller's value.
  if (bindFailed) return -1;

  int64_t rows = 0;
  int result = 0;
  for (;;) {
    rc = sqlite3_step(st.Get());
    if (rc == SQLITE_ROW) {
      const int columns = sqlite3_column_count(st.Get());
      if (rowFn) {
        if (columns >= 1) rowFn(user, st.Get(), nullptr, columns);
      } else {
        SetLastError(-1, "Row data returned from prepared statement but no querypostrowcopyfunc to save it");
      }
      ++rows;
      continue;
    }
    if (rc == SQLITE_DONE) {
      if (rowFn) {
        result = ClampCount(rows);
      } else {
        result = sqlite3_changes(sqlite_);
        if (newId) *newId = sqlite3_last_insert_rowid(sqlite_);
      }
      break;
    }
    const int code = sqlite3_errcode(sqlite_) & 0xFF;
    RecordSqliteError(code);
    MarkSqliteFailure(code);
    result = -1;
    break;
  }
  if (result >= 0) st.Keep();
  rc = st.Finalize();
  if (rc != SQLITE_OK && result >= 0) RecordSqliteError(rc & 0xFF);
  return result;
}
