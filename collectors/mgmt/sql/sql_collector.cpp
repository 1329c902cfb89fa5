// CollectSql: the settings, the driver chosen by name, the reading, and the
// read-only SQLite path.
#include "collectors/mgmt/sql/sql_collector.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <climits>
#include <cstdlib>

#include "collect/collect_context.h"
#include "collect/collect_job.h"
#include "collect/collect_note.h"
#include "collect/collect_stop.h"
#include "collect/nv_reading.h"
#include "collect/settings/setting_port.h"
#include "collect/settings/settings_text.h"
#include "collectors/mgmt/sql/mssql_query.h"
#include "collectors/mgmt/sql/mysql_query.h"
#include "collectors/mgmt/sql/pg_client.h"
#include "collectors/net/net_collectors.h"
#include "platform/host/monotonic_clock.h"
#include "service/datahome/data_home.h"

namespace {

int Fail(const std::string& reason) {
  CollectNoteFromText(reason);
  return -1;
}

// Ends a running SQLite statement at its deadline or at a stop request.
struct SqliteBudget {
  int64_t deadline = 0;
  bool timedOut = false;
  bool stopped = false;
};

int SqliteProgress(void* p) {
  auto* b = static_cast<SqliteBudget*>(p);
  if (CollectStopRequested()) b->stopped = true;
  else if (static_cast<int64_t>(MonotonicMs()) >= b->deadline) b->timedOut = true;
  return b->stopped || b->timedOut ? 1 : 0;
}

bool Within(const std::string& path, const std::string& folder) {
  if (folder.empty()) return false;
  std::string f = folder;
  while (f.size() > 1 && f.back() == '/') f.pop_back();
  return path == f || path.compare(0, f.size() + 1, f + "/") == 0;
}

// The checks on an SQLite target: absolute, an existing regular file that
// is no link, outside the data home and none of the service's own files.
// Empty when allowed, else the reason; *real is the resolved path.
std::string SqlitePathRefusal(const std::string& path, std::string* real) {
  if (path.empty() || path[0] != '/') return "The SQLite database path must be absolute.";
  struct stat st {};
  if (lstat(path.c_str(), &st) != 0) return "The SQLite database file " + path + " does not exist.";
  if (S_ISLNK(st.st_mode)) return "The SQLite database path " + path + " is a symbolic link, which is not followed.";
  if (!S_ISREG(st.st_mode)) return "The SQLite database path " + path + " is not a regular file.";
  char resolved[PATH_MAX];
  if (!realpath(path.c_str(), resolved)) return "The SQLite database path " + path + " cannot be resolved.";
  *real = resolved;
  char home[PATH_MAX] = {0};
  DataHomeGet(home, sizeof home);
  char homeReal[PATH_MAX] = {0};
  const std::string homeText = home[0] && realpath(home, homeReal) ? homeReal : home;
  if (Within(*real, homeText))
    return "The SQLite database " + path + " lies in the service's data folder, which the sensor may not read.";
  const size_t slash = real->rfind('/');
  const std::string name = real->substr(slash + 1);
  if (name == "events.db" || name == "flows.db")
    return "The SQLite database " + path + " is one of the service's own files, which the sensor may not read.";
  return {};
}

}  // namespace

void SqliteFirstValueRow(SqlQueryOutcome* outcome, sqlite3_stmt* row) {
  ++outcome->rows;
  if (!outcome->hasValue && sqlite3_column_count(row) >= 1) {
    outcome->value = sqlite3_column_double(row, 0);
    outcome->hasValue = true;
  }
}

int SqlQuerySqlite(const std::string& path, const std::string& query, int timeoutMs, SqlQueryOutcome* outcome) {
  outcome->driver = 1;
  std::string real;
  const std::string refused = SqlitePathRefusal(path, &real);
  if (!refused.empty()) {
    outcome->reason = refused;
    return -1;
  }
  sqlite3* db = nullptr;
  if (sqlite3_open_v2(real.c_str(), &db, SQLITE_OPEN_READONLY | SQLITE_OPEN_NOFOLLOW, nullptr) != SQLITE_OK) {
    outcome->reason = "The SQLite database " + path + " could not be opened for reading.";
    sqlite3_close(db);
    return -1;
  }
  int on = 1;
  sqlite3_db_config(db, SQLITE_DBCONFIG_DEFENSIVE, 1, &on);
  sqlite3_db_config(db, SQLITE_DBCONFIG_ENABLE_LOAD_EXTENSION, 0, nullptr);
  sqlite3_limit(db, SQLITE_LIMIT_ATTACHED, 0);
  sqlite3_busy_timeout(db, timeoutMs > 0 ? timeoutMs : 1);
  sqlite3_exec(db, "PRAGMA query_only=ON", nullptr, nullptr, nullptr);
  SqliteBudget budget;
  budget.deadline = static_cast<int64_t>(MonotonicMs()) + (timeoutMs > 0 ? timeoutMs : 1);
  sqlite3_progress_handler(db, 1000, SqliteProgress, &budget);
  // The product database keeps its tables under one prefix: such a file is
  // the service's own wherever it lies.
  sqlite3_stmt* stmt = nullptr;
  bool product = false;
  if (sqlite3_prepare_v2(db, "SELECT 1 FROM sqlite_master WHERE name LIKE 'nrvn\\_%' ESCAPE '\\' LIMIT 1", -1, &stmt,
                         nullptr) == SQLITE_OK)
    product = sqlite3_step(stmt) == SQLITE_ROW;
  sqlite3_finalize(stmt);
  stmt = nullptr;
  if (product) {
    sqlite3_close(db);
    outcome->reason = "The SQLite database " + path + " is the service's own database, which the sensor may not read.";
    return -1;
  }
  int result = -1;
  const char* tail = nullptr;
  int rc = sqlite3_prepare_v2(db, query.c_str(), static_cast<int>(query.size()), &stmt, &tail);
  if (rc != SQLITE_OK || !stmt) {
    outcome->reason = rc == SQLITE_OK ? "The SQLite statement is empty."
                                      : "The SQLite statement failed (SQLite error " + std::to_string(rc) + ").";
  } else if (!sqlite3_stmt_readonly(stmt)) {
    outcome->reason = "The SQLite statement would change the database; the sensor only reads.";
  } else {
    while ((rc = sqlite3_step(stmt)) == SQLITE_ROW) SqliteFirstValueRow(outcome, stmt);
    if (rc == SQLITE_DONE) result = outcome->rows;
    else if (budget.stopped) outcome->reason = "The collection was stopped while the SQLite statement ran.";
    else if (budget.timedOut) outcome->reason = "The SQLite statement did not end within the time-out.";
    else outcome->reason = "The SQLite statement failed (SQLite error " + std::to_string(rc) + ").";
  }
  sqlite3_finalize(stmt);
  outcome->endTime = std::chrono::steady_clock::now();
  outcome->ended = true;
  sqlite3_close(db);
  return result;
}

