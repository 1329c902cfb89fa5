// CDBU construction, settings, the common steps of every statement, the
// column readers and dialect clauses. Dialect work is in dbu_sqlite.cpp,
// dbu_mysql.cpp and dbu_mssql*.cpp; the message list in dbu_messages.cpp.
#include "storage/dbu/dbu.h"

#include <sqlite3.h>
#include <mysql.h>

#include <atomic>
#include <chrono>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <map>
#include <mutex>
#include <string>

#include "service/buffer/chunk_buffer.h"
#include "service/buffer/string_buffer.h"
#include "storage/dbu/dbu_bind.h"
#include "storage/dbu/dbu_statement_cache.h"
#include "storage/dbu/dbu_thread_state.h"
#include "storage/dbu/dbu_write_watch.h"
#include "storage/utf8_repair.h"

namespace {

std::atomic<int> g_dialectCount[4];
std::atomic<uint64_t> g_connectionSerials{0};

// One number per database this process connected to, by its dialect,
// target, port and name.
uint64_t DatabaseSerialOf(const std::string& key) {
  static std::mutex mu;
  static std::map<std::string, uint64_t>* serials = new std::map<std::string, uint64_t>();
  std::lock_guard<std::mutex> lock(mu);
  const auto it = serials->find(key);
  if (it != serials->end()) return it->second;
  const uint64_t serial = serials->size() + 1;
  serials->emplace(key, serial);
  return serial;
}

void FinalizeKeptSqlite(sqlite3_stmt* st) { sqlite3_finalize(st); }
void CloseKeptMysql(MYSQL_STMT* st) { mysql_stmt_close(st); }
std::once_flag g_mysqlInitOnce;
int g_mysqlInitResult = 0;

}  // namespace

CDBUThreadState& DbuThreadState() {
  static thread_local CDBUThreadState state;
  return state;
}

CDBU::CDBU(int32_t dialect)
    : dialect_(dialect),
      sqliteStatements_(std::make_unique<CDBUStatementCache<sqlite3_stmt*>>(FinalizeKeptSqlite)),
      mysqlStatements_(std::make_unique<CDBUStatementCache<st_mysql_stmt*>>(CloseKeptMysql)),
      sequenceLock_(new std::recursive_mutex()) {
  if (dialect == kMysql) port_ = 3306;
  if (dialect == kMssql) port_ = 1433;
  if (dialect < kSqlite || dialect > kMssql) return;
  const int before = g_dialectCount[dialect].fetch_add(1);
  if (dialect == kSqlite && before == 0) {
    // Without memory statistics SQLite takes no process-wide lock on every
    // allocation, so connections used by different threads do not queue on
    // one another (nothing here reads the statistics). Refused, and left as
    // it is, when another part of the process has started SQLite already.
    sqlite3_config(SQLITE_CONFIG_MEMSTATUS, 0);
    if (sqlite3_initialize() != SQLITE_OK) SetLastError(-1, "sqlite3_initialize() failed");
  }
  if (dialect == kMysql) {
    std::call_once(g_mysqlInitOnce, [] { g_mysqlInitResult = mysql_library_init(0, nullptr, nullptr); });
    if (g_mysqlInitResult != 0) SetLastError(-1, "mysql_library_init() failed");
  }
  if (dialect == kMssql && before == 0 && MssqlLibraryInit() != 0) {
    lastErrorCode_ = -1;
    snprintf(lastErrorText_, sizeof lastErrorText_, "%s", "dbinit() call failed to initialize db-lib");
  }
}

CDBU::~CDBU() {
  CDBUThreadState& t = DbuThreadState();
  if (t.lost == this) t.lost = nullptr;
  if (t.lastFailed == this) {
    t.lastFailed = nullptr;
    t.lastCode = 0;
    t.transient = 0;
  }
  sequenceLock_.reset();
  if (dialect_ == kSqlite && sqlite_) CloseSqlite();
  if (dialect_ == kMysql && mysql_) DisconnectFromDBServer_mysql();
  if (dialect_ == kMssql) MssqlClose();
  if (dialect_ < kSqlite || dialect_ > kMssql) return;
  if (g_dialectCount[dialect_].fetch_sub(1) == 1) {
    if (dialect_ == kSqlite) sqlite3_shutdown();
    if (dialect_ == kMssql) MssqlLibraryExit();
    // The MariaDB client library is initialised once per process and stays:
    // it cannot be initialised again after mysql_library_end().
  }
}

int CDBU::SetPort(int32_t port) {
  port_ = port;
  return 0;
}

int CDBU::SetCredentials(const char* user, const char* password) {
  const int a = copy_bounded_390(user_, user);
  const int b = copy_bounded_390(password_, password);
  return a && b ? 0 : 1;
}

