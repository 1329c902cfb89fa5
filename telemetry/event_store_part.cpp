// One file of the event store: opening, the schema and its index
// migrations, and the writes of a group with the event ids it is given.
#include "telemetry/event_store_part.h"

#include <sqlite3.h>

#include <string>
#include <thread>

#include "service/crash/crash_guard.h"
#include "service/log/log.h"

namespace {

const char kSchema[] =
    "CREATE TABLE IF NOT EXISTS nv_event (eid INTEGER PRIMARY KEY AUTOINCREMENT, kind INTEGER NOT NULL, "
    "ts_unix INTEGER NOT NULL, source_ip TEXT, did INTEGER, severity INTEGER, facility INTEGER, host TEXT, "
    "app TEXT, msgid TEXT, message TEXT, structured TEXT);"
    "CREATE INDEX IF NOT EXISTS idx_nv_event_ts ON nv_event(ts_unix);";

const char kMigration1[] =
    "BEGIN;"
    "CREATE INDEX IF NOT EXISTS idx_nv_event_did_ts ON nv_event(did, ts_unix);"
    "CREATE INDEX IF NOT EXISTS idx_nv_event_ip_ts ON nv_event(source_ip, ts_unix);"
    "CREATE INDEX IF NOT EXISTS idx_nv_event_kind_ts ON nv_event(kind, ts_unix);"
    "DROP INDEX IF EXISTS idx_nv_event_sev;"
    "CREATE INDEX IF NOT EXISTS idx_nv_event_sev_ts ON nv_event(severity, ts_unix);"
    "PRAGMA user_version=1;"
    "COMMIT;";

const char kMigration2[] =
    "BEGIN;"
    "CREATE INDEX IF NOT EXISTS idx_nv_event_kind_did_ts ON nv_event(kind, did, ts_unix);"
    "CREATE INDEX IF NOT EXISTS idx_nv_event_kind_ip_ts ON nv_event(kind, source_ip, ts_unix);"
    "PRAGMA user_version=2;"
    "COMMIT;";

// The availability reads ask for kind 4 only, so their two indexes hold the
// rows of that kind alone: every other event (syslog, traps, event logs)
// then fills five indexes, not seven. The reads of other kinds by device or
// address go by idx_nv_event_did_ts and idx_nv_event_ip_ts.
const char kMigration3[] =
    "BEGIN;"
    "DROP INDEX IF EXISTS idx_nv_event_kind_did_ts;"
    "DROP INDEX IF EXISTS idx_nv_event_kind_ip_ts;"
    "CREATE INDEX IF NOT EXISTS idx_nv_event_avail_did_ts ON nv_event(did, ts_unix) WHERE kind = 4;"
    "CREATE INDEX IF NOT EXISTS idx_nv_event_avail_ip_ts ON nv_event(source_ip, ts_unix) WHERE kind = 4;"
    "PRAGMA user_version=3;"
    "COMMIT;";

const char* MigrationText(int version) {
  return version == 1 ? kMigration1 : version == 2 ? kMigration2 : kMigration3;
}

const char* MigrationName(int version) {
  return version == 1 ? "indexes" : version == 2 ? "availability indexes" : "availability indexes of kind 4 only";
}

// The event id is given: ids are unique and in order across the files of
// the store, so no file numbers its own rows.
const char kInsertColumns[] =
    " nv_event (eid, kind, ts_unix, source_ip, did, severity, facility, host, app, msgid, message, structured) "
    "VALUES ";
constexpr int kInsertParams = 12;

// The insert of rows rows in one statement: "INSERT INTO" for the one-row
// insert. The many-row ones are "INSERT OR FAIL": a failing row leaves the
// rows before it in place, so SQLite keeps no statement journal for them
// (with the default ABORT each many-row insert wrote its journal to a
// temporary file, which cost more than it saved); the failing row is then
// tried alone.
std::string InsertText(int rows) {
  std::string sql = rows == 1 ? "INSERT INTO" : "INSERT OR FAIL INTO";
  sql += kInsertColumns;
  for (int i = 0; i < rows; ++i) sql += i ? ",(?,?,?,?,?,?,?,?,?,?,?,?)" : "(?,?,?,?,?,?,?,?,?,?,?,?)";
  return sql;
}

const char* OrNull(const char* text) { return text ? text : "(null)"; }

// Runs a migration batch; a batch cut off by an error leaves its
// transaction rolled back, so the version stays as it was. 0 / -1 with the
// error text.
int RunMigration(sqlite3* db, int version, std::string* error) {
  char* message = nullptr;
  const int rc = sqlite3_exec(db, MigrationText(version), nullptr, nullptr, &message);
  if (rc == SQLITE_OK) return 0;
  *error = OrNull(message);
  sqlite3_free(message);
  if (!sqlite3_get_autocommit(db)) sqlite3_exec(db, "ROLLBACK;", nullptr, nullptr, nullptr);
  return -1;
}

// The user_version, -1 when it cannot be read.
int UserVersion(sqlite3* db) {
  sqlite3_stmt* st = nullptr;
  if (sqlite3_prepare_v2(db, "PRAGMA user_version", -1, &st, nullptr) != SQLITE_OK) return -1;
  int version = 0;
  const int rc = sqlite3_step(st);
  if (rc == SQLITE_ROW)
    version = sqlite3_column_int(st, 0);
  else if (rc != SQLITE_DONE)
    version = -1;
  sqlite3_finalize(st);
  return version;
}

// The first column of the statement's first row, -1 when none.
int64_t PragmaNumber(sqlite3* db, const char* sql) {
  sqlite3_stmt* st = nullptr;
  if (sqlite3_prepare_v2(db, sql, -1, &st, nullptr) != SQLITE_OK) return -1;
  const int64_t value = sqlite3_step(st) == SQLITE_ROW ? sqlite3_column_int64(st, 0) : -1;
  sqlite3_finalize(st);
  return value;
}

// 1 when the table holds a row, 0 when empty, -1 when the check failed.
int HasRows(sqlite3* db) {
  sqlite3_stmt* st = nullptr;
  if (sqlite3_prepare_v2(db, "SELECT eid FROM nv_event LIMIT 1", -1, &st, nullptr) != SQLITE_OK) return -1;
  const int rc = sqlite3_step(st);
  sqlite3_finalize(st);
  return rc == SQLITE_ROW ? 1 : rc == SQLITE_DONE ? 0 : -1;
}

// The background index build on a connection of its own; it holds nothing of
// the store, which may be closed while it runs.
void MigrateInBackground(std::string path, int version) {
  CrashGuardThreadEnter();
  sqlite3* db = nullptr;
  if (sqlite3_open_v2(path.c_str(), &db, SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE, nullptr) != SQLITE_OK) {
    sqlite3_close(db);
    CrashGuardThreadExit();
    return;
  }
  sqlite3_busy_timeout(db, CEventStorePart::kBusyMillis);
  LogPrintf("[eventstore] migration v%d (%s) starting in the background\n", version, MigrationName(version));
  std::string error;
  if (RunMigration(db, version, &error) == 0)
    LogPrintf("[eventstore] migration v%d complete\n", version);
  else
    LogPrintf("[eventstore] migration v%d failed (will retry next start): %s\n", version, error.c_str());
  sqlite3_close(db);
  CrashGuardThreadExit();
}

// Migration `version` of a file below it: on a background thread when the
// table holds rows, at once on this connection otherwise (its outcome does
// not change the open).
void Migrate(sqlite3* db, const char* path, int version) {
  if (HasRows(db) == 1) {
    try {
      std::thread(MigrateInBackground, std::string(path), version).detach();
      return;
    } catch (...) {
      // no thread to spare: the build runs here
    }
  }
  std::string error;
  if (RunMigration(db, version, &error) != 0)
    LogPrintf("[eventstore] migration v%d failed (will retry next start): %s\n", version, error.c_str());
}

// A slot's text is bound without a copy: the statement is stepped and reset
// while the event is still held.
void BindText(sqlite3_stmt* st, int index, const std::string& text) {
  sqlite3_bind_text(st, index, text.c_str(), -1, SQLITE_STATIC);
}

// The event's id and eleven values from parameter first + 1 on.
void BindEvent(sqlite3_stmt* st, int first, const TelemetryEvent& e, int64_t eid) {
  sqlite3_bind_int64(st, first + 1, eid);
  sqlite3_bind_int(st, first + 2, e.kind);
  sqlite3_bind_int64(st, first + 3, e.ts_unix);
  BindText(st, first + 4, e.source_ip);
  sqlite3_bind_int64(st, first + 5, e.did);
  sqlite3_bind_int(st, first + 6, e.severity >= 0 && e.severity <= 7 ? e.severity : 5);
  sqlite3_bind_int(st, first + 7, e.facility >= 0 && e.facility <= 23 ? e.facility : -1);
  BindText(st, first + 8, e.host);
  BindText(st, first + 9, e.app);
  BindText(st, first + 10, e.msgid);
  BindText(st, first + 11, e.message);
  BindText(st, first + 12, e.structured);
}

// A prepared many-row insert, or null (then the rows go in one by one).
sqlite3_stmt* PrepareInsertRows(sqlite3* db, int rows) {
  sqlite3_stmt* st = nullptr;
  if (sqlite3_prepare_v3(db, InsertText(rows).c_str(), -1, SQLITE_PREPARE_PERSISTENT, &st, nullptr) != SQLITE_OK) {
    sqlite3_finalize(st);
    return nullptr;
  }
  return st;
}

std::string RolledBack(int64_t lost, const char* error) {
  return "[eventstore] a failed write rolled back " + std::to_string(lost) + " taken event(s): " + error + "\n";
}

std::string WriteFailed(const char* error) {
  return std::string("[eventstore] a write failed, the event is lost: ") + error + "\n";
}

}  // namespace

