// CDBU: the one access object for the product database (SQLite,
// MySQL/MariaDB or MS SQL Server), shared by every thread of the service. It owns the
// connection, its settings, the statement entry points, the row-callback
// contract, the error record and the process-wide message list. Retry helpers
// are declared here and live in dbu_retry.cpp; transactions in
// dbu_transaction.h; the schema passes in schema.h.
#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

class CDBUBindList;
template <class Handle>
class CDBUStatementCache;
class CStringBuffer;
struct sqlite3;
struct sqlite3_stmt;
struct st_mysql;
struct st_mysql_stmt;
struct tds_dblib_loginrec;
struct tds_dblib_dbprocess;
struct nv_mysql_address_t;

// Called once per row with the statement lock held. row is valid only during
// the call and only for the column readers; lengths is given on MySQL only.
using querypostrowcopyfunc = int (*)(void* user, void* row, const unsigned long* lengths, int columnCount);
using dburesetfunc = void (*)(void* user);

class CDBU {
 public:
  static constexpr int32_t kSqlite = 1;
  static constexpr int32_t kMysql = 2;
  static constexpr int32_t kMssql = 3;
  static constexpr int32_t kTextMax = 390;
  static constexpr int32_t kErrorMax = 780;

  explicit CDBU(int32_t dialect);
  ~CDBU();
  CDBU(const CDBU&) = delete;
  CDBU& operator=(const CDBU&) = delete;

  // Settings, before ConnectToDBServer.
  int SetPort(int32_t port);
  int SetCredentials(const char* user, const char* password);
  int SetDatabaseName(const char* name);
  int SetLoginTimeout(int32_t seconds);
  int SetUtf8Mode(int32_t flag);
  // MySQL only: require TLS (tls 1) and check the server's certificate
  // chain against the CA file caFile (empty: the system's store) and its
  // host name (verify 1); verify 0 encrypts without checks. Returns 1 when
  // caFile is too long (left empty).
  int SetTls(int32_t tls, const char* caFile, int32_t verify);
  // MS SQL only: require an encrypted TDS connection (1) or leave it to the
  // client library's configuration (0, the default).
  int SetMssqlEncryption(int32_t require);

  int ConnectToDBServer(const char* target);
  int DisconnectFromDBServer();
  // Another connection to model's database: takes model's dialect settings
  // (address, port, credentials, database, time-out, UTF-8 mode, TLS) and
  // connects to the target model last connected to. 0 or -1 as
  // ConnectToDBServer; -1 when model never connected or differs in dialect.
  int ConnectLike(CDBU* model);

  int Insert(const char* sql, int32_t len, int64_t* newId);
  int InsertPrepared(const char* sql, int32_t len, CDBUBindList* values, int64_t* newId);
  int Update(const char* sql, int32_t len);
  int UpdatePrepared(const char* sql, int32_t len, CDBUBindList* values);
  int Delete(const char* sql, int32_t len);
  int DeletePrepared(const char* sql, int32_t len, CDBUBindList* values);
  int Select(const char* sql, int32_t len, querypostrowcopyfunc rowFn, void* user);
  // The statement as a prepared statement without values. SQLite and MS SQL
  // deliver rows as Select does; MySQL in two phases (dbu_prepared_row.h):
  // rowFn gets the row's result records (lengths null) and names storage for
  // each column that is not NULL, which is filled after it returns.
  int SelectPrepared(const char* sql, int32_t len, querypostrowcopyfunc rowFn, void* user);
  // A row-returning statement with values bound to its markers; rows reach
  // rowFn as with Select and are read with the same column readers.
  int SelectBound(const char* sql, int32_t len, CDBUBindList* values, querypostrowcopyfunc rowFn, void* user);
  // 0 created, -1 already present, 1 failed. Under the statement lock, as
  // every statement (the SQLite connection has no mutex of its own).
  int CreateTable(const char* createSql, int32_t createLen, const char* existsSql, int32_t existsLen);

  // Column readers for row callbacks; they follow the dialect of the last
  // Select this thread started.
  static int64_t ColumnInt64(void* row, int index);
  static std::string ColumnText(void* row, const unsigned long* lengths, int index);
  static int ColumnIsNull(void* row, int index);

  static std::string TopClause(const CDBU* db, int n);
  static std::string LimitClause(const CDBU* db, int n);