int CollectSql(void* context, const CollectJob& job, std::vector<nv_reading_t>* out) {
  if (!out) return -1;
  out->clear();
  if (job.method != "sql") return Fail("The job's method is not \"sql\".");
  const SqlCollectorContext defaults;
  const SqlCollectorContext& ctx = context ? *static_cast<const SqlCollectorContext*>(context) : defaults;
  const std::string driver = SettingGet(job.cfg, "driver", "mysql");
  const std::string db = SettingGet(job.cfg, "db", "");
  const std::string query = SettingGet(job.cfg, "query", "");
  const std::string metric = SettingGet(job.cfg, "metric", "value");
  const std::string tls = SettingGet(job.cfg, "tls", "");
  if (query.empty()) return Fail("No statement is set (query).");
  const bool postgres = driver == "postgres" || driver == "postgresql";
  if (!postgres && driver != "sqlite" && driver != "mssql" && driver != "mysql")
    return Fail("The driver \"" + driver + "\" is not one of mysql, mssql, postgres, postgresql, sqlite.");
  const int port = SettingPort(job.cfg, "port", postgres ? 5432 : driver == "mssql" ? 1433 : 3306);
  if (driver != "sqlite" && (port < 1 || port > 65535))
    return Fail("The port " + SettingShownValue(job.cfg, "port") + " is not a TCP port.");
  const std::string target = driver == "sqlite" && !db.empty() ? db : job.address;
  if (target.empty()) return Fail("The sensor has no target (device address or db).");
  const bool ownUser = !job.sql_user.empty();
  const std::string& user = ownUser ? job.sql_user : ctx.defaultUser;
  const std::string& password = ownUser ? job.sql_pass : ctx.defaultPassword;
  SqlQueryOutcome outcome;
  const auto start = std::chrono::steady_clock::now();
  const int t = ClampToCollectDeadline(ctx.timeoutMs > 0 ? ctx.timeoutMs : 4000);
  int rc = -1;
  if (postgres) {
    PgTls mode = PgTls::kPrefer;
    if (!tls.empty() && !PgTlsFromText(tls, &mode))
      return Fail("The tls setting \"" + tls + "\" is not one of prefer, verify, off.");
    rc = PgConnectAndQuery(job.address, port, user, password, db, query, t, &outcome.value, &outcome.rows,
                           &outcome.hasValue, mode, &outcome.reason);
    outcome.endTime = std::chrono::steady_clock::now();
    outcome.ended = true;
  } else if (driver == "sqlite") {
    rc = SqlQuerySqlite(target, query, t, &outcome);
  } else if (driver == "mysql") {
    if (!tls.empty() && tls != "verify" && tls != "default")
      return Fail("The tls setting \"" + tls + "\" is not one of default, verify.");
    outcome.driver = 2;
    rc = SqlQueryMysql(target, port, user, password, db, query, t, &outcome, tls == "verify");
  } else {
    if (!tls.empty() && tls != "require" && tls != "default")
      return Fail("The tls setting \"" + tls + "\" is not one of default, require.");
    outcome.driver = 3;
    rc = SqlQueryMssql(target, port, user, password, db, query, t, &outcome, tls == "require");
  }
  const auto end = outcome.ended ? outcome.endTime : std::chrono::steady_clock::now();
  if (rc < 0) return Fail(outcome.reason.empty() ? "The statement failed." : outcome.reason);
  nv_reading_t r = ReadingInit();
  if (metric == "latency") {
    r.value = DurationToMs(std::chrono::duration_cast<std::chrono::nanoseconds>(end - start).count());
  } else if (metric == "rows") {
    r.value = outcome.rows;
  } else {
    // A driver that refused the first value's text says why in its reason.
    if (!outcome.hasValue)
      return Fail(!outcome.reason.empty() ? outcome.reason
                  : outcome.rows == 0     ? "The statement returned no rows, so it gave no value."
                                          : "The statement's first column held no number.");
    r.value = outcome.value;
  }
  out->push_back(r);
  return 0;
}