CEventStorePart::~CEventStorePart() { Close(); }

int CEventStorePart::Open(const std::string& path) {
  if (db_) return 0;
  sqlite3* db = nullptr;
  // No connection mutex: every use of the connection holds lock_.
  if (sqlite3_open_v2(path.c_str(), &db, SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE | SQLITE_OPEN_NOMUTEX,
                      nullptr) != SQLITE_OK) {
    LogPrintf("[eventstore] open '%s' failed: %s\n", path.c_str(), OrNull(db ? sqlite3_errmsg(db) : nullptr));
    sqlite3_close(db);
    return -1;
  }
  // Before the schema: a migration left running by an earlier open of the
  // same file may hold the write lock.
  sqlite3_busy_timeout(db, kBusyMillis);
  // A new file takes 16 KiB pages: each event descends up to eight b-trees
  // (the table and its indexes), and with the default 4 KiB each tree is a
  // level deeper and a group dirties four times the pages. A file that
  // exists keeps the page size it was made with.
  sqlite3_exec(db, "PRAGMA page_size=16384;", nullptr, nullptr, nullptr);
  sqlite3_exec(db, "PRAGMA journal_mode=WAL;", nullptr, nullptr, nullptr);
  sqlite3_exec(db, "PRAGMA synchronous=NORMAL;", nullptr, nullptr, nullptr);
  // The indexes' pages stay in memory between the grouped commits:
  // with the default 2 MiB cache each group read them back from the file.
  sqlite3_exec(db, "PRAGMA cache_size=-16384;", nullptr, nullptr, nullptr);
  char* message = nullptr;
  if (sqlite3_exec(db, kSchema, nullptr, nullptr, &message) != SQLITE_OK) {
    LogPrintf("[eventstore] schema failed: %s\n", OrNull(message));
    sqlite3_free(message);
    sqlite3_close(db);
    return -1;
  }
  sqlite3_stmt* insert = nullptr;
  if (sqlite3_prepare_v2(db, InsertText(1).c_str(), -1, &insert, nullptr) != SQLITE_OK) {
    LogPrintf("[eventstore] prepare insert failed: %s\n", OrNull(sqlite3_errmsg(db)));
    sqlite3_close(db);
    return -1;
  }
  if (UserVersion(db) < 1) Migrate(db, path.c_str(), 1);
  if (UserVersion(db) == 1) Migrate(db, path.c_str(), 2);
  if (UserVersion(db) == 2) Migrate(db, path.c_str(), 3);
  const int64_t pageBytes = PragmaNumber(db, "PRAGMA page_size");
  checkpointer_.Start(db, path.c_str(), static_cast<int>(kCheckpointBytes / (pageBytes > 0 ? pageBytes : 4096)),
                      kBusyMillis);
  path_ = path;
  db_ = db;
  insert_ = insert;
  insertLarge_ = PrepareInsertRows(db, kInsertRowsLarge);
  insertSmall_ = PrepareInsertRows(db, kInsertRowsSmall);
  groupRows_ = 0;
  highestWritten_ = 0;
  return 0;
}

