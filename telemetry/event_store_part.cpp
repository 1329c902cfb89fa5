// One file of the event store: opening (for writes, or for reading alone
// when the file or its folder takes no writes), the schema and its index
// migrations, the writes of a group with the event ids it is given, and the
// rows of a damaged file read back.
#include "telemetry/event_store_part.h"

#include <sqlite3.h>

#include <cstring>
#include <filesystem>
#include <string>
#include <thread>

#include "platform/files/nofollow_files.h"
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
  const int schema = sqlite3_exec(db, kSchema, nullptr, nullptr, &message);
  if (schema != SQLITE_OK) {
    problem_ = OrNull(message);
    sqlite3_free(message);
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
  if (UserVersion(db) < 1) Migrate(db, path.c_str(), 1);
  if (UserVersion(db) == 1) Migrate(db, path.c_str(), 2);
  if (UserVersion(db) == 2) Migrate(db, path.c_str(), 3);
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
  insert_ = nullptr;
  insertLarge_ = nullptr;
  insertSmall_ = nullptr;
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

// The damaged file attached as "aside" to the connection of a new file:
// reads by event id, each a seek from the table's root, so a stretch of
// pages that does not read costs the rows on it and no more.
class CTakeBack {
 public:
  explicit CTakeBack(sqlite3* db) : db_(db) {}
  ~CTakeBack() {
    sqlite3_finalize(probe_);
    sqlite3_finalize(chunk_);
    sqlite3_finalize(one_);
  }
  bool Prepare() {
    const std::string from = std::string(" FROM aside.nv_event WHERE eid ");
    const std::string copy = std::string("INSERT INTO main.nv_event (") + kColumns + ") SELECT " + kColumns + from;
    return sqlite3_prepare_v2(db_, ("SELECT eid" + from + "> ?1 ORDER BY eid LIMIT 1").c_str(), -1, &probe_,
                              nullptr) == SQLITE_OK &&
           sqlite3_prepare_v2(db_, (copy + "> ?1 ORDER BY eid LIMIT " + std::to_string(kTakeBackChunk)).c_str(), -1,
                              &chunk_, nullptr) == SQLITE_OK &&
           sqlite3_prepare_v2(db_, (copy + "= ?1").c_str(), -1, &one_, nullptr) == SQLITE_OK;
  }
  // The first event id after `after` that reads: 1 with *eid, 0 none is left,
  // -1 the seek does not read (or a damaged page answers out of order).
  int Next(int64_t after, int64_t* eid) {
    sqlite3_reset(probe_);
    sqlite3_bind_int64(probe_, 1, after);
    const int rc = sqlite3_step(probe_);
    const int64_t found = rc == SQLITE_ROW ? sqlite3_column_int64(probe_, 0) : 0;
    sqlite3_reset(probe_);
    if (rc == SQLITE_ROW && found > after) {
      *eid = found;
      return 1;
    }
    return rc == SQLITE_DONE ? 0 : -1;
  }
  // The rows after `after` copied in one statement: their number, or -1.
  int Chunk(int64_t after) { return Run(chunk_, after); }
  // The row copied: 1, or -1.
  int One(int64_t eid) { return Run(one_, eid); }

 private:
  int Run(sqlite3_stmt* st, int64_t value) {
    sqlite3_reset(st);
    sqlite3_bind_int64(st, 1, value);
    const int rc = sqlite3_step(st);
    sqlite3_reset(st);
    return rc == SQLITE_DONE ? sqlite3_changes(db_) : -1;
  }
  sqlite3* db_;
  sqlite3_stmt* probe_ = nullptr;
  sqlite3_stmt* chunk_ = nullptr;
  sqlite3_stmt* one_ = nullptr;
};

// The first event id past `after` where a seek reads again: 1 with *resume
// (read on from there), 0 when nothing past it reads.
int FindReadableAgain(CTakeBack* take, int64_t after, int64_t* resume) {
  int64_t eid = 0;
  int64_t step = 1;
  int found = -1;
  while (after <= INT64_MAX - step) {
    found = take->Next(after + step, &eid);
    if (found >= 0 || step >= kLargestSkip) break;
    step *= 2;
  }
  if (found <= 0) return 0;
  // The seek after + step reads and after + step / 2 did not: the nearest
  // seek that reads lies between.
  int64_t bad = after + step / 2;
  int64_t good = after + step;
  while (good - bad > 1) {
    const int64_t mid = bad + (good - bad) / 2;
    if (take->Next(mid, &eid) >= 0)
      good = mid;
    else
      bad = mid;
  }
  *resume = good;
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
    CTakeBack take(db_);
    if (!take.Prepare()) {
      *reason = OrNull(sqlite3_errmsg(db_));
    } else {
      int64_t after = 0;
      bool more = true;
      while (more) {
        // A chunk a transaction; an error reading the damaged file may roll
        // the transaction back, so what was taken is counted at the end.
        sqlite3_exec(db_, "BEGIN;", nullptr, nullptr, nullptr);
        const int n = take.Chunk(after);
        const int64_t largest = n > 0 ? PragmaNumber(db_, "SELECT MAX(eid) FROM main.nv_event") : 0;
        if (!sqlite3_get_autocommit(db_)) sqlite3_exec(db_, n >= 0 ? "COMMIT;" : "ROLLBACK;", nullptr, nullptr, nullptr);
        if (n > 0 && largest > after) {
          after = largest;
          continue;
        }
        if (n == 0) break;
        // Row by row, each its own transaction, up to where a seek no longer
        // reads; a row that does not read alone (its overflow pages lost) is
        // passed over.
        for (int i = 0; i < kTakeBackChunk; ++i) {
          int64_t eid = 0;
          const int next = take.Next(after, &eid);
          if (next == 0) {
            more = false;
            break;
          }
          if (next < 0) {
            int64_t resume = 0;
            if (FindReadableAgain(&take, after, &resume) == 0) more = false;
            after = resume;
            break;
          }
          take.One(eid);
          after = eid;
        }
      }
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
  if (!db_ || !writable_) {
    out->lost += count;
    if (out->failure.empty()) {
      out->failure = "[eventstore] " + path_ + ": " + std::to_string(count) +
                     " event(s) lost: the file takes no writes\n";
      out->code = SQLITE_READONLY;
    }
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
        if (out->failure.empty()) {
          out->failure = RolledBack(lost);
          out->code = sqlite3_extended_errcode(db_);
        }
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
      if (out->failure.empty()) {
        out->failure = RolledBack(lost);
        out->code = sqlite3_extended_errcode(db_);
      }
      out->lost += lost;
      groupRows_ = 0;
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
    return;
  }
  const int64_t rows = groupRows_;
  groupRows_ = 0;
  if (sqlite3_exec(db_, "COMMIT;", nullptr, nullptr, nullptr) == SQLITE_OK) {
    out->stored += rows;
    return;
  }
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
  BindEvent(insert_, 0, e, eid);
  const int rc = sqlite3_step(insert_);
  sqlite3_reset(insert_);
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
