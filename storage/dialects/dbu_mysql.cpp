// The MySQL/MariaDB dialect of CDBU through MariaDB Connector/C: opening and
// closing the connection (optionally over verified TLS), plain and prepared
// statements (with rows in the plain shape, or in two phases for
// SelectPrepared), the classification of failures into lost and transient, and
// the reopening of a lost connection before the next statement. A connection
// goes to the first address of its list (mysql_address_list.h) that answers,
// beginning with the one the process reached last. Every wait for the server
// during a statement is bounded (dbu_statement_bound.h): a node that went
// silent, or that answers as outside its cluster's primary component (1047),
// is left for the next node of the list.
#include <mysql.h>
#include <errmsg.h>
#include <poll.h>

#include <atomic>
#include <cerrno>
#include <climits>
#include <map>
#include <cstdio>
#include <cstring>
#include <memory>
#include <string_view>
#include <mutex>
#include <vector>

#include "platform/host/monotonic_clock.h"
#include "service/buffer/chunk_buffer.h"
#include "platform/net/tcp_reach.h"
#include "service/log/log.h"
#include "storage/dbu/dbu.h"
#include "storage/dbu/dbu_bind.h"
#include "storage/dbu/dbu_statement_bound.h"
#include "storage/dbu/dbu_statement_cache.h"
#include "storage/dbu/dbu_thread_state.h"
#include "storage/dialects/mysql_address_list.h"

namespace {

const char kNotConnected[] = "mysql: not connected";
const char kLost[] = "mysql: the connection to the database server was lost; it is reopened before the next statement";
const char kReopenFailed[] =
    "mysql: reopening the lost connection failed - statement not sent (another attempt follows after 3 s, or as soon "
    "as the server's port answers again)";

// Connections the server dropped while the client library may still hold an
// open socket for them.
constexpr int kRegistrySize = 256;
MYSQL* g_lost[kRegistrySize];
std::atomic<int> g_lostCount{0};
std::mutex& RegistryLock() {
  static auto* lock = new std::mutex();
  return *lock;
}

std::atomic<CDBU::ClockFn> g_clock{&MonotonicMs};

thread_local int32_t t_statementBoundMs = kMysqlStatementWaitMs;
// While a statement runs on this thread: its bound on each wait for the
// server, and whether a wait ran out.
thread_local int32_t t_waitBoundMs = 0;
thread_local bool t_waitRanOut = false;
thread_local int t_waitRanOutMs = 0;  // how long the wait that ran out was

// The client library's waits for its socket: a wait during a statement
// ends at the statement's bound when that comes before the library's own
// time-out. A wait that ran out leaves the library to close the connection
// (2013).
int MysqlIoWait(my_socket socket, my_bool reading, int timeoutMs) {
  int t = timeoutMs;
  const int32_t bound = t_waitBoundMs;
  if (bound > 0 && (t < 0 || bound < t)) t = bound;
  pollfd p{socket, static_cast<short>(reading ? POLLIN : POLLOUT), 0};
  int r;
  while ((r = poll(&p, 1, t)) < 0 && errno == EINTR) {
  }
  // A look without a wait (the library asks whether bytes are there) is no
  // time-out.
  if (r == 0 && bound > 0 && t != 0) {
    t_waitRanOut = true;
    t_waitRanOutMs = t;
  }
  return r;
}

// The statement scope of the bound.
class CMysqlStatementWait {
 public:
  CMysqlStatementWait() : before_(t_waitBoundMs) {
    t_waitBoundMs = t_statementBoundMs;
    t_waitRanOut = false;
  }
  ~CMysqlStatementWait() { t_waitBoundMs = before_; }
  CMysqlStatementWait(const CMysqlStatementWait&) = delete;
  CMysqlStatementWait& operator=(const CMysqlStatementWait&) = delete;
  bool RanOut() const { return t_waitRanOut; }

