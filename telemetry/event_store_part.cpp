// One file of the event store: opening (for writes, or for reading alone
// when the file or its folder takes no writes), the schema and its index
// migrations, the writes of a group with the event ids it is given, and the
// rows of a damaged file read back.
#include "telemetry/event_store_part.h"

#include <sqlite3.h>

#include <algorithm>
#include <cstring>
#include <filesystem>
#include <iterator>
#include <string>
#include <thread>
#include <tuple>
#include <vector>

#include "platform/files/nofollow_files.h"
#include "service/crash/crash_guard.h"
#include "service/log/log.h"

namespace {

// A file made by a version before the layout by time: the table by event
// id with its time index (the index made if it is missing).
const char kRowIdSchema[] = "CREATE INDEX IF NOT EXISTS idx_nv_event_ts ON nv_event(ts_unix);";

// The partial indexes of version 4: each holds the rows the reads that use it
// ask for and no others. A syslog line from a device is in the device index
// alone, one from a sender that names no device in the address index alone;
// kind is indexed for the rarer rows (not syslog), the bulk being read in
// time order, as are the reads by severity (the events API's alone). Reads
// by address of a device's lines go by the device index through
// nv_event_source.
#define NV_EVENT_PARTIAL_INDEXES                                                                                 \
  "CREATE INDEX IF NOT EXISTS idx_nv_event_device_ts ON nv_event(did, ts_unix) WHERE did > 0;"                    \
  "CREATE INDEX IF NOT EXISTS idx_nv_event_unknown_ip_ts ON nv_event(source_ip, ts_unix) WHERE COALESCE(did, 0) <= 0;" \
  "CREATE INDEX IF NOT EXISTS idx_nv_event_other_kind_ts ON nv_event(kind, ts_unix) WHERE kind <> 1;"

// The addresses each device's events came from (every row with a device has
// its pair here), and the mark: the highest event id the file has given,
// and whether every such row's pair is in (an older file's pairs are only
// once its migration has filled them).
#define NV_EVENT_SOURCES                                                                                          \
  "CREATE TABLE IF NOT EXISTS nv_event_source (source_ip TEXT NOT NULL, did INTEGER NOT NULL, "                   \
  "PRIMARY KEY (source_ip, did)) WITHOUT ROWID;"                                                                  \
  "CREATE TABLE IF NOT EXISTS nv_event_mark (k INTEGER PRIMARY KEY, eid INTEGER NOT NULL, complete INTEGER NOT NULL);"

// A new file: the table by time (ties by event id), so that it is its own
// time index, with the indexes of version 4.
const char kNewFileSchema[] =
    "BEGIN;"
    "CREATE TABLE nv_event (eid INTEGER NOT NULL, kind INTEGER NOT NULL, ts_unix INTEGER NOT NULL, source_ip TEXT, "
    "did INTEGER, severity INTEGER, facility INTEGER, host TEXT, app TEXT, msgid TEXT, message TEXT, structured TEXT, "
    "PRIMARY KEY (ts_unix, eid)) WITHOUT ROWID;" NV_EVENT_PARTIAL_INDEXES
    "CREATE INDEX IF NOT EXISTS idx_nv_event_avail_did_ts ON nv_event(did, ts_unix) WHERE kind = 4;"
    "CREATE INDEX IF NOT EXISTS idx_nv_event_avail_ip_ts ON nv_event(source_ip, ts_unix) WHERE kind = 4;"
    NV_EVENT_SOURCES
    "INSERT INTO nv_event_mark (k, eid, complete) VALUES (1, 0, 1);"
    "PRAGMA user_version=4;"
    "COMMIT;";

// The sources of a file that takes writes and has none yet (an older one:
// not complete until its migration fills them).
const char kSourcesSchema[] =
    NV_EVENT_SOURCES "INSERT OR IGNORE INTO nv_event_mark (k, eid, complete) VALUES (1, 0, 0);";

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

// Migration 4 of an older file (by row id; its time index stays), in steps
// of a transaction each, so that the file's writer waits for one step at
// most: the partial indexes, the sources of the rows already there, then
// the four indexes they replace dropped and the version set. Each step may
// run again after a failure or a stop.
const char* const kMigration4[] = {
    "BEGIN; CREATE INDEX IF NOT EXISTS idx_nv_event_device_ts ON nv_event(did, ts_unix) WHERE did > 0; COMMIT;",
    "BEGIN; CREATE INDEX IF NOT EXISTS idx_nv_event_unknown_ip_ts ON nv_event(source_ip, ts_unix) WHERE "
    "COALESCE(did, 0) <= 0; COMMIT;",
    "BEGIN; CREATE INDEX IF NOT EXISTS idx_nv_event_other_kind_ts ON nv_event(kind, ts_unix) WHERE kind <> 1; COMMIT;",
    "BEGIN; " NV_EVENT_SOURCES
    "INSERT OR IGNORE INTO nv_event_mark (k, eid, complete) VALUES (1, 0, 0);"
    "INSERT OR IGNORE INTO nv_event_source (source_ip, did) SELECT DISTINCT source_ip, did FROM nv_event WHERE did > 0 "
    "AND source_ip IS NOT NULL;"
    "UPDATE nv_event_mark SET eid = MAX(eid, (SELECT COALESCE(MAX(eid), 0) FROM nv_event)), complete = 1 WHERE k = 1; "
    "COMMIT;",
    "BEGIN; DROP INDEX IF EXISTS idx_nv_event_did_ts; COMMIT;",
    "BEGIN; DROP INDEX IF EXISTS idx_nv_event_ip_ts; COMMIT;",
    "BEGIN; DROP INDEX IF EXISTS idx_nv_event_kind_ts; COMMIT;",
    "BEGIN; DROP INDEX IF EXISTS idx_nv_event_sev_ts; PRAGMA user_version=4; COMMIT;",
};

// The batches of a migration, in order.
std::vector<const char*> MigrationSteps(int version) {
  if (version == 1) return {kMigration1};
  if (version == 2) return {kMigration2};
  if (version == 3) return {kMigration3};
  return std::vector<const char*>(std::begin(kMigration4), std::end(kMigration4));
}

const char* MigrationName(int version) {
  return version == 1   ? "indexes"
         : version == 2 ? "availability indexes"
         : version == 3 ? "availability indexes of kind 4 only"
                        : "partial indexes and the sources of the devices' events";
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

// Runs a migration's batches; a batch cut off by an error leaves its
// transaction rolled back and the rest undone, so the version stays as it
// was. 0 / -1 with the error text.
int RunMigration(sqlite3* db, int version, std::string* error) {
  // The pages of a dropped index hold nothing the table does not: they are
  // freed, not overwritten.
  sqlite3_exec(db, "PRAGMA secure_delete=OFF;", nullptr, nullptr, nullptr);
  for (const char* step : MigrationSteps(version)) {
    char* message = nullptr;
    const int rc = sqlite3_exec(db, step, nullptr, nullptr, &message);
    if (rc == SQLITE_OK) continue;
    *error = OrNull(message);
    sqlite3_free(message);
    if (!sqlite3_get_autocommit(db)) sqlite3_exec(db, "ROLLBACK;", nullptr, nullptr, nullptr);
    return -1;
  }
  return 0;
}

constexpr int kNoTable = 0;
constexpr int kRowIdTable = 1;
constexpr int kTimeTable = 2;

// How the file holds nv_event: kNoTable, kRowIdTable (by event id, as every
// version before the layout by time made it) or kTimeTable (by time); -1
// when the schema does not read (SQLite's error on the connection).
int TableLayout(sqlite3* db, std::string* error, int* code) {
  sqlite3_stmt* st = nullptr;
  int rc = sqlite3_prepare_v2(db,
                              "SELECT (SELECT COUNT(*) FROM sqlite_schema WHERE type = 'table' AND name = 'nv_event'), "
                              "(SELECT COUNT(*) FROM pragma_index_list('nv_event') WHERE origin = 'pk')",
                              -1, &st, nullptr);
  int layout = -1;
  if (rc == SQLITE_OK && (rc = sqlite3_step(st)) == SQLITE_ROW)
    layout = sqlite3_column_int(st, 0) == 0 ? kNoTable : sqlite3_column_int(st, 1) > 0 ? kTimeTable : kRowIdTable;
  if (layout < 0) {
    *error = OrNull(sqlite3_errmsg(db));
    *code = rc == SQLITE_OK || rc == SQLITE_ROW || rc == SQLITE_DONE ? SQLITE_ERROR : rc;
  }
  sqlite3_finalize(st);
  return layout;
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

// A path as a SQLite URI file name: "%", "?" and "#" (and bytes outside
// printable ASCII) percent-coded.
std::string UriFileName(const std::string& path) {
  static const char kHex[] = "0123456789ABCDEF";
  std::string uri = "file:";
  for (unsigned char c : path) {
    if (c == '%' || c == '?' || c == '#' || c <= ' ' || c >= 0x7f) {
      uri += '%';
      uri += kHex[c >> 4];
      uri += kHex[c & 15];
    } else {
      uri += static_cast<char>(c);
    }
  }
  return uri;
}

// The first row of the statement read: 1 a row, 0 none, -1 a failure.
int FirstRow(sqlite3* db, const char* sql) {
  sqlite3_stmt* st = nullptr;
  if (sqlite3_prepare_v2(db, sql, -1, &st, nullptr) != SQLITE_OK) {
    sqlite3_finalize(st);
    return -1;
  }
  const int rc = sqlite3_step(st);
  sqlite3_finalize(st);
  return rc == SQLITE_ROW ? 1 : rc == SQLITE_DONE ? 0 : -1;
}

// The system's text for an errno, or the fallback when there is none.
std::string SystemText(int err, const char* fallback) { return err ? std::string(strerror(err)) : fallback; }

constexpr char kColumns[] = "eid, kind, ts_unix, source_ip, did, severity, facility, host, app, msgid, message, structured";
// Event ids read back from a damaged file are looked for up to this far
// past the last one read (the gap a lost stretch of pages leaves).
constexpr int64_t kLargestSkip = int64_t{1} << 62;
constexpr int kTakeBackChunk = 4096;

}  // namespace

CEventStorePart::~CEventStorePart() { Close(); }

sqlite3* CEventStorePart::OpenForReading(const std::string& path) {
  std::error_code ec;
  const bool walLeft = std::filesystem::exists(path + "-wal", ec);
  // Read-only still makes the -shm beside the file; immutable reads the file
  // alone, which leaves out what a WAL holds, so it is tried only without one.
  for (const char* mode : {"?mode=ro", "?immutable=1"}) {
    if (mode[1] == 'i' && walLeft) break;
    sqlite3* db = nullptr;
    if (sqlite3_open_v2((UriFileName(path) + mode).c_str(), &db,
                        SQLITE_OPEN_READONLY | SQLITE_OPEN_URI | SQLITE_OPEN_NOMUTEX, nullptr) == SQLITE_OK) {
      sqlite3_busy_timeout(db, kBusyMillis);
      if (FirstRow(db, "SELECT eid FROM nv_event LIMIT 1") >= 0) return db;
    }
    sqlite3_close(db);
  }
  return nullptr;
}

int CEventStorePart::Open(const std::string& path, int cacheKiB) {
  if (db_) return 0;
  problem_.clear();
  refusal_.clear();
  writable_ = false;
  sqlite3* db = nullptr;
  // No connection mutex: every use of the connection holds lock_. URI names
  // let a damaged file be attached for reading alone (TakeBackRows).
  if (sqlite3_open_v2(path.c_str(), &db,
                      SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE | SQLITE_OPEN_NOMUTEX | SQLITE_OPEN_URI,
                      nullptr) != SQLITE_OK) {
    problem_ = OrNull(db ? sqlite3_errmsg(db) : nullptr);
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
  // The indexes' pages stay in memory between the grouped commits (with the
  // default 2 MiB cache each group read them back from the file); the store
  // gives the size.
  sqlite3_exec(db, ("PRAGMA cache_size=-" + std::to_string(cacheKiB > 0 ? cacheKiB : 2048) + ";").c_str(), nullptr,
               nullptr, nullptr);
  char* message = nullptr;
  std::string error;
  int schema = SQLITE_OK;
  int layout = TableLayout(db, &error, &schema);
  if (layout == kNoTable || layout == kRowIdTable) {
    schema = sqlite3_exec(db, layout == kNoTable ? kNewFileSchema : kRowIdSchema, nullptr, nullptr, &message);
    error = OrNull(message);
    sqlite3_free(message);
    if (schema != SQLITE_OK && !sqlite3_get_autocommit(db)) sqlite3_exec(db, "ROLLBACK;", nullptr, nullptr, nullptr);
    if (layout == kNoTable) layout = kTimeTable;
  }
  if (schema != SQLITE_OK) {
    problem_ = error;
    const int code = schema & 0xff;
    sqlite3_close(db);
    db = nullptr;
    if (code == SQLITE_CORRUPT || code == SQLITE_NOTADB) return kOpenDamaged;
    if (code == SQLITE_CANTOPEN) {
      // The file may be there and whole while its folder takes none of the
      // files SQLite keeps beside it (-wal, -shm).
      const std::string folder = std::filesystem::path(path).parent_path().string();
      const int folderRefusal = FsWriteAccess(folder.empty() ? "." : folder.c_str());
      db = OpenForReading(path);
      int ignored = 0;
      if (db) layout = TableLayout(db, &error, &ignored);
      if (db) {
        refusal_ = "its folder takes no new files (" + SystemText(folderRefusal, "SQLite could not make its -wal or -shm") + ")";
      } else if (folderRefusal != 0) {
        problem_ += " (its folder takes no new files: " + SystemText(folderRefusal, "") + ")";
      }
    } else if (code == SQLITE_READONLY) {
      problem_ = "it is read-only (" + SystemText(FsWriteAccess(path.c_str()), "opened for reading only") +
                 ") and holds no event table";
    }
    if (!db) return -1;
  } else if (sqlite3_db_readonly(db, "main") == 1) {
    // SQLite falls back to reading when the file cannot be opened for
    // writing, and says nothing.
    refusal_ = "it is read-only (" + SystemText(FsWriteAccess(path.c_str()), "opened for reading only") + ")";
  }
  nv_node_info_t info;
  if (FsLstat(path.c_str(), &info) == 0) {
    dev_ = info.dev;
    ino_ = info.ino;
  } else {
    dev_ = ino_ = 0;
  }
  path_ = path;
  groupRows_ = 0;
  highestWritten_ = 0;
  byTime_ = layout == kTimeTable;
  sourcesKnown_.clear();
  groupSources_.clear();
  if (!refusal_.empty()) {
    // Read as it is: no migration, no inserts, no checkpoints.
    db_ = db;
    return 0;
  }
  sqlite3_stmt* insert = nullptr;
  if (sqlite3_prepare_v2(db, InsertText(1).c_str(), -1, &insert, nullptr) != SQLITE_OK) {
    problem_ = std::string("the insert could not be prepared: ") + OrNull(sqlite3_errmsg(db));
    sqlite3_close(db);
    return -1;
  }
  // An older file gets its sources table here, waiting a second at most for
  // another writer (an index build an earlier open left running): Open
  // does not wait for the write lock. Without it this run writes no
  // sources, and the migration that would call them complete waits for a
  // later open.
  if (!byTime_ && FirstRow(db, "SELECT 1 FROM sqlite_schema WHERE name = 'nv_event_mark'") != 1) {
    sqlite3_busy_timeout(db, kSourcesBusyMillis);
    sqlite3_exec(db, kSourcesSchema, nullptr, nullptr, nullptr);
    sqlite3_busy_timeout(db, kBusyMillis);
  }
  if (sqlite3_prepare_v2(db, "INSERT OR IGNORE INTO nv_event_source (source_ip, did) VALUES (?1, ?2)", -1,
                         &sourceInsert_, nullptr) != SQLITE_OK ||
      sqlite3_prepare_v2(db, "UPDATE nv_event_mark SET eid = ?1 WHERE k = 1 AND eid < ?1", -1, &markUpdate_,
                         nullptr) != SQLITE_OK) {
    sqlite3_finalize(sourceInsert_);
    sqlite3_finalize(markUpdate_);
    sourceInsert_ = markUpdate_ = nullptr;
  }
  if (!byTime_) {
    if (UserVersion(db) < 1) Migrate(db, path.c_str(), 1);
    if (UserVersion(db) == 1) Migrate(db, path.c_str(), 2);
    if (UserVersion(db) == 2) Migrate(db, path.c_str(), 3);
    if (UserVersion(db) == 3 && sourceInsert_) Migrate(db, path.c_str(), 4);
  }
  if (sourceInsert_) {
    sqlite3_busy_timeout(db, kSourcesBusyMillis);
    CatchUpSources(db);
    sqlite3_busy_timeout(db, kBusyMillis);
  }
  const int64_t pageBytes = PragmaNumber(db, "PRAGMA page_size");
  checkpointer_.Start(db, path.c_str(), static_cast<int>(kCheckpointBytes / (pageBytes > 0 ? pageBytes : 4096)),
                      kBusyMillis);
  db_ = db;
  writable_ = true;
  insert_ = insert;
  insertLarge_ = PrepareInsertRows(db, kInsertRowsLarge);
  insertSmall_ = PrepareInsertRows(db, kInsertRowsSmall);
  return 0;
}

CKeptStatementUse::~CKeptStatementUse() {
  if (!st_) return;
  if (owned_) {
    sqlite3_finalize(st_);
    return;
  }
  sqlite3_reset(st_);
  sqlite3_clear_bindings(st_);
}

CKeptStatementUse CEventStorePart::Kept(const std::string& sql) {
  if (!db_) return CKeptStatementUse(nullptr);
  auto it = kept_.find(sql);
  if (it != kept_.end()) return CKeptStatementUse(it->second);
  const bool keep = kept_.size() < kKeptStatements;
  sqlite3_stmt* st = nullptr;
  if (sqlite3_prepare_v3(db_, sql.c_str(), static_cast<int>(sql.size()), keep ? SQLITE_PREPARE_PERSISTENT : 0, &st,
                         nullptr) != SQLITE_OK) {
    sqlite3_finalize(st);
    return CKeptStatementUse(nullptr);
  }
  if (!keep) return CKeptStatementUse(st, true);
  kept_.emplace(sql, st);
  return CKeptStatementUse(st);
}

void CEventStorePart::Close() {
  if (!db_) return;
  checkpointer_.Stop();
  for (auto& [text, st] : kept_) sqlite3_finalize(st);
  kept_.clear();
  if (!sqlite3_get_autocommit(db_)) sqlite3_exec(db_, "ROLLBACK;", nullptr, nullptr, nullptr);
  sqlite3_finalize(insert_);
  sqlite3_finalize(insertLarge_);
  sqlite3_finalize(insertSmall_);
  sqlite3_finalize(sourceInsert_);
  sqlite3_finalize(markUpdate_);
  insert_ = nullptr;
  insertLarge_ = nullptr;
  insertSmall_ = nullptr;
  sourceInsert_ = nullptr;
  markUpdate_ = nullptr;
  sqlite3_close(db_);
  db_ = nullptr;
  writable_ = false;
  groupRows_ = 0;
}

void CEventStorePart::StopWrites(const std::string& why) {
  if (!writable_) return;
  writable_ = false;
  refusal_ = why;
  // A group still open is left to CommitGroup, which commits or counts it.
  checkpointer_.Stop();
}

bool CEventStorePart::StillAtItsName() const {
  nv_node_info_t info;
  if (FsLstat(path_.c_str(), &info) != 0) return false;
  return dev_ == 0 || (info.dev == dev_ && info.ino == ino_);
}

namespace {

// A row's place in a damaged file: its event id in a table by id (ts
// unused), its time and id in a table by time.
struct TakeBackKey {
  int64_t ts = INT64_MIN;
  int64_t eid = INT64_MIN;
};

// The damaged file attached as "aside" to the connection of a new file:
// reads by key, each a seek from the table's root, so a stretch of pages
// that does not read costs the rows on it and no more.
class CTakeBack {
 public:
  CTakeBack(sqlite3* db, bool byTime) : db_(db), byTime_(byTime) {}
  ~CTakeBack() {
    for (sqlite3_stmt* st : {probe_, upTo_, rest_, one_}) sqlite3_finalize(st);
  }
  bool Prepare() {
    const std::string after = byTime_ ? "(ts_unix, eid) > (?1, ?2)" : "eid > ?2";
    const std::string order = byTime_ ? " ORDER BY ts_unix, eid" : " ORDER BY eid";
    const std::string from = std::string(" FROM aside.nv_event WHERE ");
    const std::string copy = std::string("INSERT INTO main.nv_event (") + kColumns + ") SELECT " + kColumns + from;
    return Prep("SELECT ts_unix, eid" + from + after + order + " LIMIT 1 OFFSET ?5", &probe_) &&
           Prep(copy + after + " AND " + (byTime_ ? "(ts_unix, eid) <= (?3, ?4)" : "eid <= ?4"), &upTo_) &&
           Prep(copy + after, &rest_) && Prep(copy + (byTime_ ? "ts_unix = ?3 AND eid = ?4" : "eid = ?4"), &one_);
  }
  bool Before(const TakeBackKey& a, const TakeBackKey& b) const {
    return byTime_ ? std::tie(a.ts, a.eid) < std::tie(b.ts, b.eid) : a.eid < b.eid;
  }
  // The key `skip` rows after `after` that reads: 1 with *key, 0 none is
  // left, -1 the seek does not read (or a damaged page answers out of order).
  int Next(const TakeBackKey& after, int64_t skip, TakeBackKey* key) {
    Bind(probe_, after, TakeBackKey());
    sqlite3_bind_int64(probe_, 5, skip);
    const int rc = sqlite3_step(probe_);
    TakeBackKey found;
    if (rc == SQLITE_ROW) {
      found.ts = byTime_ ? sqlite3_column_int64(probe_, 0) : INT64_MIN;
      found.eid = sqlite3_column_int64(probe_, 1);
    }
    sqlite3_reset(probe_);
    if (rc == SQLITE_ROW && Before(after, found)) {
      *key = found;
      return 1;
    }
    return rc == SQLITE_DONE ? 0 : -1;
  }
  // The rows after `after` up to `upTo` (or all of them) copied in one
  // statement: their number, or -1.
  int Chunk(const TakeBackKey& after, const TakeBackKey& upTo) { return Run(upTo_, after, upTo); }
  int Rest(const TakeBackKey& after) { return Run(rest_, after, TakeBackKey()); }
  // The row copied: 1, or -1.
  int One(const TakeBackKey& key) { return Run(one_, TakeBackKey(), key); }
  // A key `step` further on: in the event ids of a table by id, in time
  // (from its first id) of a table by time.
  TakeBackKey Ahead(const TakeBackKey& key, int64_t step) const {
    return byTime_ ? TakeBackKey{key.ts + step, INT64_MIN} : TakeBackKey{key.ts, key.eid + step};
  }
  int64_t Coordinate(const TakeBackKey& key) const { return byTime_ ? key.ts : key.eid; }

 private:
  bool Prep(const std::string& sql, sqlite3_stmt** st) {
    return sqlite3_prepare_v2(db_, sql.c_str(), -1, st, nullptr) == SQLITE_OK;
  }
  void Bind(sqlite3_stmt* st, const TakeBackKey& after, const TakeBackKey& to) {
    sqlite3_reset(st);
    sqlite3_bind_int64(st, 1, after.ts);
    sqlite3_bind_int64(st, 2, after.eid);
    sqlite3_bind_int64(st, 3, to.ts);
    sqlite3_bind_int64(st, 4, to.eid);
  }
  int Run(sqlite3_stmt* st, const TakeBackKey& after, const TakeBackKey& to) {
    Bind(st, after, to);
    const int rc = sqlite3_step(st);
    sqlite3_reset(st);
    return rc == SQLITE_DONE ? sqlite3_changes(db_) : -1;
  }
  sqlite3* db_;
  bool byTime_;
  sqlite3_stmt* probe_ = nullptr;
  sqlite3_stmt* upTo_ = nullptr;
  sqlite3_stmt* rest_ = nullptr;
  sqlite3_stmt* one_ = nullptr;
};

// The first key past `after` where a seek reads again: 1 with *resume (read
// on from there), 0 when nothing past it reads.
int FindReadableAgain(CTakeBack* take, const TakeBackKey& after, TakeBackKey* resume) {
  TakeBackKey key;
  int64_t step = 1;
  int found = -1;
  while (take->Coordinate(after) <= INT64_MAX - step) {
    found = take->Next(take->Ahead(after, step), 0, &key);
    if (found >= 0 || step >= kLargestSkip) break;
    step *= 2;
  }
  if (found <= 0) return 0;
  // The seek step ahead reads and step / 2 ahead did not: the nearest seek
  // that reads lies between.
  int64_t bad = step / 2;
  int64_t good = step;
  while (good - bad > 1) {
    const int64_t mid = bad + (good - bad) / 2;
    if (take->Next(take->Ahead(after, mid), 0, &key) >= 0)
      good = mid;
    else
      bad = mid;
  }
  *resume = take->Ahead(after, good);
  return 1;
}

}  // namespace

int64_t CEventStorePart::TakeBackRows(const std::string& damaged, std::string* reason) {
  if (!db_ || !writable_) {
    *reason = "the new file takes no writes";
    return -1;
  }
  // A truncated file is refused whole unless the schema may be written: the
  // pages it still has are then read as far as they go. Nothing is written
  // to it.
  // Its schema is not trusted either: nothing in it may call a function.
  sqlite3_exec(db_, "PRAGMA writable_schema=ON; PRAGMA trusted_schema=OFF;", nullptr, nullptr, nullptr);
  sqlite3_stmt* attach = nullptr;
  int rc = sqlite3_prepare_v2(db_, "ATTACH ?1 AS aside", -1, &attach, nullptr);
  if (rc == SQLITE_OK) {
    const std::string uri = UriFileName(damaged) + "?mode=ro";
    sqlite3_bind_text(attach, 1, uri.c_str(), -1, SQLITE_TRANSIENT);
    rc = sqlite3_step(attach) == SQLITE_DONE ? SQLITE_OK : SQLITE_ERROR;
  }
  if (rc != SQLITE_OK) *reason = OrNull(sqlite3_errmsg(db_));
  sqlite3_finalize(attach);
  int64_t copied = -1;
  if (rc == SQLITE_OK) {
    // A file this version made holds its table by time; an older one by id.
    CTakeBack take(db_, PragmaNumber(db_, "SELECT COUNT(*) FROM pragma_index_list('nv_event', 'aside') "
                                          "WHERE origin = 'pk'") > 0);
    if (!take.Prepare()) {
      *reason = OrNull(sqlite3_errmsg(db_));
    } else {
      TakeBackKey after;
      bool more = true;
      while (more) {
        // A chunk a transaction, up to its last row's key when that reads;
        // an error reading the damaged file may roll the transaction back,
        // so what was taken is counted at the end.
        TakeBackKey last;
        const int ahead = take.Next(after, kTakeBackChunk - 1, &last);
        sqlite3_exec(db_, "BEGIN;", nullptr, nullptr, nullptr);
        const int n = ahead == 1 ? take.Chunk(after, last) : ahead == 0 ? take.Rest(after) : -1;
        if (!sqlite3_get_autocommit(db_))
          sqlite3_exec(db_, n >= 0 ? "COMMIT;" : "ROLLBACK;", nullptr, nullptr, nullptr);
        if (n > 0 && ahead == 1) {
          after = last;
          continue;
        }
        if (n >= 0 && ahead == 0) break;
        // Row by row, each its own transaction, up to where a seek no longer
        // reads; a row that does not read alone (its overflow pages lost) is
        // passed over.
        for (int i = 0; i < kTakeBackChunk; ++i) {
          TakeBackKey key;
          const int next = take.Next(after, 0, &key);
          if (next == 0) {
            more = false;
            break;
          }
          if (next < 0) {
            TakeBackKey resume;
            if (FindReadableAgain(&take, after, &resume) == 0) more = false;
            after = resume;
            break;
          }
          take.One(key);
          after = key;
        }
      }
      // The copy's sources and mark, as its writer would have left them.
      sqlite3_exec(db_,
                   "BEGIN; INSERT OR IGNORE INTO main.nv_event_source (source_ip, did) SELECT DISTINCT source_ip, did "
                   "FROM main.nv_event WHERE did > 0 AND source_ip IS NOT NULL; UPDATE main.nv_event_mark SET eid = "
                   "MAX(eid, (SELECT COALESCE(MAX(eid), 0) FROM main.nv_event)) WHERE k = 1; COMMIT;",
                   nullptr, nullptr, nullptr);
      if (!sqlite3_get_autocommit(db_)) sqlite3_exec(db_, "ROLLBACK;", nullptr, nullptr, nullptr);
      copied = PragmaNumber(db_, "SELECT COUNT(*) FROM main.nv_event");
    }
    sqlite3_exec(db_, "DETACH aside;", nullptr, nullptr, nullptr);
  }
  sqlite3_exec(db_, "PRAGMA writable_schema=OFF; PRAGMA trusted_schema=ON;", nullptr, nullptr, nullptr);
  return copied;
}

int CEventStorePart::CloseWhole(std::string* reason) {
  if (!db_) {
    *reason = "it is not open";
    return -1;
  }
  checkpointer_.Stop();
  ResetStatements();
  for (auto& [text, st] : kept_) sqlite3_reset(st);
  // Leaving WAL checkpoints the log into the file and deletes it, with the
  // file synced before the log goes.
  sqlite3_exec(db_, "PRAGMA synchronous=FULL;", nullptr, nullptr, nullptr);
  char* message = nullptr;
  const int rc = sqlite3_exec(db_, "PRAGMA journal_mode=DELETE;", nullptr, nullptr, &message);
  if (rc != SQLITE_OK) *reason = OrNull(message);
  sqlite3_free(message);
  const std::string path = path_;
  Close();
  if (rc != SQLITE_OK) return -1;
  nv_node_info_t info;
  if (FsLstat((path + "-wal").c_str(), &info) == 0) {
    *reason = "its log could not be folded into it";
    return -1;
  }
  COwnedFd fd;
  int err = FsOpenFileRead(path.c_str(), &fd);
  if (err == 0) err = FsSync(fd.Get());
  if (err != 0) {
    *reason = std::string("it could not be forced to disk: ") + strerror(err);
    return -1;
  }
  return 0;
}

int64_t CEventStorePart::RowCount() { return db_ ? PragmaNumber(db_, "SELECT COUNT(*) FROM nv_event") : -1; }

int64_t CEventStorePart::LastEid() {
  if (!db_) return 0;
  const int64_t mark = PragmaNumber(db_, "SELECT eid FROM nv_event_mark WHERE k = 1");
  // A table by time has no index on the event id: its mark gives the
  // highest (a read-only file another version may have written is read
  // whole instead).
  if (byTime_ && mark > 0 && FirstRow(db_, "SELECT 1 FROM sqlite_schema WHERE name = 'idx_nv_event_ts'") == 0)
    return mark;
  const int64_t sequence = PragmaNumber(db_, "SELECT seq FROM sqlite_sequence WHERE name = 'nv_event'");
  const int64_t largest = PragmaNumber(db_, "SELECT COALESCE(MAX(eid), 0) FROM nv_event");
  return std::max({sequence, largest, mark, int64_t{0}});
}

bool CEventStorePart::SourcesComplete(int64_t bound) {
  // Complete once filled (an older file by its migration), and while no
  // other writer has added rows since: past the mark in a table by id; in
  // a table by time, with the time index every older version makes, or
  // rows under no mark at all.
  const CKeptStatementUse use = Kept(
      byTime_ ? "SELECT complete = 1 AND NOT EXISTS (SELECT 1 FROM sqlite_schema WHERE name = 'idx_nv_event_ts') AND "
                "(eid > 0 OR NOT EXISTS (SELECT 1 FROM nv_event)) FROM nv_event_mark WHERE k = 1"
              : "SELECT complete = 1 AND eid >= (SELECT COALESCE(MAX(eid), 0) FROM nv_event WHERE eid <= ?1) FROM "
                "nv_event_mark WHERE k = 1");
  sqlite3_stmt* st = use.Get();
  if (!st) return false;
  if (!byTime_) sqlite3_bind_int64(st, 1, bound);
  return sqlite3_step(st) == SQLITE_ROW && sqlite3_column_int(st, 0) == 1;
}

void CEventStorePart::CatchUpSources(sqlite3* db) {
  sqlite3_stmt* st = nullptr;
  int64_t mark = -1;
  bool complete = false;
  if (sqlite3_prepare_v2(db, "SELECT eid, complete FROM nv_event_mark WHERE k = 1", -1, &st, nullptr) == SQLITE_OK &&
      sqlite3_step(st) == SQLITE_ROW) {
    mark = sqlite3_column_int64(st, 0);
    complete = sqlite3_column_int(st, 1) == 1;
  }
  sqlite3_finalize(st);
  // An older file's sources come with its migration.
  if (mark < 0 || !complete) return;
  std::string fill;
  if (!byTime_) {
    // The rows past the mark, by event id.
    if (FirstRow(db, ("SELECT eid FROM nv_event WHERE eid > " + std::to_string(mark) + " LIMIT 1").c_str()) != 1)
      return;
    fill = "INSERT OR IGNORE INTO nv_event_source (source_ip, did) SELECT DISTINCT source_ip, did FROM nv_event "
           "WHERE eid > " + std::to_string(mark) + " AND did > 0 AND source_ip IS NOT NULL;";
  } else {
    // Every version before this one makes a time index when it opens a
    // file; one here (or rows without a mark) says that rows came in
    // without their sources and their ids: the whole file is read once.
    const bool foreign = FirstRow(db, "SELECT 1 FROM sqlite_schema WHERE name = 'idx_nv_event_ts'") == 1 ||
                         (mark == 0 && FirstRow(db, "SELECT 1 FROM nv_event LIMIT 1") == 1);
    if (!foreign) return;
    fill = "INSERT OR IGNORE INTO nv_event_source (source_ip, did) SELECT DISTINCT source_ip, did FROM nv_event "
           "WHERE did > 0 AND source_ip IS NOT NULL; DROP INDEX IF EXISTS idx_nv_event_ts;";
  }
  const std::string batch = "BEGIN; " + fill +
                            " UPDATE nv_event_mark SET eid = MAX(eid, (SELECT COALESCE(MAX(eid), 0) FROM nv_event)) "
                            "WHERE k = 1; COMMIT;";
  // Not caught up (another writer holds the file): the reads by address go
  // over every row until a later open catches up.
  if (sqlite3_exec(db, batch.c_str(), nullptr, nullptr, nullptr) != SQLITE_OK && !sqlite3_get_autocommit(db))
    sqlite3_exec(db, "ROLLBACK;", nullptr, nullptr, nullptr);
}

bool CEventStorePart::NoteSource(const TelemetryEvent& e) {
  if (e.did <= 0 || !sourceInsert_) return true;
  std::pair<std::string, int64_t> pair(e.source_ip, e.did);
  if (sourcesKnown_.count(pair) || groupSources_.count(pair)) return true;
  sqlite3_bind_text(sourceInsert_, 1, e.source_ip.c_str(), -1, SQLITE_STATIC);
  sqlite3_bind_int64(sourceInsert_, 2, e.did);
  const int rc = sqlite3_step(sourceInsert_);
  sqlite3_reset(sourceInsert_);
  if (rc != SQLITE_DONE) return false;
  (sqlite3_get_autocommit(db_) ? sourcesKnown_ : groupSources_).insert(std::move(pair));
  return true;
}

bool CEventStorePart::MoveMark(int64_t eid) {
  if (!markUpdate_) return true;
  sqlite3_bind_int64(markUpdate_, 1, eid);
  const int rc = sqlite3_step(markUpdate_);
  sqlite3_reset(markUpdate_);
  return rc == SQLITE_DONE;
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
  if (!db_ || !writable_) {
    out->lost += count;
    if (out->failure.empty()) {
      out->failure = "[eventstore] " + path_ + ": " + std::to_string(count) +
                     " event(s) lost: the file takes no writes\n";
      out->code = SQLITE_READONLY;
    }
    return;
  }
  // The sources of the rows from `from` on and the mark go in ahead of the
  // rows, in the group (or alone when none begins): a pair or a mark past
  // what the rows reach is harmless, a row without them is not. false (the
  // rows from `from` on counted lost) when that failed.
  const auto noteFrom = [&](int from) {
    BeginGroup();
    int64_t highest = 0;
    bool noted = true;
    for (int r = from; r < count && noted; ++r) {
      noted = NoteSource(*rows[r]);
      highest = std::max(highest, eids[r]);
    }
    if (noted && MoveMark(highest)) return true;
    int64_t lost = count - from;
    if (sqlite3_get_autocommit(db_)) {
      // The failure rolled the group back, what it held with it.
      lost += groupRows_;
      groupRows_ = 0;
      groupSources_.clear();
    }
    if (out->failure.empty()) {
      out->failure = lost > count - from ? RolledBack(lost) : WriteFailed();
      out->code = sqlite3_extended_errcode(db_);
    }
    out->lost += lost;
    return false;
  };
  if (!noteFrom(0)) return;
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
        if (out->failure.empty()) {
          out->failure = RolledBack(lost);
          out->code = sqlite3_extended_errcode(db_);
        }
        out->lost += lost;
        groupRows_ = 0;
        groupSources_.clear();
        i += size;
        if (i < count && !noteFrom(i)) return;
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
    } else if (grouped && sqlite3_get_autocommit(db_)) {
      const int64_t lost = groupRows_ + 1;
      if (out->failure.empty()) {
        out->failure = lost > 1 ? RolledBack(lost) : WriteFailed();
        out->code = sqlite3_extended_errcode(db_);
      }
      out->lost += lost;
      groupRows_ = 0;
      groupSources_.clear();
      if (i + 1 < count && !noteFrom(i + 1)) return;
    } else {
      if (out->failure.empty()) {
        out->failure = WriteFailed();
        out->code = sqlite3_extended_errcode(db_);
      }
      ++out->lost;
    }
    ++i;
  }
}

void CEventStorePart::CommitGroup(Outcome* out) {
  if (!db_ || sqlite3_get_autocommit(db_)) {
    groupRows_ = 0;
    groupSources_.clear();
    return;
  }
  const int64_t rows = groupRows_;
  groupRows_ = 0;
  if (sqlite3_exec(db_, "COMMIT;", nullptr, nullptr, nullptr) == SQLITE_OK) {
    out->stored += rows;
    sourcesKnown_.insert(groupSources_.begin(), groupSources_.end());
    groupSources_.clear();
    return;
  }
  groupSources_.clear();
  const std::string error = OrNull(sqlite3_errmsg(db_));
  const int code = sqlite3_extended_errcode(db_);
  if (!sqlite3_get_autocommit(db_)) sqlite3_exec(db_, "ROLLBACK;", nullptr, nullptr, nullptr);
  if (out->failure.empty()) {
    out->failure = "[eventstore] " + path_ + ": commit of " + std::to_string(rows) +
                   " event(s) failed, they are lost: " + error + "\n";
    out->code = code;
  }
  out->lost += rows;
}

int CEventStorePart::InsertAlone(const TelemetryEvent& e, int64_t eid, std::string* failure, int* code) {
  if (!db_ || !insert_ || !writable_) {
    if (failure) *failure = "[eventstore] " + path_ + ": a write failed, the event is lost: the file takes no writes\n";
    if (code) *code = SQLITE_READONLY;
    return -1;
  }
  // Its source and the mark first, as for a group.
  int rc = NoteSource(e) && MoveMark(eid) ? SQLITE_OK : SQLITE_ERROR;
  if (rc == SQLITE_OK) {
    BindEvent(insert_, 0, e, eid);
    rc = sqlite3_step(insert_);
    sqlite3_reset(insert_);
  }
  if (rc == SQLITE_DONE) {
    if (eid > highestWritten_) highestWritten_ = eid;
    return 0;
  }
  if (failure) *failure = WriteFailed();
  if (code) *code = sqlite3_extended_errcode(db_);
  return -1;
}

std::string CEventStorePart::RolledBack(int64_t lost) const {
  return "[eventstore] " + path_ + ": a failed write rolled back " + std::to_string(lost) +
         " taken event(s): " + OrNull(sqlite3_errmsg(db_)) + "\n";
}

std::string CEventStorePart::WriteFailed() const {
  return "[eventstore] " + path_ + ": a write failed, the event is lost: " + OrNull(sqlite3_errmsg(db_)) + "\n";
}

void CEventStorePart::ResetStatements() {
  if (!insert_) return;
  sqlite3_reset(insert_);
  sqlite3_reset(insertLarge_);
  sqlite3_reset(insertSmall_);
}