int CDBU::SetDatabaseName(const char* name) { return copy_bounded_390(database_, name) ? 0 : 1; }

int CDBU::SetLoginTimeout(int32_t seconds) {
  loginTimeout_ = seconds;
  return 0;
}

int CDBU::SetUtf8Mode(int32_t flag) {
  utf8Mode_ = flag;
  return 0;
}

int CDBU::SetTls(int32_t tls, const char* caFile, int32_t verify) {
  tls_ = tls;
  tlsVerify_ = verify;
  if (!caFile || !*caFile) {
    tlsCa_[0] = 0;
    return 0;
  }
  return copy_bounded_390(tlsCa_, caFile) ? 0 : 1;
}

int CDBU::SetMssqlEncryption(int32_t require) {
  mssqlEncrypt_ = require ? 1 : 0;
  return 0;
}

int CDBU::ConnectToDBServer(const char* target) {
  std::lock_guard<std::recursive_mutex> lock(statementLock_);
  DbuClearFailureMarkers();
  {
    std::lock_guard<std::mutex> guard(targetMutex_);
    target_ = target ? target : "";
  }
  connectionSerial_.store(g_connectionSerials.fetch_add(1) + 1);
  databaseSerial_.store(DatabaseSerialOf(std::to_string(dialect_) + '\n' + (target ? target : "") + '\n' +
                                         std::to_string(port_) + '\n' + database_));
  int rc = -1;
  if (dialect_ == kSqlite) {
    rc = ConnectSqlite(target);
  } else if (dialect_ == kMysql) {
    rc = ConnectMysql(target);
  } else if (dialect_ == kMssql) {
    rc = ConnectToDBServer_mssql(target);
  }
  DbuClearFailureMarkers();
  return rc;
}

int CDBU::ConnectLike(CDBU* model) {
  if (!model || model == this || model->dialect_ != dialect_) return -1;
  std::string target;
  {
    // The settings are set before the model's first connect and not changed
    // afterwards; the target changes only with a connect.
    std::lock_guard<std::mutex> guard(model->targetMutex_);
    if (model->target_.empty()) return -1;
    target = model->target_;
    port_ = model->port_;
    memcpy(user_, model->user_, sizeof user_);
    memcpy(password_, model->password_, sizeof password_);
    memcpy(database_, model->database_, sizeof database_);
    loginTimeout_ = model->loginTimeout_;
    queryTimeout_ = model->queryTimeout_;
    utf8Mode_ = model->utf8Mode_;
    tls_ = model->tls_;
    memcpy(tlsCa_, model->tlsCa_, sizeof tlsCa_);
    tlsVerify_ = model->tlsVerify_;
    mssqlEncrypt_ = model->mssqlEncrypt_;
  }
  return ConnectToDBServer(target.c_str());
}

size_t CDBU::KeptStatements() {
  std::lock_guard<std::recursive_mutex> lock(statementLock_);
  return sqliteStatements_->Size() + mysqlStatements_->Size();
}

int CDBU::DisconnectFromDBServer() {
  std::lock_guard<std::recursive_mutex> lock(statementLock_);
  DbuClearFailureMarkers();
  int rc = -1;
  if (dialect_ == kSqlite) rc = CloseSqlite();
  else if (dialect_ == kMysql) rc = DisconnectFromDBServer_mysql();
  else if (dialect_ == kMssql) rc = MssqlClose();
  DbuClearFailureMarkers();
  return rc;
}

int CDBU::Insert(const char* sql, int32_t len, int64_t* newId) {
  return RunStatement(sql, len, nullptr, false, newId, nullptr, nullptr, false, kOpInsert);
}

int CDBU::InsertPrepared(const char* sql, int32_t len, CDBUBindList* values, int64_t* newId) {
  return RunStatement(sql, len, values, true, newId, nullptr, nullptr, false, kOpInsert);
}

int CDBU::Update(const char* sql, int32_t len) {
  return RunStatement(sql, len, nullptr, false, nullptr, nullptr, nullptr, false, kOpUpdate);
}

int CDBU::UpdatePrepared(const char* sql, int32_t len, CDBUBindList* values) {
  return RunStatement(sql, len, values, true, nullptr, nullptr, nullptr, false, kOpUpdate);
}

int CDBU::Delete(const char* sql, int32_t len) {
  return RunStatement(sql, len, nullptr, false, nullptr, nullptr, nullptr, false, kOpDelete);
}

int CDBU::DeletePrepared(const char* sql, int32_t len, CDBUBindList* values) {
  return RunStatement(sql, len, values, true, nullptr, nullptr, nullptr, false, kOpDelete);
}

int CDBU::Select(const char* sql, int32_t len, querypostrowcopyfunc rowFn, void* user) {
  return RunStatement(sql, len, nullptr, false, nullptr, rowFn, user, true, kOpSelect);
}