 private:
  int32_t before_;
};

// Which addresses of the process's lists answered and which failed: the
// address each list last reached is tried first by every connection (so
// that all of them write to one node of a cluster), and an address that
// failed is passed over by reopens for 3 s -- except one where nothing
// listened: a connect there costs no more than a look at its port, so its
// port is looked at (at most every 100 ms) and the reopen made as soon as
// it takes a connection, and a server back from a restart is seen at once.
// Process-wide, guarded by one lock never held while a connect waits on
// the network.
struct MysqlAddressFailure {
  uint64_t at = 0;         // monotonic ms (0 is stored as 1)
  bool refused = false;    // nothing listened on its port
  uint64_t lookedAt = 0;   // the last look at its port since
};
struct MysqlReachTable {
  std::mutex lock;
  std::map<std::string, std::string> reached;  // list text -> address text
  std::map<std::string, MysqlAddressFailure> failed;  // address text -> its last failure
  // Address text -> when a statement there found the node unusable (it
  // went silent, or stood outside the primary component): connections
  // opened there before then move before their next statement.
  std::map<std::string, uint64_t> unusable;
  std::atomic<int> unusableCount{0};
};

// The connect time-out of each address of a list of more than one.
constexpr unsigned int kMysqlListConnectTimeoutS = 5;
// The least time between two looks at a refusing address's port.
constexpr uint64_t kPortLookSpacingMs = 100;
// How long one look waits for the port.
constexpr int kPortLookTimeoutMs = 100;
MysqlReachTable& MysqlReach() {
  static auto* table = new MysqlReachTable();
  return *table;
}

// The list's indexes, the address it last reached first, then the others
// in their order.
std::vector<size_t> MysqlTryOrder(const std::string& listKey, const std::vector<nv_mysql_address_t>& list,
                                 uint32_t defaultPort) {
  std::string first;
  {
    MysqlReachTable& t = MysqlReach();
    std::lock_guard<std::mutex> g(t.lock);
    auto it = t.reached.find(listKey);
    if (it != t.reached.end()) first = it->second;
  }
  std::vector<size_t> order;
  for (size_t i = 0; i < list.size(); ++i)
    if (!first.empty() && MysqlAddressText(list[i], defaultPort) == first) order.push_back(i);
  for (size_t i = 0; i < list.size(); ++i)
    if (order.empty() || order.front() != i) order.push_back(i);
  return order;
}

bool MysqlAddressFailedRecently(const std::string& where, uint64_t now) {
  MysqlReachTable& t = MysqlReach();
  std::lock_guard<std::mutex> g(t.lock);
  auto it = t.failed.find(where);
  return it != t.failed.end() && now >= it->second.at && now - it->second.at < 3000;
}

// Whether an address that failed moments ago because nothing listened on
// its port takes a connection there now: looked at once per 100 ms (other
// callers meanwhile are told no without a look). A TCP address only.
bool MysqlAddressListensAgain(const std::string& where, const std::string& host, unsigned int port, uint64_t now) {
  if (host.empty() || host[0] == '/') return false;
  {
    MysqlReachTable& t = MysqlReach();
    std::lock_guard<std::mutex> g(t.lock);
    auto it = t.failed.find(where);
    if (it == t.failed.end() || !it->second.refused) return false;
    const uint64_t last = it->second.lookedAt > it->second.at ? it->second.lookedAt : it->second.at;
    if (now < last + kPortLookSpacingMs) return false;
    it->second.lookedAt = now;
  }
  int err = -1;
  TcpReachFailure(host, port > 0 ? static_cast<int>(port) : 3306, kPortLookTimeoutMs, &err);
  return err == 0;
}

void NoteMysqlAddressFailed(const std::string& where, uint64_t now, bool refused) {
  MysqlReachTable& t = MysqlReach();
  std::lock_guard<std::mutex> g(t.lock);
  MysqlAddressFailure& f = t.failed[where];
  f.at = now == 0 ? 1 : now;
  f.refused = refused;
  f.lookedAt = 0;
}

void NoteMysqlAddressUnusable(const std::string& where, uint64_t now) {
  MysqlReachTable& t = MysqlReach();
  std::lock_guard<std::mutex> g(t.lock);
  MysqlAddressFailure& f = t.failed[where];
  f.at = now == 0 ? 1 : now;
  f.refused = false;
  f.lookedAt = 0;
  uint64_t& at = t.unusable[where];
  if (at == 0) t.unusableCount.fetch_add(1);
  at = now == 0 ? 1 : now;
}

// Whether a statement on another connection found the node unusable after
// a connection there was opened at openedAt.
bool MysqlAddressUnusableSince(const std::string& where, uint64_t openedAt) {
  MysqlReachTable& t = MysqlReach();
  if (t.unusableCount.load() == 0) return false;
  std::lock_guard<std::mutex> g(t.lock);
  auto it = t.unusable.find(where);
  return it != t.unusable.end() && it->second >= openedAt;
}

void NoteMysqlAddressReached(const std::string& listKey, const std::string& where) {
  MysqlReachTable& t = MysqlReach();
  std::lock_guard<std::mutex> g(t.lock);
  t.failed.erase(where);
  t.reached[listKey] = where;
}

// The second column of the first row a SHOW statement gives ("" for none).
std::string MysqlShowValue(MYSQL* m, const char* sql) {
  if (mysql_real_query(m, sql, strlen(sql)) != 0) return "";
  std::unique_ptr<MYSQL_RES, void (*)(MYSQL_RES*)> res(mysql_store_result(m), mysql_free_result);
  if (!res || mysql_num_fields(res.get()) < 2) return "";
  MYSQL_ROW row = mysql_fetch_row(res.get());
  return row && row[1] ? row[1] : "";
}

// Whether a Galera node is ready for statements (any other server is):
// SHOW answers on a node outside the primary component too.
bool MysqlNodeReady(MYSQL* m) {
  if (MysqlShowValue(m, "SHOW VARIABLES LIKE 'wsrep_on'") != "ON") return true;
  return MysqlShowValue(m, "SHOW STATUS LIKE 'wsrep_ready'") != "OFF";
}

void RegistryAdd(MYSQL* m) {
  std::lock_guard<std::mutex> lock(RegistryLock());
  int empty = -1;
  for (int i = 0; i < kRegistrySize; ++i) {
    if (g_lost[i] == m) return;
    if (!g_lost[i] && empty < 0) empty = i;
  }
  if (empty < 0) return;
  g_lost[empty] = m;
  g_lostCount.fetch_add(1);
}

bool RegistryHas(MYSQL* m) {
  if (g_lostCount.load() <= 0) return false;
  std::lock_guard<std::mutex> lock(RegistryLock());
  for (MYSQL* p : g_lost) {
    if (p == m) return true;
  }
  return false;
}

void RegistryRemove(MYSQL* m) {
  std::lock_guard<std::mutex> lock(RegistryLock());
  for (MYSQL*& p : g_lost) {
    if (p == m) {
      p = nullptr;
      g_lostCount.fetch_sub(1);
    }
  }
}

int ClampCount(uint64_t n) { return n > static_cast<uint64_t>(INT_MAX) ? INT_MAX : static_cast<int>(n); }

// Closes a prepared statement handle on every path out of a call.
struct StmtCloser {
  void operator()(MYSQL_STMT* st) const { mysql_stmt_close(st); }
};

// Frees a result set on every path out of a call.
struct ResultFreer {
  void operator()(MYSQL_RES* r) const { mysql_free_result(r); }
};

// Hands the rows of an executed statement to rowFn in the shape of a plain
// result (an array of NUL-terminated column texts, null for NULL, and their
// lengths), so the column readers work on both statement paths.
template <class Fail>
int DeliverPreparedRows(MYSQL_STMT* st, querypostrowcopyfunc rowFn, void* user, Fail fail) {
  // The field count of this execution: a statement kept from an earlier
  // call may answer more or fewer columns after its table changed.
  const size_t n = mysql_stmt_field_count(st);
  if (n == 0) return mysql_stmt_errno(st) ? fail() : 0;
  std::vector<MYSQL_BIND> binds(n);
  std::vector<std::vector<char>> bufs(n, std::vector<char>(256));
  std::vector<unsigned long> lengths(n);
  std::vector<my_bool> nulls(n);
  std::vector<char*> row(n);
  memset(binds.data(), 0, sizeof(MYSQL_BIND) * n);
  for (size_t i = 0; i < n; ++i) {
    binds[i].buffer_type = MYSQL_TYPE_STRING;
    binds[i].buffer = bufs[i].data();
    binds[i].buffer_length = static_cast<unsigned long>(bufs[i].size() - 1);
    binds[i].length = &lengths[i];
    binds[i].is_null = &nulls[i];
  }
  if (n > 0 && mysql_stmt_bind_result(st, binds.data()) != 0) return fail();
  uint64_t rows = 0;
  for (;;) {
    bool grown = false;
    const int rc = mysql_stmt_fetch(st);
    if (rc == MYSQL_NO_DATA) break;
    if (rc != 0 && rc != MYSQL_DATA_TRUNCATED) return fail();
    for (size_t i = 0; i < n; ++i) {
      if (nulls[i]) {
        row[i] = nullptr;
        continue;
      }
      if (lengths[i] > binds[i].buffer_length) {
        grown = true;
        bufs[i].resize(lengths[i] + 1);
        binds[i].buffer = bufs[i].data();
        binds[i].buffer_length = lengths[i];
        if (mysql_stmt_fetch_column(st, &binds[i], static_cast<unsigned>(i), 0) != 0) return fail();
        binds[i].buffer_length = static_cast<unsigned long>(bufs[i].size() - 1);
      }
      bufs[i][lengths[i]] = 0;
      row[i] = bufs[i].data();
    }
    // A grown buffer must be bound again before the next fetch.
    if (grown && mysql_stmt_bind_result(st, binds.data()) != 0) return fail();
    rowFn(user, row.data(), lengths.data(), static_cast<int>(n));
    ++rows;
  }
  return ClampCount(rows);
}

// The two-phase rows of SelectPrepared: result records without storage are
// bound, so each fetch reports the lengths and NULL flags (and truncation);
// rowFn names storage in the records, and the values are copied into it.
template <class Fail>
int DeliverTwoPhaseRows(MYSQL_STMT* st, querypostrowcopyfunc rowFn, void* user, Fail fail) {
  const unsigned int n = mysql_stmt_field_count(st);
  if (n < 1) return 0;
  std::vector<MYSQL_BIND> binds(n);
  std::vector<unsigned long> lengths(n);
  std::vector<my_bool> nulls(n);
  auto reset = [&] {
    memset(binds.data(), 0, sizeof(MYSQL_BIND) * n);
    for (unsigned int i = 0; i < n; ++i) {
      binds[i].buffer_type = MYSQL_TYPE_STRING;
      binds[i].length = &lengths[i];
      binds[i].is_null = &nulls[i];
    }
  };
  reset();
  if (mysql_stmt_bind_result(st, binds.data()) != 0) return fail();
  for (;;) {
    const int rc = mysql_stmt_fetch(st);
    if (rc == MYSQL_NO_DATA) break;
    if (rc != 0 && rc != MYSQL_DATA_TRUNCATED) return fail();
    rowFn(user, binds.data(), nullptr, static_cast<int>(n));
    for (unsigned int i = 0; i < n; ++i) {
      // A column the callback gave no storage is left unread.
      if (nulls[i] || !binds[i].buffer) continue;
      if (mysql_stmt_fetch_column(st, &binds[i], i, 0) != 0) return fail();
    }
    reset();
  }
  return ClampCount(mysql_stmt_num_rows(st));
}

}  // namespace

