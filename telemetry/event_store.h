// CEventStore: the store of received events (syslog, traps, Windows events,
// availability, probe and flow notices) in the SQLite file events.db, the
// last sink of the telemetry chain, and the queries the pages, reports,
// dashboards and the events collector read it with. Consume hands the event
// to the store's writer thread, which inserts and commits in groups; every
// read writes what is waiting and commits the open group first, so an event
// whose Consume answered 0 is in every later answer. Not the retention
// schedule (the poll engine's purge loop calls DeleteEventsBefore and
// Compact).
#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <map>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "telemetry/telemetry_receiver.h"
#include "telemetry/wal_checkpointer.h"

struct sqlite3;
struct sqlite3_stmt;

// One availability change of a device's timeline.
struct EventTimelineRow {
  int64_t ts_unix = 0;
  bool down = false;
};

class CEventStore : public ITelemetrySink {
 public:
  // A group is committed after its limit of inserts or this age, whichever
  // comes first. The limit grows with the backlog: it doubles (up to
  // kGroupEventsMost) when a group fills it while more events wait, and
  // halves (down to kGroupEventsLeast) when a group ends by age below half
  // of it, so a slow stream commits small groups.
  static constexpr int kGroupEventsLeast = 256;
  static constexpr int kGroupEventsMost = 8192;
  static constexpr int kGroupMillis = 50;
  // Events (and their text bytes) Consume holds for the writer thread at
  // most; past either the caller waits until the writer has taken them, so a
  // burst is bounded in memory and slows its sender instead. A UDP sender
  // cannot be slowed: what its burst leaves past the queue waits in the
  // socket's receive buffer, which drops the rest, so the queue takes tens of
  // thousands. The slots past kQueueKeptEvents that a burst grew are given
  // back once the writer is at rest.
  static constexpr int kQueueEvents = 50000;
  static constexpr size_t kQueueBytes = 16u << 20;
  static constexpr int kQueueKeptEvents = 8192;
  static constexpr int kBusyMillis = 60000;
  // Rows of the many-row inserts a group is written with; what is left of a
  // batch below the smaller one goes in row by row.
  static constexpr int kInsertRowsLarge = 64;
  static constexpr int kInsertRowsSmall = 8;
  // The WAL is checkpointed once it holds this much, on a thread of its own
  // (CWalCheckpointer) while the writer goes on.
  static constexpr int64_t kCheckpointBytes = 32 << 20;
  static constexpr int kSchemaVersion = 2;

  CEventStore() = default;
  ~CEventStore() override;
  CEventStore(const CEventStore&) = delete;
  CEventStore& operator=(const CEventStore&) = delete;

  // Opens (creating) the file, sets WAL, the schema and the indexes (at once
  // for an empty file, on a background thread for one with rows). 0, also
  // when already open; -1 with a log line.
  int Open(const char* path);
  bool IsOpen();
  // Commits the open group and closes; a closed store is left as it is.
  void Close();

  // 0 taken (or dropped while history writes are paused), -1 closed or the
  // insert failed. While writes fail (after a failed commit, until a write
  // succeeds) the event is written at once and alone, so the answer is its
  // own; otherwise it waits for the writer thread.
  int Consume(const TelemetryEvent& event) override;
  // kTelemetryControlFlush writes what is waiting and commits the open group
  // (0, or -1 when the commit failed); any other code answers 0.
  int Control(int32_t code) override;

  // Newest first: severity at most maxSeverity (< 0 any), from the source
  // address (empty any), at or after since (<= 0 any), of the kind (< 0 any),
  // of the device (<= 0 any); limit < 1 is 100. The count put into out, or -1.
  int ListEvents(int maxSeverity, const std::string& sourceAddress, int64_t since, int limit,
                 std::vector<TelemetryEvent>* out, int kind = -1, int64_t did = 0);
  // The number of stored events newer than after (when above 0) of the kind
  // (-1 any), of at most the severity (7 any), of the device or from the
  // source address, whose message, app or message id contains the text
  // literally (ASCII case ignored); -1 while the store is closed.
  int64_t CountEvents(int64_t after, int kind, int worstSeverity, int64_t did, const std::string& sourceAddress,
                      const std::string& contains);
  // The newest time of the same filter without a time bound, 0 when none
  // matches, -1 while closed.
  int64_t MaxEventTime(int kind, int worstSeverity, int64_t did, const std::string& sourceAddress,
                       const std::string& contains);
  // The availability history of one device (by did and/or source address):
  // *priorState -1 unknown, 1 down, 0 up at `at`; the changes after it, in
  // time order, each event once. 0, or -1 (closed, no device and no address,
  // a failed query).
  int EventTimeline(int64_t did, const std::string& sourceAddress, int64_t at, int* priorState,
                    std::vector<EventTimelineRow>* rows);
  // The first availability event time of every device. 0 / -1.
  int FirstEventPerDevice(std::map<int64_t, int64_t>* out);
  // The earliest stored event time of the kind for each device (did > 0 and
  // a positive time), read on the store's connection under its lock; false
  // while the store is closed.
  bool EarliestEventTimeByDevice(int kind, std::map<int64_t, int64_t>* out);