void CEventStorePart::Close() {
  if (!db_) return;
  checkpointer_.Stop();
  if (!sqlite3_get_autocommit(db_)) sqlite3_exec(db_, "ROLLBACK;", nullptr, nullptr, nullptr);
  sqlite3_finalize(insert_);
  sqlite3_finalize(insertLarge_);
  sqlite3_finalize(insertSmall_);
  insert_ = nullptr;
  insertLarge_ = nullptr;
  insertSmall_ = nullptr;
  sqlite3_close(db_);
  db_ = nullptr;
  groupRows_ = 0;
}

int64_t CEventStorePart::LastEid() {
  if (!db_) return 0;
  const int64_t sequence = PragmaNumber(db_, "SELECT seq FROM sqlite_sequence WHERE name = 'nv_event'");
  const int64_t largest = PragmaNumber(db_, "SELECT COALESCE(MAX(eid), 0) FROM nv_event");
  return sequence > largest ? sequence : largest > 0 ? largest : 0;
}

bool CEventStorePart::GroupOpen() { return db_ && !sqlite3_get_autocommit(db_); }

bool CEventStorePart::BeginGroup() {
  if (sqlite3_get_autocommit(db_)) {
    groupRows_ = 0;
    sqlite3_exec(db_, "BEGIN;", nullptr, nullptr, nullptr);
  }
  return !sqlite3_get_autocommit(db_);
}