void CDBU::SetReopenClockForTest(ClockFn clock) { g_clock.store(clock ? clock : &MonotonicMs); }

int CDBU::MysqlTransactionOpen() const {
  return mysql_ && (mysql_->server_status & SERVER_STATUS_IN_TRANS) != 0 ? 1 : 0;
}

MYSQL* CDBU::OpenMysqlAt(const nv_mysql_address_t& address, bool utf8, bool oneOfMany, std::string* failure,
                         bool* refused) {
  *refused = false;
  MYSQL* m = mysql_init(nullptr);
  if (!m) {
    *failure = "mysql_init() failed";
    return nullptr;
  }
  unsigned int connectTimeout = loginTimeout_ < 1 ? 29 : static_cast<unsigned>(loginTimeout_);
  // A node of a list that does not answer is left for the next one: a
  // handshake on a live node takes milliseconds.
  if (oneOfMany && connectTimeout > kMysqlListConnectTimeoutS) connectTimeout = kMysqlListConnectTimeoutS;
  const unsigned int ioTimeout = queryTimeout_ < 1 ? 120 : static_cast<unsigned>(queryTimeout_);
  mysql_optionsv(m, MYSQL_OPT_CONNECT_TIMEOUT, &connectTimeout);
  mysql_optionsv(m, MYSQL_OPT_READ_TIMEOUT, &ioTimeout);
  mysql_optionsv(m, MYSQL_OPT_WRITE_TIMEOUT, &ioTimeout);
  int (*ioWait)(my_socket, my_bool, int) = MysqlIoWait;
  mysql_optionsv(m, MARIADB_OPT_IO_WAIT, ioWait);
  if (utf8) mysql_optionsv(m, MYSQL_SET_CHARSET_NAME, "utf8mb4");
  // TLS stays as the server offers it unless required; when required, the
  // server's certificate and host name are checked unless verify is off.
  my_bool enforce = tls_ ? 1 : 0;
  my_bool verify = tls_ && tlsVerify_ ? 1 : 0;
  mysql_optionsv(m, MYSQL_OPT_SSL_ENFORCE, &enforce);
  mysql_optionsv(m, MYSQL_OPT_SSL_VERIFY_SERVER_CERT, &verify);
  if (verify && tlsCa_[0]) mysql_optionsv(m, MYSQL_OPT_SSL_CA, tlsCa_);
  const unsigned int port = address.port != 0 ? address.port : static_cast<unsigned>(port_);
  const char* host = address.host.empty() ? nullptr : address.host.c_str();
  const uint64_t began = MonotonicMs();
  if (!mysql_real_connect(m, host, user_, password_[0] ? password_ : nullptr, database_[0] ? database_ : nullptr,
                          port, nullptr, CLIENT_FOUND_ROWS)) {
    // The server's (or the client library's) own reason: access denied,
    // unknown database. A connect the client library could not make names
    // only a number that is not its cause: one timed connect says why.
    std::string reason = mysql_error(m) ? mysql_error(m) : "";
    const unsigned int code = mysql_errno(m);
    const int tcpPort = port > 0 ? static_cast<int>(port) : 3306;
    if ((code == CR_CONN_HOST_ERROR || code == CR_CONNECTION_ERROR || code == CR_SERVER_LOST) && host &&
        host[0] != '/' && MonotonicMs() - began >= connectTimeout * 1000ull) {
      // The time-out itself is the reason: a second look would only wait
      // as long again.
      reason = "Can't connect to server on '" + address.host + "' port " + std::to_string(tcpPort) +
               ": no answer within " + std::to_string(connectTimeout) + " s";
    } else if ((code == CR_CONN_HOST_ERROR || code == CR_CONNECTION_ERROR) && host && host[0] != '/') {
      int err = -1;
      const std::string why = TcpReachFailure(host, tcpPort, 2000, &err);
      if (!why.empty())
        reason = "Can't connect to server on '" + address.host + "' port " + std::to_string(tcpPort) + ": " + why;
      *refused = err == ECONNREFUSED;
    }
    *failure = reason;
    mysql_close(m);
    return nullptr;
  }
  return m;
}