  void SetLastError(int32_t code, const char* text);
  int32_t LastErrorCode() const { return lastErrorCode_; }
  const char* LastErrorText() const { return lastErrorText_; }
  static void AddMessage(int32_t severity, int32_t code, const char* text);
  static int PrintMessages();
  static int32_t MessageCount();
  // The newest message-list text (copied, cut to 780 bytes, into a buffer of
  // the calling thread), or fallback when the list or that text is empty.
  static const char* NewestMessageText(const char* fallback);

  int LockSequence();
  int UnlockSequence();
  // The connection lock every statement takes, held by a caller across a
  // stretch of statements (recursive; the poll cycle holds it per cycle).
  void LockConnection() { statementLock_.lock(); }
  void UnlockConnection() { statementLock_.unlock(); }

  int32_t Dialect() const { return dialect_; }
  // MySQL: the server this connection reached, for the log: its address
  // ("10.0.0.12:3306"), which of the list it is when the list has more than
  // one, and the server's version; "" when not connected (and on the other
  // dialects).
  std::string ConnectedServerText();
  // A number of this process's own for the last ConnectToDBServer of this
  // object (0 before the first): what a copy made from one database keeps
  // to know it is that database's (an address may be used again).
  uint64_t ConnectionSerial() const { return connectionSerial_.load(); }
  // The same number for every connection of this process to one database
  // (its dialect, target, port and name, as ConnectLike copies them); 0
  // before the first connect.
  uint64_t DatabaseSerial() const { return databaseSerial_.load(); }
  // How many prepared statements the connection keeps for reuse (prepared
  // statements of the bound entry points, by their exact text).
  size_t KeptStatements();

  // Retry rules (dbu_retry.cpp).
  static int LostOnThisThread(const CDBU* db);
  // Forgets this thread's lost-connection mark for db, so that a later
  // LostOnThisThread speaks of the statements run after it only.
  static void ClearLostOnThisThread(const CDBU* db);
  static int TransientOnThisThread(const CDBU* db);
  static int RetryKind(const CDBU* db);
  static void RetryBackoff(const CDBU* db);
  static int SelectWithRetry(CDBU* db, const char* sql, int32_t len, querypostrowcopyfunc rowFn, void* user,
                             dburesetfunc resetFn);
  // SelectBound under the same one-retry rule as SelectWithRetry.
  static int SelectBoundWithRetry(CDBU* db, const char* sql, int32_t len, CDBUBindList* values,
                                  querypostrowcopyfunc rowFn, void* user, dburesetfunc resetFn);
  static int UpdateWithRetry(CDBU* db, const char* sql, int32_t len);
  static int SelectFirstInt64(CDBU* db, const std::string& sql, int64_t* out);
  static int SelectFirstText(CDBU* db, const std::string& sql, std::string* out);
  static int SelectInt64List(CDBU* db, const std::string& sql, std::vector<int64_t>* out);
  static int TransactionHeldOnThisThread(const CDBU* db);
  // 1 when the connection is inside a transaction, by a guard or by a BEGIN
  // sent as a plain statement (SQLite and MariaDB ask the client library;
  // MS SQL knows only the guards of this thread), else 0.
  int TransactionOpen();

  // Every statement this connection runs, after it ran: its text (with its
  // markers when values were bound; never the values), whether values were
  // bound, and its wall time in milliseconds, rows delivered included.
  // Called under the statement lock. For measurements (the benchmarks'
  // statement lists); none is set by default. Null fn removes it.
  using StatementObserverFn = void (*)(void* user, std::string_view sql, bool bound, double ms);
  void SetStatementObserver(StatementObserverFn fn, void* user) {
    std::lock_guard<std::recursive_mutex> lock(statementLock_);
    statementObserver_ = fn;
    statementObserverUser_ = user;
  }

  // Test seam: the monotonic millisecond clock of the reopen refusal window.
  using ClockFn = uint64_t (*)();
  static void SetReopenClockForTest(ClockFn clock);

 private:
  friend class CDBUTransaction;

  // Statement kinds, for the dialects whose failure texts name the call.
  static constexpr int32_t kOpInsert = 1;
  static constexpr int32_t kOpUpdate = 2;
  static constexpr int32_t kOpDelete = 3;
  static constexpr int32_t kOpSelect = 4;
  static constexpr int32_t kOpSelectPrepared = 5;