  // Retention on the store's connection under its lock: the rows older than
  // cutoff deleted (their number), -1 on failure.
  int64_t DeleteEventsBefore(int64_t cutoff);
  // Truncates the WAL and, when at least a quarter of the pages are free,
  // VACUUMs. 1 compacted, 0 not needed, -1 failed; the page figures read.
  int CompactIfMostlyFree(int64_t* freePages, int64_t* pageCount);

  // Events dropped while history writes were paused.
  int64_t Dropped();
  // Events that had been taken but were lost with a failed commit or write
  // (at most what was taken since the last commit: after a failure events
  // are written one by one until a write succeeds).
  int64_t LostInFailedCommits();
  // Events committed to the file since Open.
  int64_t Committed() const { return committed_.load(); }

 private:
  // All with lock_ held.
  // Writes the waiting events, then commits the open group: 0 / -1.
  int SettleLocked();
  void DrainLocked();
  int InsertLocked(const TelemetryEvent& event);
  // Begins the group when none is open and events are grouped now (a
  // writer thread runs, writes do not fail); true when a group is open.
  bool OpenGroupLocked();
  // Inserts the rows events of the batch at order (kInsertRowsLarge or
  // kInsertRowsSmall of them) with one statement inside the open group: rows
  // when all went in; -1 when the failure rolled the group back (the events
  // of the group and these counted as lost); else the number that went in
  // before the failing one.
  int InsertRowsLocked(const uint32_t* order, int rows);  int CommitGroupLocked();
  // Tells the writer when the open group is due (none when no group).
  void NoteGroupDueLocked();
  // Commits the open group when it reached its limit or its age; the limit
  // follows the backlog.
  void CommitGroupIfDueLocked();
  void CloseLocked();
  void WriterLoop();
  // Gives back the slots of both batches past kQueueKeptEvents; with lock_
  // held and queueLock_ not, nothing waiting.
  void ReleaseBurstSlotsLocked();
  // The queue holds kQueueEvents events or kQueueBytes of text; with
  // queueLock_ held.
  bool QueueFull() const;

  sqlite3* db_ = nullptr;
  sqlite3_stmt* insert_ = nullptr;
  // db_'s WAL hook while open.
  CWalCheckpointer checkpointer_;
  // "INSERT OR FAIL" of kInsertRowsLarge and kInsertRowsSmall rows; null
  // when not prepared (the rows then go in one by one).
  sqlite3_stmt* insertLarge_ = nullptr;
  sqlite3_stmt* insertSmall_ = nullptr;
  std::mutex lock_;
  int64_t dropped_ = 0;
  // The open group: its inserts and the steady-clock time it began.
  int groupEvents_ = 0;
  int groupLimit_ = kGroupEventsLeast;
  std::chrono::steady_clock::time_point groupStart_{};
  int64_t lost_ = 0;
  bool commitFailureLogged_ = false;
  // Set by a failed commit or write, cleared by the next write that
  // succeeds; read by Consume without lock_.
  std::atomic<bool> commitFailing_{false};
  // The batch being inserted, its slots reused from batch to batch.
  std::vector<TelemetryEvent> writing_;
  // The order the batch is inserted in: its slots by time.
  std::vector<uint32_t> order_;
  std::atomic<int64_t> committed_{0};

  // Under queueLock_ (taken after lock_ when both are held): the events
  // waiting for the writer, in slots reused from batch to batch.
  std::mutex queueLock_;
  std::condition_variable queueWake_;
  // Consume waiting for room in a full queue.
  std::condition_variable queueRoom_;
  int roomWaiters_ = 0;
  std::vector<TelemetryEvent> incoming_;
  size_t incomingCount_ = 0;
  size_t incomingBytes_ = 0;
  // A burst grew the queue's slots past kQueueKeptEvents.
  bool burstSlots_ = false;
  bool accepting_ = false;
  bool writerRunning_ = false;
  bool stopWriter_ = false;
  bool groupDueSet_ = false;
  std::chrono::steady_clock::time_point groupDue_{};
  std::thread writer_;
};