void CEventStorePart::InsertGroupRows(const TelemetryEvent* const* rows, const int64_t* eids, int count,
                                      Outcome* out) {
  if (!db_) {
    out->lost += count;
    return;
  }
  int i = 0;
  while (i < count) {
    // The many-row inserts while they fit; the rest, a row that failed in
    // one, and every row when no group could begin go in one by one.
    const bool grouped = BeginGroup();
    const int left = count - i;
    sqlite3_stmt* many = !grouped                      ? nullptr
                         : left >= kInsertRowsLarge ? insertLarge_
                         : left >= kInsertRowsSmall ? insertSmall_
                                                    : nullptr;
    if (many) {
      const int size = many == insertLarge_ ? kInsertRowsLarge : kInsertRowsSmall;
      for (int r = 0; r < size; ++r) BindEvent(many, r * kInsertParams, *rows[i + r], eids[i + r]);
      const int rc = sqlite3_step(many);
      const int done = rc == SQLITE_DONE ? size : sqlite3_changes(db_);
      sqlite3_reset(many);
      if (rc != SQLITE_DONE && sqlite3_get_autocommit(db_)) {
        // The error rolled the whole group back, these rows with it.
        const int64_t lost = groupRows_ + size;
        if (out->failure.empty())
          out->failure = RolledBack(lost, OrNull(sqlite3_errmsg(db_)));
        out->lost += lost;
        groupRows_ = 0;
        i += size;
        continue;
      }
      // Under OR FAIL the rows before a failing one stay in the group.
      const int in = done < 0 ? 0 : done > size ? size : done;
      for (int r = 0; r < in; ++r)
        if (eids[i + r] > highestWritten_) highestWritten_ = eids[i + r];
      groupRows_ += in;
      i += in;
      if (in == size) continue;
    }
    // One row alone: the last of a batch, or the one a many-row insert
    // refused, tried once more by itself.
    BindEvent(insert_, 0, *rows[i], eids[i]);
    const int rc = sqlite3_step(insert_);
    sqlite3_reset(insert_);
    if (rc == SQLITE_DONE) {
      if (eids[i] > highestWritten_) highestWritten_ = eids[i];
      if (grouped)
        ++groupRows_;
      else
        ++out->stored;
    } else if (grouped && sqlite3_get_autocommit(db_) && groupRows_ > 0) {
      const int64_t lost = groupRows_ + 1;
      if (out->failure.empty())
        out->failure = RolledBack(lost, OrNull(sqlite3_errmsg(db_)));
      out->lost += lost;
      groupRows_ = 0;
    } else {
      if (out->failure.empty())
        out->failure = WriteFailed(OrNull(sqlite3_errmsg(db_)));
      ++out->lost;
    }
    ++i;
  }
}

void CEventStorePart::CommitGroup(Outcome* out) {
  if (!db_ || sqlite3_get_autocommit(db_)) {
    groupRows_ = 0;
    return;
  }
  const int64_t rows = groupRows_;
  groupRows_ = 0;
  if (sqlite3_exec(db_, "COMMIT;", nullptr, nullptr, nullptr) == SQLITE_OK) {
    out->stored += rows;
    return;
  }
  const std::string error = OrNull(sqlite3_errmsg(db_));
  if (!sqlite3_get_autocommit(db_)) sqlite3_exec(db_, "ROLLBACK;", nullptr, nullptr, nullptr);
  if (out->failure.empty())
    out->failure =
        "[eventstore] commit of " + std::to_string(rows) + " event(s) failed, they are lost: " + error + "\n";
  out->lost += rows;
}

int CEventStorePart::InsertAlone(const TelemetryEvent& e, int64_t eid, std::string* failure) {
  if (!db_ || !insert_) return -1;
  BindEvent(insert_, 0, e, eid);
  const int rc = sqlite3_step(insert_);
  sqlite3_reset(insert_);
  if (rc == SQLITE_DONE) {
    if (eid > highestWritten_) highestWritten_ = eid;
    return 0;
  }
  if (failure) *failure = WriteFailed(OrNull(sqlite3_errmsg(db_)));
  return -1;
}

void CEventStorePart::ResetStatements() {
  sqlite3_reset(insert_);
  sqlite3_reset(insertLarge_);
  sqlite3_reset(insertSmall_);
}