int CDBU::SelectPrepared(const char* sql, int32_t len, querypostrowcopyfunc rowFn, void* user) {
  return RunStatement(sql, len, nullptr, true, nullptr, rowFn, user, true, kOpSelectPrepared);
}

int CDBU::SelectBound(const char* sql, int32_t len, CDBUBindList* values, querypostrowcopyfunc rowFn, void* user) {
  return RunStatement(sql, len, values, true, nullptr, rowFn, user, true, kOpSelect);
}

int CDBU::RunStatement(const char* sql, int32_t len, CDBUBindList* values, bool prepared, int64_t* newId,
                       querypostrowcopyfunc rowFn, void* user, bool select, int32_t op) {
  std::lock_guard<std::recursive_mutex> lock(statementLock_);
  DbuClearFailureMarkers();
  if (!sql) return -1;
  if (dialect_ != kSqlite && dialect_ != kMysql && dialect_ != kMssql) return -1;
  CStringBuffer textCopy;
  CDBUBindList listCopy;
  if (utf8Mode_ && RepairUtf8BeforeBinding(&sql, &len, prepared ? &values : nullptr, &textCopy, &listCopy) != 0) {
    return -1;
  }
  if (dialect_ == kMysql && mysql_reopen_if_lost() != 0) return -1;
  if (dialect_ == kMysql && mysqlCountedSession_ != mysqlSession_ && DbuWatchesInUse()) MarkMysqlSessionCounted();
  if (dialect_ == kMssql && mssql_reopen_if_faulted() != 0) return -1;
  if (select) DbuThreadState().rowDialect = dialect_;
  if (!statementObserver_) {
    const int rc = SendStatement(sql, len, values, prepared, newId, rowFn, user, op);
    NoteWatchedWrites(sql, len);
    return rc;
  }
  const auto start = std::chrono::steady_clock::now();
  const int rc = SendStatement(sql, len, values, prepared, newId, rowFn, user, op);
  const double ms = std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count();
  NoteWatchedWrites(sql, len);
  statementObserver_(statementObserverUser_, std::string_view(sql, len > 0 ? static_cast<size_t>(len) : strlen(sql)),
                     prepared && values && values->First(), ms);
  return rc;
}

void CDBU::NoteWatchedWrites(const char* sql, int32_t len) {
  const size_t n = len > 0 ? static_cast<size_t>(len) : strlen(sql);
  const bool ends = DbuEndsTransaction(sql, n);
  const uint32_t written = CDbuReportedWrites::Active() ? 0 : DbuWatchesWritten(sql, n);
  if (!written && !(ends && watchPending_)) return;
  DbuNoteWrites(written, written && TransactionOpen() == 1, ends, &watchPending_);
}

int CDBU::SendStatement(const char* sql, int32_t len, CDBUBindList* values, bool prepared, int64_t* newId,
                        querypostrowcopyfunc rowFn, void* user, int32_t op) {
  if (dialect_ == kSqlite) return sqlite_send_statement(sql, len, values, newId, rowFn, user, prepared);
  if (dialect_ == kMssql) return MssqlRunStatement(sql, prepared ? values : nullptr, prepared, newId, rowFn, user, op);
  if (prepared)
    return mysql_mariadbc_send_statement_prepared(sql, len, values, newId, rowFn, user, op == kOpSelectPrepared);
  return mysql_mariadbc_send_statement(sql, len, newId, rowFn, user);
}

int CDBU::RepairUtf8BeforeBinding(const char** sql, int32_t* len, CDBUBindList** values, CStringBuffer* textCopy,
                                  CDBUBindList* listCopy) {
  static const char kOom[] =
      "CDBU: out of memory while repairing a non-UTF-8 value before binding - statement not sent";
  const int32_t n = *len > 0 ? *len : static_cast<int32_t>(strlen(*sql));
  const int32_t replaced = utf8_repair(*sql, n, textCopy);
  if (replaced < 0) {
    SetLastError(-1, kOom);
    return -1;
  }
  if (replaced > 0) {
    *sql = textCopy->Data() ? textCopy->Data() : "";
    if (*len > 0) *len = textCopy->Length();
  }
  if (!values || !*values) return 0;
  CDBUBindValue* firstBad = nullptr;
  for (CDBUBindValue* v = (*values)->First(); v; v = v->next) {
    if (v->kind == CDBUBindValue::kText && utf8_count_invalid(v->bytes.CStr(), v->bytes.Length(), nullptr) > 0) {
      firstBad = v;
      break;
    }
  }
  if (!firstBad) return 0;
  for (CDBUBindValue* v = (*values)->First(); v; v = v->next) {
    CDBUBindValue* c = listCopy->AddValue();
    c->kind = v->kind;
    c->value = v->value;
    if (v->bytes.Length() == 0) continue;
    if (v->kind == CDBUBindValue::kText) {
      const int32_t r = utf8_repair(v->bytes.CStr(), v->bytes.Length(), &c->bytes);
      if (r < 0) {
        SetLastError(-1, kOom);
        return -1;
      }
      if (r > 0) continue;
    }
    c->bytes.Assign(v->bytes.CStr(), v->bytes.Length());
    if (c->bytes.Failed()) {
      SetLastError(-1, kOom);
      return -1;
    }
  }
  *values = listCopy;
  return 0;
}