MYSQL* CDBU::OpenMysqlConnection(bool utf8, bool reopen, std::string* failure, bool* tried) {
  if (tried) *tried = false;
  std::vector<nv_mysql_address_t> list;
  std::string why;
  if (ParseMysqlAddressList(server_, &list, &why) != 0) {
    *failure = "mysql_real_connect() not tried: " + why;
    return nullptr;
  }
  const std::string listKey = server_;
  const ClockFn clock = g_clock.load();
  std::vector<size_t> order = MysqlTryOrder(listKey, list, static_cast<uint32_t>(port_));
  std::string reasons;
  size_t reasonCount = 0;
  for (size_t i : order) {
    const std::string where = MysqlAddressText(list[i], static_cast<uint32_t>(port_));
    const uint64_t now = clock();
    // A reopen passes over an address that failed moments ago (another
    // connection of the process found it down) and goes on to the next,
    // unless nothing listened there then and its port answers now.
    const unsigned int port = list[i].port != 0 ? list[i].port : static_cast<unsigned>(port_);
    if (reopen && MysqlAddressFailedRecently(where, now) &&
        !MysqlAddressListensAgain(where, list[i].host, port, now)) {
      reasons += std::string(reasonCount++ ? "; " : "") + where + ": failed less than 3 s ago, not tried again yet";
      continue;
    }
    if (tried) *tried = true;
    std::string reason;
    bool refused = false;
    MYSQL* m = OpenMysqlAt(list[i], utf8, list.size() > 1, &reason, &refused);
    // A node of a list that takes connections but stands outside its
    // cluster's primary component would answer every statement with 1047.
    if (m && list.size() > 1 && !MysqlNodeReady(m)) {
      mysql_close(m);
      m = nullptr;
      reason = "the node is outside its cluster's primary component (wsrep_ready is OFF)";
    }
    if (m) {
      NoteMysqlAddressReached(listKey, where);
      mysqlReached_ = where;
      mysqlOpenedAt_ = clock();
      mysqlReachedIndex_ = static_cast<int>(i) + 1;
      mysqlAddressCount_ = static_cast<int>(list.size());
      return m;
    }
    if (reason == "mysql_init() failed") {
      *failure = reason;
      return nullptr;
    }
    NoteMysqlAddressFailed(where, now, refused);
    reasons += std::string(reasonCount++ ? "; " : "") + (list.size() > 1 ? where + ": " : "") + reason;
  }
  if (list.size() == 1)
    *failure = std::string("mysql_real_connect() failed") + (reasons.empty() ? "" : ": " + reasons);
  else
    *failure = "mysql_real_connect() failed at each of the " + std::to_string(list.size()) +
               " addresses of the list: " + reasons;
  return nullptr;
}