  int RunStatement(const char* sql, int32_t len, CDBUBindList* values, bool prepared, int64_t* newId,
                   querypostrowcopyfunc rowFn, void* user, bool select, int32_t op = 0);
  // Advances the table watches a statement wrote (dbu_write_watch.h).
  void NoteWatchedWrites(const char* sql, int32_t len);
  // MySQL: once per session of a process that counts its own writes, tells
  // the server so (dbu_outside_writes.h).
  void MarkMysqlSessionCounted();
  // The dialect's send of a statement RunStatement has checked and repaired.
  int SendStatement(const char* sql, int32_t len, CDBUBindList* values, bool prepared, int64_t* newId,
                    querypostrowcopyfunc rowFn, void* user, int32_t op);
  int RepairUtf8BeforeBinding(const char** sql, int32_t* len, CDBUBindList** values, CStringBuffer* textCopy,
                              CDBUBindList* listCopy);
  void LockStatements() { statementLock_.lock(); }
  void UnlockStatements() { statementLock_.unlock(); }

  // SQLite (dbu_sqlite.cpp).
  int ConnectSqlite(const char* path);
  int CloseSqlite();
  // keep: the statement may come from and go back to the connection's
  // cache of prepared statements (the bound entry points, under the lock).
  int sqlite_send_statement(const char* sql, int32_t len, CDBUBindList* values, int64_t* newId,
                            querypostrowcopyfunc rowFn, void* user, bool keep = false);
  void SetSqliteError(int32_t code, const char* detailText, const char* codeText);
  void RecordSqliteError(int32_t code);
  void MarkSqliteFailure(int32_t code);

  // MySQL (dbu_mysql.cpp).
  // One connect to one address; the client library's (or a timed
  // connect's) reason in failure, and in refused whether nothing listened
  // on the address's port.
  // oneOfMany: the address is one of a list, so a node that does not answer
  // is left after a short connect time-out.
  st_mysql* OpenMysqlAt(const nv_mysql_address_t& address, bool utf8, bool oneOfMany, std::string* failure,
                        bool* refused);
  // The addresses of server_ in turn until one answers (a reopen passes
  // over those that failed in the last 3 s, unless nothing listened there
  // then and its port takes a connection now); tried says whether any was
  // tried. Fills the reached address on success.
  st_mysql* OpenMysqlConnection(bool utf8, bool reopen, std::string* failure, bool* tried);
  int MysqlTransactionOpen() const;
  int ConnectMysql(const char* server);
  int DisconnectFromDBServer_mysql();
  int mysql_reopen_if_lost();
  int mysql_mariadbc_send_statement(const char* sql, int32_t len, int64_t* newId, querypostrowcopyfunc rowFn,
                                    void* user);
  int mysql_mariadbc_send_statement_prepared(const char* sql, int32_t len, CDBUBindList* values, int64_t* newId,
                                             querypostrowcopyfunc rowFn, void* user, bool twoPhaseRows = false);
  // One run of a prepared statement: kept (from the cache) or prepared now
  // (kept null). stale, when given, is set instead of recording the failure
  // when a kept statement's result no longer matches its prepare.
  int mysql_run_prepared(st_mysql_stmt* kept, std::string_view text, CDBUBindList* values, int64_t* newId,
                         querypostrowcopyfunc rowFn, void* user, bool twoPhaseRows, bool* stale);
  const char* ClassifyMysqlError(uint32_t code, const char* clientText);
  // A statement whose server sent nothing within the bound: the node is
  // marked unusable and the connection lost; a change (reads false) is
  // marked unanswered. The text to record.
  const char* ClassifyMysqlSilence(bool reads);