namespace {

struct CountRows {
  int64_t rows = 0;
};

int CountRow(void* user, void*, const unsigned long*, int) {
  ++static_cast<CountRows*>(user)->rows;
  return 0;
}

}  // namespace

int CDBU::CreateTable(const char* createSql, int32_t createLen, const char* existsSql, int32_t existsLen) {
  std::lock_guard<std::recursive_mutex> lock(statementLock_);
  DbuClearFailureMarkers();
  if (dialect_ == kMssql) {
    const int made = createSql && existsSql ? CreateTable_mssql(createSql, existsSql) : 1;
    DbuClearFailureMarkers();
    return made;
  }
  int rc = 1;
  CountRows found;
  int got = -1;
  if (dialect_ == kSqlite) {
    DbuThreadState().rowDialect = dialect_;
    got = sqlite_send_statement(existsSql, existsLen, nullptr, nullptr, CountRow, &found);
  } else if (dialect_ == kMysql) {
    DbuThreadState().rowDialect = dialect_;
    got = mysql_mariadbc_send_statement(existsSql, existsLen, nullptr, CountRow, &found);
  }
  if (got >= 0 && found.rows > 0) {
    rc = -1;
  } else if (got >= 0) {
    int made = -1;
    if (dialect_ == kSqlite) made = sqlite_send_statement(createSql, createLen, nullptr, nullptr, nullptr, nullptr);
    else made = mysql_mariadbc_send_statement(createSql, createLen, nullptr, nullptr, nullptr);
    rc = made >= 0 ? 0 : 1;
  }
  DbuClearFailureMarkers();
  return rc;
}

int64_t CDBU::ColumnInt64(void* row, int index) {
  const int32_t dialect = DbuThreadState().rowDialect;
  if (dialect == kMssql) return MssqlColumnInt64(row, index);
  if (dialect == kMysql) {
    const char* v = static_cast<char**>(row)[index];
    return v ? strtoll(v, nullptr, 10) : 0;
  }
  return sqlite3_column_int64(static_cast<sqlite3_stmt*>(row), index);
}

std::string CDBU::ColumnText(void* row, const unsigned long* lengths, int index) {
  const int32_t dialect = DbuThreadState().rowDialect;
  if (dialect == kMssql) return MssqlColumnText(row, index);
  if (dialect == kMysql) {
    const char* v = static_cast<char**>(row)[index];
    if (!v) return std::string();
    return lengths ? std::string(v, lengths[index]) : std::string(v);
  }
  auto* st = static_cast<sqlite3_stmt*>(row);
  const unsigned char* v = sqlite3_column_text(st, index);
  if (!v) return std::string();
  return std::string(reinterpret_cast<const char*>(v), static_cast<size_t>(sqlite3_column_bytes(st, index)));
}

int CDBU::ColumnIsNull(void* row, int index) {
  const int32_t dialect = DbuThreadState().rowDialect;
  if (dialect == kMssql) return mssql_column_is_null(row, index);
  if (dialect == kMysql) return static_cast<char**>(row)[index] ? 0 : 1;
  return sqlite3_column_type(static_cast<sqlite3_stmt*>(row), index) == SQLITE_NULL ? 1 : 0;
}

std::string CDBU::TopClause(const CDBU* db, int n) {
  if (!db || db->dialect_ != kMssql) return std::string();
  return "TOP " + std::to_string(n) + " ";
}

std::string CDBU::LimitClause(const CDBU* db, int n) {
  if (db && db->dialect_ == kMssql) return std::string();
  return " LIMIT " + std::to_string(n);
}

void CDBU::SetLastError(int32_t code, const char* text) {
  lastErrorCode_ = code;
  utf8_copy_cut(lastErrorText_, text, kErrorMax);
  AddMessage(103, code, lastErrorText_);
}

int CDBU::LockSequence() {
  sequenceLock_->lock();
  return 0;
}

int CDBU::UnlockSequence() {
  sequenceLock_->unlock();
  return 0;
}

CDBUHolder::CDBUHolder(int32_t dialect) : dialect_(dialect), db_(new CDBU(dialect)) {
  db_->SetUtf8Mode(1);
  srand(static_cast<unsigned>(time(nullptr)));
}

CDBUHolder::~CDBUHolder() { db_.reset(); }