std::string CDBU::ConnectedServerText() {
  std::lock_guard<std::recursive_mutex> lock(statementLock_);
  if (dialect_ != kMysql || !mysql_) return "";
  std::string text = mysqlReached_;
  if (mysqlAddressCount_ > 1)
    text += " (address " + std::to_string(mysqlReachedIndex_) + " of the " + std::to_string(mysqlAddressCount_) +
            " in the list)";
  const char* version = mysql_get_server_info(mysql_);
  if (version && *version) text += ", server " + std::string(version);
  return text;
}

int CDBU::ConnectMysql(const char* server) {
  if (mysql_) DisconnectFromDBServer_mysql();
  if (!server || strlen(server) > static_cast<size_t>(kTextMax)) {
    lastErrorCode_ = -1;
    snprintf(lastErrorText_, sizeof lastErrorText_, "%s",
             "database server address is missing or longer than the supported maximum");
    return -1;
  }
  copy_bounded_390(server_, server);
  std::string failure;
  MYSQL* m = OpenMysqlConnection(utf8Mode_ != 0, false, &failure, nullptr);
  if (!m) {
    SetLastError(-1, failure.c_str());
    return -1;
  }
  mysql_ = m;
  mysqlThreadId_ = mysql_thread_id(m);
  ++mysqlSession_;
  return 0;
}

