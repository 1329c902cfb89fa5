// CEventStorePart: one SQLite file of the event store (events.db, or one of
// the files of the events folder beside it), each with the table nv_event,
// its indexes and its index migrations: the connection, the prepared inserts
// and the WAL checkpointer. A new file holds the table by time (its own time
// index), a file of an earlier version by event id with a time index; both
// have the partial indexes of version 4 once migrated, and the addresses
// each device's rows came from (nv_event_source) with the highest event id
// given (nv_event_mark), which the writer keeps ahead of the rows. A group
// of events goes in as one transaction, the event ids given by the caller. A file that cannot take writes (read-only,
// immutable, in a folder that takes no new files) is opened for reading
// alone and says why; a damaged one says so, for the store to keep it aside
// and read back what still reads. Every call but Open and Close is made with
// Lock() held. Not which events go to which file nor the order of commits
// across files (CEventStore).
#pragma once

#include <atomic>
#include <cstdint>
#include <mutex>
#include <set>
#include <string>
#include <unordered_map>
#include <utility>

#include "telemetry/telemetry_event.h"
#include "telemetry/wal_checkpointer.h"

struct sqlite3;
struct sqlite3_stmt;

// A statement kept by a file's connection, in use for the life of this
// object: reset and its values cleared at the end, so that it holds no read
// open and the next use starts clean (one not kept, owned, is finalized).
class CKeptStatementUse {
 public:
  explicit CKeptStatementUse(sqlite3_stmt* st, bool owned = false) : st_(st), owned_(owned) {}
  ~CKeptStatementUse();
  CKeptStatementUse(const CKeptStatementUse&) = delete;
  CKeptStatementUse& operator=(const CKeptStatementUse&) = delete;
  CKeptStatementUse(CKeptStatementUse&& o) noexcept : st_(o.st_), owned_(o.owned_) { o.st_ = nullptr; }
  sqlite3_stmt* Get() const { return st_; }

 private:
  sqlite3_stmt* st_;
  bool owned_;
};

class CEventStorePart {
 public:
  // What a write did: events committed to the file, events lost, the log
  // sentence of the first failure (empty when none, naming the file) and its
  // SQLite result code. Rows inside the open group count at its commit.
  struct Outcome {
    int64_t stored = 0;
    int64_t lost = 0;
    std::string failure;
    int code = 0;
  };

  // Rows of the many-row inserts a group is written with; what is left of a
  // batch below the smaller one goes in row by row.
  static constexpr int kInsertRowsLarge = 64;
  static constexpr int kInsertRowsSmall = 8;
  static constexpr int kBusyMillis = 60000;
  // The WAL is checkpointed once it holds this much, on a thread of its own
  // (CWalCheckpointer) while the writer goes on.
  static constexpr int64_t kCheckpointBytes = 32 << 20;
  // Open's answer for a file whose contents SQLite finds damaged (malformed,
  // not a database): nothing is open.
  static constexpr int kOpenDamaged = -2;

  CEventStorePart() = default;
  ~CEventStorePart();
  CEventStorePart(const CEventStorePart&) = delete;
  CEventStorePart& operator=(const CEventStorePart&) = delete;

  // Opens (creating) the file with a page cache of cacheKiB, sets WAL, the
  // schema and the indexes (at once for an empty file, on a background
  // thread for one with rows). 0 open: for writes, or, when the file or its
  // folder takes none, for reading alone (TakesWrites, Refusal); -1 not open,
  // kOpenDamaged for damaged contents; Problem() says why. Logs nothing.
  int Open(const std::string& path, int cacheKiB);
  // Commits nothing: the caller ends the open group first.
  void Close();
  bool IsOpen() const { return db_ != nullptr; }
  bool TakesWrites() const { return db_ != nullptr && writable_; }
  // Why an open file takes no writes ("it is read-only (Operation not
  // permitted)"), empty while it does.
  const std::string& Refusal() const { return refusal_; }
  // Why the last Open did not open the file: SQLite's or the system's text.
  const std::string& Problem() const { return problem_; }
  const std::string& Path() const { return path_; }
  std::mutex& Lock() { return lock_; }
  sqlite3* Db() const { return db_; }

  // Takes the file out of writing for the rest of the run (a write it
  // refused); it is still read. An open group is left to CommitGroup.
  void StopWrites(const std::string& why);
  // False once the file's name leads elsewhere or nowhere (deleted or
  // replaced while open): what is written to it is lost with the process.
  bool StillAtItsName() const;