  // MS SQL Server (dbu_mssql*.cpp).
  static int MssqlLibraryInit();
  static void MssqlLibraryExit();
  int ConnectToDBServer_mssql(const char* target);
  int MssqlClose();
  int MssqlOpen(tds_dblib_dbprocess** out);
  int MssqlSessionOptions(tds_dblib_dbprocess* conn);
  int mssql_reopen_if_faulted();
  bool mssql_dblib_send_statement(const char* sql);
  bool mssql_dblib_send_statement_prepared(const char* sql, CDBUBindList* values);
  int MssqlDrainResults(tds_dblib_dbprocess* conn, int64_t* newId);
  void MssqlClassifyFailure(tds_dblib_dbprocess* conn, const char* fallbackText);
  void MssqlSetFailureMarkers(tds_dblib_dbprocess* conn);
  int MssqlRunStatement(const char* sql, CDBUBindList* values, bool prepared, int64_t* newId,
                        querypostrowcopyfunc rowFn, void* user, int32_t op);
  int Insert_mssql(const char* sql, int64_t* newId);
  int InsertPrepared_mssql(const char* sql, CDBUBindList* values, int64_t* newId);
  int Write_mssql(const char* sql, CDBUBindList* values, const char* drainText);
  int Select_mssql(const char* sql, CDBUBindList* values, querypostrowcopyfunc rowFn, void* user);
  int SelectPrepared_mssql(const char* sql, querypostrowcopyfunc rowFn, void* user);
  int MssqlDeliverRows(const char* sql, CDBUBindList* values, querypostrowcopyfunc rowFn, void* user,
                       const char* rowsFailedText, const char* serverErrorText);
  int CreateTable_mssql(const char* createSql, const char* existsSql);
  static int64_t MssqlColumnInt64(void* row, int index);
  static std::string MssqlColumnText(void* row, int index);
  static int mssql_column_is_null(void* row, int index);

  std::recursive_mutex statementLock_;
  std::atomic<uint64_t> connectionSerial_{0};
  std::atomic<uint64_t> databaseSerial_{0};
  uint32_t watchPending_ = 0;  // watches written in the open transaction
  StatementObserverFn statementObserver_ = nullptr;
  void* statementObserverUser_ = nullptr;
  int32_t dialect_;
  char server_[kTextMax + 1] = {};
  int32_t port_ = 0;
  char user_[kTextMax + 1] = {};
  char password_[kTextMax + 1] = {};
  char database_[kTextMax + 1] = {};
  int32_t loginTimeout_ = 29;
  int32_t queryTimeout_ = 120;
  st_mysql* mysql_ = nullptr;
  uint64_t mysqlThreadId_ = 0;
  uint64_t mysqlSession_ = 0;         // advanced with every new session
  uint64_t mysqlCountedSession_ = 0;  // the session told it counts its writes
  std::string mysqlReached_;  // "host:port" of the open connection
  uint64_t mysqlOpenedAt_ = 0;  // monotonic ms of its open
  int mysqlReachedIndex_ = 0;  // 1-based, in the list of server_
  int mysqlAddressCount_ = 0;
  std::string target_;  // of the last ConnectToDBServer
  // Guards target_ for ConnectLike, which must not wait for the statement
  // lock (a caller may hold that across many statements).
  std::mutex targetMutex_;
  sqlite3* sqlite_ = nullptr;
  // Prepared statements kept for reuse (dbu_statement_cache.h).
  std::unique_ptr<CDBUStatementCache<sqlite3_stmt*>> sqliteStatements_;
  std::unique_ptr<CDBUStatementCache<st_mysql_stmt*>> mysqlStatements_;
  int32_t lastErrorCode_ = 0;
  char lastErrorText_[kErrorMax + 1] = {};
  std::unique_ptr<std::recursive_mutex> sequenceLock_;
  int32_t utf8Mode_ = 0;
  int32_t tls_ = 0;
  char tlsCa_[kTextMax + 1] = {};
  int32_t tlsVerify_ = 1;
  tds_dblib_loginrec* mssqlLogin_ = nullptr;
  tds_dblib_dbprocess* mssql_ = nullptr;
  int32_t mssqlNational_ = 0;
  int32_t mssqlEncrypt_ = 0;
};

// Owns the service's shared CDBU.
class CDBUHolder {
 public:
  explicit CDBUHolder(int32_t dialect);
  ~CDBUHolder();
  CDBUHolder(const CDBUHolder&) = delete;
  CDBUHolder& operator=(const CDBUHolder&) = delete;

  CDBU* Get() { return db_.get(); }
  int32_t Dialect() const { return dialect_; }
  // How many prepared statements the connection keeps for reuse (prepared
  // statements of the bound entry points, by their exact text).
  size_t KeptStatements();

 private:
  int32_t dialect_;
  std::unique_ptr<CDBU> db_;
};