int CDBU::DisconnectFromDBServer_mysql() {
  if (!mysql_) return -1;
  if (mysql_thread_id(mysql_) != mysqlThreadId_) {
    SetLastError(-1, "DisconnectFromDBServer_mysql(): Connect was performed using a different thread");
  }
  RegistryRemove(mysql_);
  mysql_close(mysql_);
  // Closed after their connection: the client library then only frees them
  // (nothing is sent on a connection that may be gone).
  mysqlStatements_->Clear();
  mysql_ = nullptr;
  mysqlThreadId_ = 0;
  return 0;
}

const char* CDBU::ClassifyMysqlError(uint32_t code, const char* clientText) {
  CDBUThreadState& t = DbuThreadState();
  t.lastFailed = this;
  t.lastCode = static_cast<int32_t>(code);
  t.transient = 0;
  bool lost = false;
  switch (code) {
    case CR_SERVER_GONE_ERROR:  // 2006
    case CR_SERVER_LOST:        // 2013
    case 2055:                  // lost at a system call
      lost = true;
      break;
    case 1053:  // server shutdown in progress
    case 1927:  // connection killed
      if (mysql_) RegistryAdd(mysql_);
      lost = true;
      break;
    case 4031: {  // disconnected for inactivity (MySQL servers only)
      const char* version = mysql_ ? mysql_get_server_info(mysql_) : nullptr;
      if (version && *version && !strstr(version, "MariaDB") && !strstr(version, "-maria-")) {
        RegistryAdd(mysql_);
        lost = true;
      }
      break;
    }
    case 1047:  // outside the cluster's primary component (Galera): the
                // statement was not run there, and none will be
    case 1180:  // the node failed the commit (Galera lost its component)
      if (mysql_) {
        RegistryAdd(mysql_);
        NoteMysqlAddressUnusable(mysqlReached_, g_clock.load()());
        LogPrintf("[db] the database server at %s answered \"%s\" (error %u): its connections move to the next "
                  "node of the list", mysqlReached_.c_str(), clientText ? clientText : "", code);
      }
      lost = true;
      break;
    case 1205:
    case 1213:
      t.transient = 1;
      break;
    default:
      break;
  }
  if (lost) {
    t.lost = this;
    return kLost;
  }
  return clientText ? clientText : "";
}

const char* CDBU::ClassifyMysqlSilence(bool reads) {
  static thread_local char text[kErrorMax + 1];
  CDBUThreadState& t = DbuThreadState();
  t.lastFailed = this;
  t.lastCode = CR_SERVER_LOST;
  t.transient = 0;
  t.lost = this;
  t.unanswered = reads ? 0 : 1;
  const int32_t seconds = (t_waitRanOutMs + 999) / 1000;
  NoteMysqlAddressUnusable(mysqlReached_, g_clock.load()());
  snprintf(text, sizeof text,
           "mysql: the database server at %s sent nothing for %d s during a statement: the connection was closed "
           "and is reopened on the next node of the list before the next statement%s",
           mysqlReached_.c_str(), static_cast<int>(seconds),
           reads ? "" : " (whether the change was stored is unknown, so it is not sent again)");
  LogPrintf("[db] %s", text + 7);
  return text;
}

CDBUStatementBound::CDBUStatementBound(int32_t ms) : before_(t_statementBoundMs) {
  t_statementBoundMs = ms > 0 ? ms : kMysqlStatementWaitMs;
}

CDBUStatementBound::~CDBUStatementBound() { t_statementBoundMs = before_; }