  // Copies the rows of the damaged file at `damaged` that still read (by
  // event id, skipping what does not) into this file, which takes writes:
  // the rows copied, or -1 with *reason.
  int64_t TakeBackRows(const std::string& damaged, std::string* reason);
  // Closes a file written as a whole (a take-back's copy) as one file alone
  // on disk: its WAL checkpointed into it and removed, the file forced to
  // disk. 0, or -1 with *reason (the file is closed either way).
  int CloseWhole(std::string* reason);

  // The rows of the file, -1 when the count fails.
  int64_t RowCount();
  // True for a file whose table is held by time (made by this version); an
  // older file's is held by event id, with a time index.
  bool ByTime() const { return byTime_; }
  // True when every row of the file up to the event id bound that names a
  // device has its address in nv_event_source, so that the reads by
  // address may go by the device index (false for an older file until its
  // migration has run, and for a file another writer added rows to until an
  // open catches them up).
  bool SourcesComplete(int64_t bound);
  // What Open waits for another writer of the file before it leaves the
  // sources for a later open.
  static constexpr int kSourcesBusyMillis = 1000;
  // The highest event id the file has given out (its sequence, else its
  // largest row), 0 for none.
  int64_t LastEid();
  // The highest event id written through this object since Open, committed
  // or not.
  int64_t HighestWritten() const { return highestWritten_; }
  // True while a group is open on the connection.
  bool GroupOpen();

  // Inserts rows[k] with event id eids[k], k < count, in that order, inside
  // the open group (begun when none). A row refused alone is lost; a failure
  // that rolls the group back loses the group's rows so far.
  void InsertGroupRows(const TelemetryEvent* const* rows, const int64_t* eids, int count, Outcome* out);
  // Commits the open group (nothing to do without one).
  void CommitGroup(Outcome* out);
  // One event in a transaction of its own, with no group open: 0, or -1 with
  // the log sentence and SQLite's result code.
  int InsertAlone(const TelemetryEvent& event, int64_t eid, std::string* failure, int* code = nullptr);
  // Resets the kept statements, so that a VACUUM finds none running.
  void ResetStatements();
  // The read of this text prepared once on this connection and kept until
  // Close (texts carry their values as parameters, so there are few); null
  // when it does not prepare. Past kKeptStatements texts a new one is
  // prepared for this use alone.
  CKeptStatementUse Kept(const std::string& sql);
  static constexpr size_t kKeptStatements = 64;

 private:
  // Begins a group when none is open: true when one is open.
  bool BeginGroup();
  // Opens the file for reading alone, as a folder that takes no new files
  // allows (read-only, else immutable when no WAL is left): the connection,
  // or null.
  static sqlite3* OpenForReading(const std::string& path);
  // Adds the addresses of the rows the mark does not cover yet (rows another
  // writer added: an older version after a downgrade, a tool) and moves the
  // mark past them, when the file's sources are otherwise complete.
  void CatchUpSources(sqlite3* db);
  // The address of a row with a device, into nv_event_source unless known;
  // the mark to eid. Inside the open group (or the write alone's
  // transaction). false when a statement failed.
  bool NoteSource(const TelemetryEvent& e);
  bool MoveMark(int64_t eid);
  // Log sentences of a failed write, naming the file.
  std::string RolledBack(int64_t lost) const;
  std::string WriteFailed() const;

  std::string path_;
  sqlite3* db_ = nullptr;
  // Read without the lock by the store's writer selection.
  std::atomic<bool> writable_{false};
  std::string refusal_;
  std::string problem_;
  // The file's identity when opened, to tell it was deleted or replaced.
  uint64_t dev_ = 0;
  uint64_t ino_ = 0;
  sqlite3_stmt* insert_ = nullptr;
  // "INSERT OR FAIL" of kInsertRowsLarge and kInsertRowsSmall rows; null
  // when not prepared (the rows then go in one by one).
  sqlite3_stmt* insertLarge_ = nullptr;
  sqlite3_stmt* insertSmall_ = nullptr;
  sqlite3_stmt* sourceInsert_ = nullptr;
  sqlite3_stmt* markUpdate_ = nullptr;
  bool byTime_ = false;
  // (address, device) pairs known to be in nv_event_source, and those written
  // in the open group (known once it commits).
  std::set<std::pair<std::string, int64_t>> sourcesKnown_;
  std::set<std::pair<std::string, int64_t>> groupSources_;
  std::unordered_map<std::string, sqlite3_stmt*> kept_;
  // db_'s WAL hook while open for writes.
  CWalCheckpointer checkpointer_;
  std::mutex lock_;
  // Rows in the open group.
  int64_t groupRows_ = 0;
  int64_t highestWritten_ = 0;
};
