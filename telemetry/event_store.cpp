// The event store's file: opening, the schema and its index migrations, and
// the grouped writes: Consume queues, the writer thread inserts what waits
// and commits each group by its size or age.
#include "telemetry/event_store.h"

#include <sqlite3.h>

#include <algorithm>
#include <string>

#include "service/crash/crash_guard.h"
#include "service/history_pause.h"
#include "service/log.h"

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

const char kInsertColumns[] =
    " nv_event (kind, ts_unix, source_ip, did, severity, facility, host, app, msgid, message, structured) VALUES ";
constexpr int kInsertParams = 11;

// The insert of rows rows in one statement: "INSERT INTO" for the one-row
// insert. The many-row ones are "INSERT OR FAIL": a failing row leaves the
// rows before it in place, so SQLite keeps no statement journal for them
// (with the default ABORT each many-row insert wrote its journal to a
// temporary file, which cost more than it saved); the failing row is then
// tried alone.
std::string InsertText(int rows) {
  std::string sql = rows == 1 ? "INSERT INTO" : "INSERT OR FAIL INTO";
  sql += kInsertColumns;
  for (int i = 0; i < rows; ++i) sql += i ? ",(?,?,?,?,?,?,?,?,?,?,?)" : "(?,?,?,?,?,?,?,?,?,?,?)";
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
  sqlite3_busy_timeout(db, CEventStore::kBusyMillis);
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

// The text stays the caller's: the statement is stepped and reset while the
// event is still held, so SQLite needs no copy of it.
// A slot's text longer than this gives its memory back once written, so the
// reused slots keep no large buffers.
constexpr size_t kKeptTextBytes = 512;

size_t TextBytes(const TelemetryEvent& e) {
  return e.source_ip.size() + e.host.size() + e.app.size() + e.msgid.size() + e.message.size() +
         e.structured.size();
}

void Trim(std::string* text) {
  if (text->capacity() > kKeptTextBytes) std::string().swap(*text);
}

void BindText(sqlite3_stmt* st, int index, const std::string& text) {
  sqlite3_bind_text(st, index, text.c_str(), -1, SQLITE_STATIC);
}

// The event's eleven values from parameter first + 1 on.
void BindEvent(sqlite3_stmt* st, int first, const TelemetryEvent& e) {
  sqlite3_bind_int(st, first + 1, e.kind);
  sqlite3_bind_int64(st, first + 2, e.ts_unix);
  BindText(st, first + 3, e.source_ip);
  sqlite3_bind_int64(st, first + 4, e.did);
  sqlite3_bind_int(st, first + 5, e.severity >= 0 && e.severity <= 7 ? e.severity : 5);
  sqlite3_bind_int(st, first + 6, e.facility >= 0 && e.facility <= 23 ? e.facility : -1);
  BindText(st, first + 7, e.host);
  BindText(st, first + 8, e.app);
  BindText(st, first + 9, e.msgid);
  BindText(st, first + 10, e.message);
  BindText(st, first + 11, e.structured);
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

}  // namespace

CEventStore::~CEventStore() { Close(); }

int CEventStore::Open(const char* path) {
  std::unique_lock<std::mutex> lock(lock_);
  if (db_) return 0;
  sqlite3* db = nullptr;
  // No connection mutex: every use of the connection holds lock_.
  if (!path || sqlite3_open_v2(path, &db, SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE | SQLITE_OPEN_NOMUTEX,
                               nullptr) != SQLITE_OK) {
    LogPrintf("[eventstore] open '%s' failed: %s\n", path ? path : "", OrNull(db ? sqlite3_errmsg(db) : nullptr));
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
  if (UserVersion(db) < 1) Migrate(db, path, 1);
  if (UserVersion(db) == 1) Migrate(db, path, 2);
  if (UserVersion(db) == 2) Migrate(db, path, 3);
  const int64_t pageBytes = PragmaNumber(db, "PRAGMA page_size");
  checkpointer_.Start(db, path, static_cast<int>(kCheckpointBytes / (pageBytes > 0 ? pageBytes : 4096)),
                      kBusyMillis);
  db_ = db;
  insert_ = insert;
  insertLarge_ = PrepareInsertRows(db, kInsertRowsLarge);
  insertSmall_ = PrepareInsertRows(db, kInsertRowsSmall);
  groupEvents_ = 0;
  committed_ = 0;
  bool writer = true;
  {
    std::lock_guard<std::mutex> queue(queueLock_);
    stopWriter_ = false;
    groupDueSet_ = false;
  }
  try {
    writer_ = std::thread(&CEventStore::WriterLoop, this);
  } catch (...) {
    writer = false;
    LogPrintf("[eventstore] the writer thread could not be started; writes are committed per event\n");
  }
  std::lock_guard<std::mutex> queue(queueLock_);
  accepting_ = true;
  writerRunning_ = writer;
  return 0;
}

bool CEventStore::IsOpen() {
  std::lock_guard<std::mutex> lock(lock_);
  return db_ != nullptr;
}

void CEventStore::Close() {
  std::thread writer;
  {
    std::lock_guard<std::mutex> queue(queueLock_);
    accepting_ = false;
    writerRunning_ = false;
    stopWriter_ = true;
    writer = std::move(writer_);
  }
  queueWake_.notify_all();
  queueRoom_.notify_all();
  if (writer.joinable()) writer.join();
  std::lock_guard<std::mutex> lock(lock_);
  CloseLocked();
}

void CEventStore::CloseLocked() {
  if (!db_) return;
  checkpointer_.Stop();
  SettleLocked();
  sqlite3_finalize(insert_);
  sqlite3_finalize(insertLarge_);
  sqlite3_finalize(insertSmall_);
  insert_ = nullptr;
  insertLarge_ = nullptr;
  insertSmall_ = nullptr;
  sqlite3_close(db_);
  db_ = nullptr;
}

int CEventStore::SettleLocked() {
  DrainLocked();
  return CommitGroupLocked();
}

void CEventStore::NoteGroupDueLocked() {
  bool wake = false;
  {
    std::lock_guard<std::mutex> queue(queueLock_);
    wake = groupEvents_ > 0 && !groupDueSet_;
    groupDueSet_ = groupEvents_ > 0;
    groupDue_ = groupStart_ + std::chrono::milliseconds(kGroupMillis);
  }
  if (wake) queueWake_.notify_one();
}

void CEventStore::CommitGroupIfDueLocked() {
  if (groupEvents_ <= 0) return;
  const bool full = groupEvents_ >= groupLimit_;
  const bool old = std::chrono::steady_clock::now() - groupStart_ >= std::chrono::milliseconds(kGroupMillis);
  if (!full && !old) return;
  if (full) {
    // Filled before its age: the stream outruns the limit, the next group may
    // be larger.
    if (groupLimit_ < kGroupEventsMost) groupLimit_ *= 2;
  } else if (groupEvents_ < groupLimit_ / 2 && groupLimit_ > kGroupEventsLeast) {
    groupLimit_ /= 2;
  }
  CommitGroupLocked();
}

int CEventStore::CommitGroupLocked() {
  if (!db_ || sqlite3_get_autocommit(db_)) {
    groupEvents_ = 0;
    return 0;
  }
  const int events = groupEvents_;
  groupEvents_ = 0;
  NoteGroupDueLocked();
  if (sqlite3_exec(db_, "COMMIT;", nullptr, nullptr, nullptr) == SQLITE_OK) {
    committed_ += events;
    return 0;
  }
  const std::string error = OrNull(sqlite3_errmsg(db_));
  if (!sqlite3_get_autocommit(db_)) sqlite3_exec(db_, "ROLLBACK;", nullptr, nullptr, nullptr);
  lost_ += events;
  commitFailing_ = true;
  if (!commitFailureLogged_) {
    commitFailureLogged_ = true;
    LogPrintf("[eventstore] commit of %d event(s) failed, they are lost: %s\n", events, error.c_str());
  }
  return -1;
}

void CEventStore::DrainLocked() {
  size_t count = 0;
  {
    std::lock_guard<std::mutex> queue(queueLock_);
    if (incomingCount_ == 0) return;
    incoming_.swap(writing_);
    count = incomingCount_;
    incomingCount_ = 0;
    incomingBytes_ = 0;
    if (roomWaiters_ > 0) queueRoom_.notify_all();
  }
  // The batch goes in by time, equal times in arrival order. Every index
  // ends in ts_unix, so the rows of several senders, each a little behind
  // or ahead of the others, then land at the right end of each index rather
  // than each one searched for from the root; every read orders by
  // (ts_unix, eid), so it answers as it would for arrival order.
  order_.resize(count);
  for (size_t k = 0; k < count; ++k) order_[k] = static_cast<uint32_t>(k);
  bool sorted = true;
  for (size_t k = 1; k < count && sorted; ++k) sorted = writing_[k - 1].ts_unix <= writing_[k].ts_unix;
  if (!sorted)
    std::stable_sort(order_.begin(), order_.end(),
                     [this](uint32_t a, uint32_t b) { return writing_[a].ts_unix < writing_[b].ts_unix; });
  size_t i = 0;
  while (i < count) {
    // A group takes the batch in many-row inserts while they fit; the rest,
    // a row that failed in one, and every write outside a group (failing
    // writes, no writer thread) go in one by one.
    const size_t left = count - i;
    sqlite3_stmt* rows = left >= static_cast<size_t>(kInsertRowsLarge)   ? insertLarge_
                         : left >= static_cast<size_t>(kInsertRowsSmall) ? insertSmall_
                                                                         : nullptr;
    if (rows && OpenGroupLocked()) {
      const int size = rows == insertLarge_ ? kInsertRowsLarge : kInsertRowsSmall;
      const int done = InsertRowsLocked(&order_[i], size);
      if (done < 0 || done == size) {
        i += static_cast<size_t>(size);
        continue;
      }
      i += static_cast<size_t>(done);
    }
    if (InsertLocked(writing_[order_[i]]) != 0) {
      // Taken by Consume, so counted as lost.
      ++lost_;
      if (!commitFailureLogged_) {
        commitFailureLogged_ = true;
        LogPrintf("[eventstore] a write failed, the event is lost: %s\n", OrNull(sqlite3_errmsg(db_)));
      }
    }
    ++i;
  }
  for (size_t k = 0; k < count; ++k) {
    TelemetryEvent& e = writing_[k];
    Trim(&e.source_ip);
    Trim(&e.host);
    Trim(&e.app);
    Trim(&e.msgid);
    Trim(&e.message);
    Trim(&e.structured);
  }
}

void CEventStore::WriterLoop() {
  CrashGuardThreadEnter();
  std::unique_lock<std::mutex> queue(queueLock_);
  while (!stopWriter_) {
    const bool due = groupDueSet_ && std::chrono::steady_clock::now() >= groupDue_;
    if (incomingCount_ == 0 && !due) {
      if (groupDueSet_) {
        queueWake_.wait_until(queue, groupDue_);
      } else if (burstSlots_) {
        // At rest after a burst.
        burstSlots_ = false;
        queue.unlock();
        {
          std::lock_guard<std::mutex> lock(lock_);
          ReleaseBurstSlotsLocked();
        }
        queue.lock();
      } else {
        queueWake_.wait(queue);
      }
      continue;
    }
    queue.unlock();
    {
      std::lock_guard<std::mutex> lock(lock_);
      DrainLocked();
      if (groupEvents_ > 0) CommitGroupIfDueLocked();
      NoteGroupDueLocked();
    }
    queue.lock();
  }
  queue.unlock();
  CrashGuardThreadExit();
}

void CEventStore::ReleaseBurstSlotsLocked() {
  const size_t kept = static_cast<size_t>(kQueueKeptEvents);
  if (writing_.size() > kept) {
    writing_.resize(kept);
    writing_.shrink_to_fit();
  }
  std::lock_guard<std::mutex> queue(queueLock_);
  if (incomingCount_ == 0 && incoming_.size() > kept) {
    incoming_.resize(kept);
    incoming_.shrink_to_fit();
  }
}

int CEventStore::Consume(const TelemetryEvent& e) {
  if (HistoryWritesPaused()) {
    std::lock_guard<std::mutex> lock(lock_);
    if (dropped_ == 0) LogPrintf("[events] disk guard active: dropping history writes\n");
    ++dropped_;
    return 0;
  }
  {
    std::unique_lock<std::mutex> queue(queueLock_);
    if (QueueFull()) {
      // Full: wait until the writer takes the queue (it always does while
      // it runs), or the store closes or writes start failing.
      ++roomWaiters_;
      queueRoom_.wait(queue, [&] { return !QueueFull() || !accepting_ || !writerRunning_ || commitFailing_; });
      --roomWaiters_;
    }
    if (!accepting_) return -1;
    if (writerRunning_ && !commitFailing_ && !QueueFull()) {
      if (incomingCount_ < incoming_.size())
        incoming_[incomingCount_] = e;
      else
        incoming_.push_back(e);
      if (incomingCount_ >= static_cast<size_t>(kQueueKeptEvents)) burstSlots_ = true;
      incomingBytes_ += TextBytes(e);
      if (++incomingCount_ == 1) queueWake_.notify_one();
      return 0;
    }
  }
  // No writer thread or failing writes: what waits is written here first,
  // then this event.
  std::lock_guard<std::mutex> lock(lock_);
  if (!db_ || !insert_) return -1;
  DrainLocked();
  return InsertLocked(e);
}

bool CEventStore::QueueFull() const {
  return incomingCount_ >= static_cast<size_t>(kQueueEvents) || incomingBytes_ >= kQueueBytes;
}

bool CEventStore::OpenGroupLocked() {
  if (sqlite3_get_autocommit(db_)) {
    groupEvents_ = 0;
    // After a failed commit each insert commits alone, so that Consume
    // answers for its own event until a write succeeds again; likewise
    // without a writer thread to commit a group by its age, and without a
    // group (BEGIN failed).
    bool grouped = !commitFailing_;
    if (grouped) {
      std::lock_guard<std::mutex> queue(queueLock_);
      grouped = writerRunning_;
    }
    if (grouped) sqlite3_exec(db_, "BEGIN;", nullptr, nullptr, nullptr);
  }
  return !sqlite3_get_autocommit(db_);
}

int CEventStore::InsertRowsLocked(const uint32_t* order, int rows) {
  sqlite3_stmt* st = rows == kInsertRowsLarge ? insertLarge_ : insertSmall_;
  for (int r = 0; r < rows; ++r) BindEvent(st, r * kInsertParams, writing_[order[r]]);
  const int rc = sqlite3_step(st);
  const int done = rc == SQLITE_DONE ? rows : sqlite3_changes(db_);
  sqlite3_reset(st);
  if (rc != SQLITE_DONE && sqlite3_get_autocommit(db_)) {
    // The error rolled the whole group back, these rows with it.
    lost_ += groupEvents_ + rows;
    groupEvents_ = 0;
    NoteGroupDueLocked();
    commitFailing_ = true;
    if (!commitFailureLogged_) {
      commitFailureLogged_ = true;
      LogPrintf("[eventstore] a failed write rolled back %lld taken event(s): %s\n", static_cast<long long>(lost_),
                OrNull(sqlite3_errmsg(db_)));
    }
    return -1;
  }
  // Under OR FAIL the rows before a failing one stay in the group.
  const int in = done < 0 ? 0 : done > rows ? rows : done;
  const bool first = groupEvents_ == 0;
  groupEvents_ += in;
  if (first && in > 0) {
    groupStart_ = std::chrono::steady_clock::now();
    NoteGroupDueLocked();
  }
  CommitGroupIfDueLocked();
  return rc == SQLITE_DONE ? rows : in;
}

int CEventStore::InsertLocked(const TelemetryEvent& e) {
  OpenGroupLocked();
  BindEvent(insert_, 0, e);
  const int rc = sqlite3_step(insert_);
  sqlite3_reset(insert_);
  const bool inGroup = !sqlite3_get_autocommit(db_);
  if (rc != SQLITE_DONE) {
    if (!inGroup && groupEvents_ > 0) {
      // The error rolled the whole group back.
      lost_ += groupEvents_;
      groupEvents_ = 0;
      NoteGroupDueLocked();
      if (!commitFailureLogged_) {
        commitFailureLogged_ = true;
        LogPrintf("[eventstore] a failed write rolled back %lld taken event(s): %s\n",
                  static_cast<long long>(lost_), OrNull(sqlite3_errmsg(db_)));
      }
    }
    commitFailing_ = true;
    return -1;
  }
  if (!inGroup) {
    commitFailing_ = false;
    ++committed_;
    return 0;
  }
  if (++groupEvents_ == 1) {
    groupStart_ = std::chrono::steady_clock::now();
    NoteGroupDueLocked();
  }
  CommitGroupIfDueLocked();
  return 0;
}

int CEventStore::Control(int32_t code) {
  if (code != kTelemetryControlFlush) return 0;
  std::lock_guard<std::mutex> lock(lock_);
  return SettleLocked();
}

int64_t CEventStore::Dropped() {
  std::lock_guard<std::mutex> lock(lock_);
  return dropped_;
}

int64_t CEventStore::LostInFailedCommits() {
  std::lock_guard<std::mutex> lock(lock_);
  return lost_;
}