int32_t CDBUStatementBound::Current() { return t_statementBoundMs; }

int CDBU::mysql_reopen_if_lost() {
  if (!mysql_) return 0;
  // A node another connection found silent or outside its cluster's
  // primary component is left before a statement is sent to it.
  if (mysql_get_socket(mysql_) != MARIADB_INVALID_SOCKET && !RegistryHas(mysql_) &&
      !MysqlAddressUnusableSince(mysqlReached_, mysqlOpenedAt_))
    return 0;
  const char* charset = mysql_character_set_name(mysql_);
  const bool utf8 = charset && strcmp(charset, "utf8mb4") == 0;
  const std::string before = mysqlReached_;
  std::string failure;
  bool tried = false;
  MYSQL* m = OpenMysqlConnection(utf8, true, &failure, &tried);
  if (!m) {
    // Every address failed, now or moments ago: refused until one of them
    // may be tried again.
    if (tried) LogPrintf("[db] a lost database connection could not be reopened: %s", failure.c_str());
    SetLastError(-1, kReopenFailed);
    return -1;
  }
  DisconnectFromDBServer_mysql();
  mysql_ = m;
  mysqlThreadId_ = mysql_thread_id(m);
  ++mysqlSession_;
  LogPrintf("[db] a lost database connection to %s was reopened: connected to %s", before.c_str(),
            ConnectedServerText().c_str());
  return 0;
}

void CDBU::MarkMysqlSessionCounted() {
  // A session that could not be told counts as an outside writer: its
  // writes only make the kept copies load again.
  static const char kMark[] = "SET @nrvn_s_counted_writer = 1";
  if (mysql_ && mysql_real_query(mysql_, kMark, sizeof kMark - 1) == 0) mysqlCountedSession_ = mysqlSession_;
}

int CDBU::mysql_mariadbc_send_statement(const char* sql, int32_t len, int64_t* newId, querypostrowcopyfunc rowFn,
                                        void* user) {
  if (!mysql_) {
    SetLastError(-1, kNotConnected);
    return -1;
  }
  const unsigned long n = len < 0 ? strlen(sql) : static_cast<unsigned long>(len);
  CMysqlStatementWait wait;
  if (mysql_real_query(mysql_, sql, n) == 0) {
    if (!rowFn) {
      const my_ulonglong affected = mysql_affected_rows(mysql_);
      if (affected != static_cast<my_ulonglong>(~0ULL)) {
        if (newId) *newId = static_cast<int64_t>(mysql_insert_id(mysql_));
        return ClampCount(affected);
      }
      // A statement that returned rows anyway: drop them like a write.
      std::unique_ptr<MYSQL_RES, ResultFreer> res(mysql_store_result(mysql_));
      if (res) return 0;
    } else {
      std::unique_ptr<MYSQL_RES, ResultFreer> res(mysql_use_result(mysql_));
      if (!res) {
        if (mysql_errno(mysql_) == 0) return 0;
      } else {
        const unsigned int columns = mysql_num_fields(res.get());
        uint64_t rows = 0;
        while (MYSQL_ROW row = mysql_fetch_row(res.get())) {
          unsigned long* lengths = mysql_fetch_lengths(res.get());
          rowFn(user, row, lengths, static_cast<int>(columns));
          ++rows;
        }
        if (mysql_errno(mysql_) == 0) return ClampCount(rows);
      }
    }
  }
  const uint32_t code = mysql_errno(mysql_);
  const char* text =
      wait.RanOut() ? ClassifyMysqlSilence(rowFn != nullptr) : ClassifyMysqlError(code, mysql_error(mysql_));
  SetLastError(static_cast<int32_t>(code), text);
  return -1;
}

int CDBU::mysql_mariadbc_send_statement_prepared(const char* sql, int32_t len, CDBUBindList* values,
                                                 int64_t* newId, querypostrowcopyfunc rowFn, void* user,
                                                 bool twoPhaseRows) {
  if (!mysql_) {
    SetLastError(-1, kNotConnected);
    return -1;
  }
  const unsigned long n = len < 0 ? strlen(sql) : static_cast<unsigned long>(len);
  const std::string_view text(sql, n);
  // A statement kept from an earlier call on this connection skips the
  // prepare round trip. The client library cannot follow a result whose
  // columns changed since the prepare (the table was altered): such a
  // statement is dropped before any row and the text prepared afresh.
  if (MYSQL_STMT* kept = mysqlStatements_->Take(text)) {
    bool stale = false;
    const int rc = mysql_run_prepared(kept, text, values, newId, rowFn, user, twoPhaseRows, &stale);
    if (!stale) return rc;
  }
  return mysql_run_prepared(nullptr, text, values, newId, rowFn, user, twoPhaseRows, nullptr);
}

int CDBU::mysql_run_prepared(st_mysql_stmt* kept, std::string_view text, CDBUBindList* values, int64_t* newId,
                             querypostrowcopyfunc rowFn, void* user, bool twoPhaseRows, bool* stale) {
  CMysqlStatementWait wait;
  std::unique_ptr<MYSQL_STMT, StmtCloser> st(kept ? kept : mysql_stmt_init(mysql_));
  if (!st) {
    SetLastError(CR_OUT_OF_MEMORY, ClassifyMysqlError(CR_OUT_OF_MEMORY, "MySQL client ran out of memory"));
    return -1;
  }
  auto fail = [&] {
    const uint32_t code = mysql_stmt_errno(st.get());
    if (stale && code == CR_NEW_STMT_METADATA) {
      *stale = true;
      return -1;
    }
    SetLastError(static_cast<int32_t>(code), wait.RanOut() ? ClassifyMysqlSilence(rowFn != nullptr)
                                                           : ClassifyMysqlError(code, mysql_stmt_error(st.get())));
    return -1;
  };
  if (!kept && mysql_stmt_prepare(st.get(), text.data(), static_cast<unsigned long>(text.size())) != 0) return fail();
  const unsigned long markers = mysql_stmt_param_count(st.get());
  const int32_t count = values ? values->Count() : 0;
  if (count > 0 && static_cast<unsigned long>(count) != markers) {
    SetLastError(-1,
                 "mysql_mariadbc_send_statement_prepared(): parameter data count does not match statement marker "
                 "count");
    return -1;
  }
  if (count == 0 && markers > 0) return -1;
  std::vector<MYSQL_BIND> binds(static_cast<size_t>(count));
  std::vector<unsigned long> lengths(static_cast<size_t>(count));
  memset(binds.data(), 0, sizeof(MYSQL_BIND) * binds.size());
  int i = 0;
  static char empty[1] = {0};
  for (CDBUBindValue* v = count > 0 ? values->First() : nullptr; v; v = v->next, ++i) {
    MYSQL_BIND& b = binds[static_cast<size_t>(i)];
    switch (v->kind) {
      case CDBUBindValue::kText:
      case CDBUBindValue::kBlob:
        b.buffer_type = v->kind == CDBUBindValue::kText ? MYSQL_TYPE_STRING : MYSQL_TYPE_BLOB;
        b.buffer = v->bytes.Data() ? v->bytes.Data() : empty;
        lengths[static_cast<size_t>(i)] = static_cast<unsigned long>(v->bytes.Length());
        b.buffer_length = lengths[static_cast<size_t>(i)];
        b.length = &lengths[static_cast<size_t>(i)];
        break;
      case CDBUBindValue::kInt32:
      case CDBUBindValue::kUint32:
        b.buffer_type = MYSQL_TYPE_LONG;
        b.buffer = &v->value;  // little-endian: the low 32 bits come first
        b.is_unsigned = v->kind == CDBUBindValue::kUint32;
        break;
      case CDBUBindValue::kInt64:
      case CDBUBindValue::kUint64:
        b.buffer_type = MYSQL_TYPE_LONGLONG;
        b.buffer = &v->value;
        b.is_unsigned = v->kind == CDBUBindValue::kUint64;
        break;
      default:
        SetLastError(-1, "mysql_mariadbc_send_statement_prepared(): a value of unknown kind - statement not run");
        return -1;
    }
  }
  if (count > 0 && mysql_stmt_bind_param(st.get(), binds.data()) != 0) return fail();
  if (mysql_stmt_execute(st.get()) != 0) return fail();
  int result = 0;
  if (rowFn && twoPhaseRows) {
    result = DeliverTwoPhaseRows(st.get(), rowFn, user, fail);
  } else if (rowFn) {
    result = DeliverPreparedRows(st.get(), rowFn, user, fail);
  } else {
    const my_ulonglong affected = mysql_stmt_affected_rows(st.get());
    if (affected == static_cast<my_ulonglong>(~0ULL)) return fail();
    if (newId) *newId = static_cast<int64_t>(mysql_stmt_insert_id(st.get()));
    result = ClampCount(affected);
  }
  // A clean run leaves the statement ready for the next call with this text.
  if (result >= 0 && mysql_stmt_free_result(st.get()) == 0) mysqlStatements_->Give(text, st.release());
  return result;
}
