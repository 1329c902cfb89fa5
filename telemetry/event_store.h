// CEventStore: the store of received events (syslog, traps, Windows events,
// availability, probe and flow notices) and the queries the pages, reports,
// dashboards and the events collector read it with; the last sink of the
// telemetry chain. The events are split over several SQLite files of the
// same schema, each with a connection and a writer thread of its own
// (CEventStorePart): the file named to Open (events.db, which an older
// version wrote alone and which is read and written where it lies), and the
// files of the folder beside it named after it (events/events-1.db, ...).
// Consume queues the event. A free writer collects the next group from the
// queue into its file's transaction; once the group is full, old, or the
// stream pauses, the next free writer collects the one after while it
// commits, and the groups commit in the order they began, so the files hold
// the events consumed up to some point whenever the process ends. Event ids
// are given here, unique and in the order consumed (within a take by time)
// across the files, and every read merges the files by (ts_unix, eid),
// answering as one file would. Every read first waits until what was
// consumed before it is committed, so an event whose Consume answered 0 is
// in every later answer, and leaves out the rows of the groups after. Not
// the retention schedule (the poll engine's purge loop calls
// DeleteEventsBefore and Compact).
// A file that takes no writes (read-only, immutable, in a folder that takes
// no new files, refusing a write, deleted while open) is out of the
// rotation: the writers write the others, and its rows are still read. A
// damaged file is kept aside under a new name and the rows that still read
// come back in a new file; a missing one is made anew. Each such fault is a
// sentence naming the file, logged and kept for the console (FileNotes);
// failed writes are counted and logged at most once a minute, and every
// event line not stored is said with its count: in those lines, when writes
// succeed again, and at the stop (Losses for the console).
#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "telemetry/telemetry_receiver.h"

class CEventStorePart;
struct EventTakeBackMarker;

// Event lines of this run (since Open) that were not stored: those the files
// did not take (a failed write or commit, no file taking writes) and those
// dropped while the disk guard paused history writes, each with the Unix
// times of the first and the last (0 while there is none).
struct EventStoreLosses {
  int64_t notStored = 0;
  int64_t firstNotStored = 0;
  int64_t lastNotStored = 0;
  // What SQLite said of the last failed write ("database or disk is full").
  std::string reason;
  int64_t dropped = 0;
  int64_t firstDropped = 0;
  int64_t lastDropped = 0;
};

// One availability change of a device's timeline.
struct EventTimelineRow {
  int64_t ts_unix = 0;
  bool down = false;
};

// One device's timeline asked of EventTimelines (by did and/or source
// address, as EventTimeline), and its answer.
struct EventTimelineAsk {
  int64_t did = 0;
  std::string sourceAddress;
  int64_t at = 0;
};
struct EventTimelineAnswer {
  bool read = false;  // false: no device and no address, or a failed read
  int priorState = -1;
  std::vector<EventTimelineRow> rows;
};

class CEventStore : public ITelemetrySink {
 public:
  // Files (and writers) of a new store: half the processor threads, two at
  // least and eight at most (each writer keeps about a core busy under a
  // heavy stream).
  static int DefaultParts();
  // A group is handed to a writer when it holds kGroupEvents, or when it is
  // kGroupMillis old, or when, holding kQuietGroupEvents or more, no event
  // came for kQuietMillis after the queue was found empty (the stream
  // paused: no reason to wait).
  static constexpr int kGroupEvents = 4096;
  static constexpr int kGroupMillis = 50;
  static constexpr int kQuietGroupEvents = 256;
  static constexpr int kQuietMillis = 2;
  // Events (and their text bytes) Consume holds for the writers at most;
  // past either the caller waits until a writer has taken some, so a burst
  // is bounded in memory and slows its sender instead. A UDP sender cannot be
  // slowed: what its burst leaves past the queue waits in the socket's
  // receive buffer, which drops the rest, so the queue takes tens of
  // thousands. The slots past kQueueKeptEvents that a burst grew are given
  // back once the writers are at rest.
  static constexpr int kQueueEvents = 50000;
  static constexpr size_t kQueueBytes = 16u << 20;
  static constexpr int kQueueKeptEvents = 8192;

  // parts: the files of a new store; a store whose folder holds more keeps
  // them all.
  explicit CEventStore(int parts = DefaultParts());
  ~CEventStore() override;
  CEventStore(const CEventStore&) = delete;
  CEventStore& operator=(const CEventStore&) = delete;

  // Opens (creating) the files, each with WAL, the schema and the indexes (at
  // once for an empty file, on a background thread for one with rows). 0,
  // also when already open; -1 with a log line when the first file cannot be
  // opened even for reading. Another file that cannot be opened is named and
  // left out; one that takes no writes is read alone.
  int Open(const char* path);
  bool IsOpen();
  // Commits what was consumed and closes; a closed store is left as it is.
  void Close();

  // 0 taken (or dropped while history writes are paused), -1 closed or the
  // insert failed. While writes fail (after a failed commit or write, until a
  // write succeeds) the event is written at once and alone, so the answer is
  // its own; otherwise it waits for a writer.
  int Consume(const TelemetryEvent& event) override;
  // kTelemetryControlFlush commits what was consumed (0, or -1 when a commit
  // failed); any other code answers 0.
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
  // The timelines of many devices, each answered as EventTimeline answers it
  // (out[i] for asks[i]), read file by file inside read transactions of up
  // to kTimelinesPerRead devices: a report's thousands of timelines take a
  // file's read lock once a transaction rather than once a statement, and
  // the file's writer waits for one transaction at most. 0, or -1 while the
  // store is closed or when a file could not be read (then no answer reads).
  int EventTimelines(const std::vector<EventTimelineAsk>& asks, std::vector<EventTimelineAnswer>* out);
  static constexpr size_t kTimelinesPerRead = 256;
  // The first availability event time of every device. 0 / -1.
  int FirstEventPerDevice(std::map<int64_t, int64_t>* out);
  // The earliest stored event time of the kind for each device (did > 0 and
  // a positive time); false while the store is closed or a read failed.
  bool EarliestEventTimeByDevice(int kind, std::map<int64_t, int64_t>* out);

  // Retention, file by file, each while its writer holds no group: the rows
  // older than cutoff deleted (their number), -1 on failure.
  int64_t DeleteEventsBefore(int64_t cutoff);
  // Truncates each file's WAL and VACUUMs each file of which at least a
  // quarter of the pages are free. 1 one or more compacted, 0 none needed,
  // -1 one failed; the page figures read, summed over the files.
  int CompactIfMostlyFree(int64_t* freePages, int64_t* pageCount);

  // Events dropped while history writes were paused.
  int64_t Dropped();
  // Events that had been taken but were lost with a failed commit or write
  // (at most what was taken since the last commits: after a failure events
  // are written one by one until a write succeeds).
  int64_t LostInFailedCommits();
  // Events committed to the files since Open.
  int64_t Committed() const { return committed_.load(); }
  // Events Consume refused because no file took writes.
  int64_t Refused();
  // What this run lost, for the console.
  EventStoreLosses Losses();
  // A time of a loss as the log stamps its lines (local "%Y-%m-%d %H:%M:%S"),
  // so that the log's lines and the console name the same moments alike.
  static std::string LossTimeText(int64_t t);
  // What is wrong with the store's files since Open, one sentence each,
  // naming the file (it takes no writes and why, it was missing, it was
  // damaged and kept aside, it could not be opened); empty when all is well.
  // For the console's storage status.
  std::vector<std::string> FileNotes();

  // Failed writes are logged at most once in this many seconds, each line
  // with the count since the last one.
  static constexpr int kFailureLineSeconds = 60;
  // The words every log line that counts lost lines ends its count with, so
  // that the counts of a run's lines add up to what it lost.
  static constexpr char kCountWords[] = " event line(s) not stored since the last count";
  static constexpr char kDroppedWords[] =
      " event line(s) dropped while history writes were paused since the last count";
  // The page cache of the whole store, divided among its files (each at
  // least kLeastCacheKiB).
  static constexpr int kCacheKiB = 16384;
  static constexpr int kLeastCacheKiB = 1024;

 private:
  struct Chunk;
  struct Writer;
  // A group's events as a writer took them.
  struct Batch;

  // Waits until every event consumed so far is committed or lost: the
  // highest event id a read may answer (reads leave out the rows of later
  // groups already in a file), or -1 while closed. failed: a group within
  // failed.
  int64_t Settle(bool* failed = nullptr);
  // Calls read(part, bound clause) for each open file under its lock; the
  // clause is empty or " AND +eid <= N" when the file holds rows of later
  // groups. false when a call returned false or the store is closed.
  template <typename Read>
  bool ForEachPart(Read read);
  // Calls read(files) once with every open file's connection and bound
  // clause, all the files' locks held (taken in the files' order).
  template <typename Read>
  bool ForAllParts(Read read);
  // Keeps file k's writer from taking a group and waits until it has none
  // open; Release lets it go on.
  void Hold(size_t k);
  void Release(size_t k);
  // A writer for each file that takes writes; with queueLock_ held.
  void StartWritersLocked();
  void WriterLoop(size_t k);
  // The collector's part: takes queued chunks into its group, up to
  // kGroupEvents; with queueLock_ held.
  void TakeChunks(Writer* w, Batch* batch);
  // Inserts the batch into file k inside its group.
  void InsertBatch(size_t k, Batch* batch);
  // Commits file k's group once every group handed out before it is
  // committed.
  void FinishGroup(size_t k);
  // Opens file k (isNew: the store never had a file there): a damaged one
  // is kept aside and what still reads of it comes back in a new file. 0
  // open (perhaps for reading alone), -1 not; each fault a note.
  int OpenFile(size_t k, const std::string& file, bool isNew, int cacheKiB);
  // The rows of the damaged file the marker names copied into a new file
  // renamed to file k's name once whole, and the sentence (again: a stop
  // had cut an earlier take-back short). 0 open, -1 not.
  int TakeBack(size_t k, const std::string& file, const EventTakeBackMarker& marker, int cacheKiB, bool again);
  // A take-back a stop cut short, finished from its marker: taken again,
  // said as over, or given up on with the name the rows are kept under.
  // kTakeBackNone when the damaged file had not moved (the open goes on).
  int FinishTakeBack(size_t k, const std::string& file, EventTakeBackMarker marker, int cacheKiB);
  static constexpr int kTakeBackNone = 1;
  // Logs "[eventstore] <sentence>" and keeps the sentence for FileNotes.
  void AddNote(const std::string& sentence);
  // Notes a write's outcome on file k (counts, the failure's log line at most
  // once a minute); a failure whose result code (SQLite's) says the file
  // takes no writes takes it out of the rotation.
  void NoteOutcome(size_t k, int64_t stored, int64_t lost, const std::string& failure, int code);
  // Counts a failure that left notStored events unstored (code: SQLite's
  // result code, 0 unknown) and logs its line with the count unless one was
  // logged within kFailureLineSeconds; with statsLock_ held.
  void LogFailureLocked(const std::string& sentence, int64_t notStored, int code = 0);
  // Adds notStored lines to what this run lost; with statsLock_ held.
  void CountNotStoredLocked(int64_t notStored, int code);
  // Once writes succeed after failures: the line that says what was lost
  // since the last count; with statsLock_ held.
  void LogResumedLocked();
  // At Close: the lines lost since the last count and in the whole run, and
  // what the disk guard's pause dropped.
  void LogLossesAtStop();
  // A Consume that finds history writes no longer paused after drops says
  // how many were dropped while they were.
  void LogPauseEnded();
  // A writer whose file left the rotation ends: with queueLock_ held. The
  // last one counts what waits in the queue lost (no file takes it).
  void RetireWriterLocked();
  // Takes file k out of the rotation with a note (true; false when it was
  // out already); its writer ends after its group. With no lock held.
  bool StopWritesTo(size_t k, const std::string& sentence);
  // After a commit on file k: false (and file k out of the rotation) when
  // its name no longer leads to it.
  bool CheckStillAtItsName(size_t k);
  // Writes the event alone into the first file that takes writes, once what
  // waits is settled; the Consume answer.
  int WriteAlone(const TelemetryEvent& event);
  // The queue holds kQueueEvents events or kQueueBytes of text; with
  // queueLock_ held.
  bool QueueFull() const;
  // The spare chunks past what kQueueKeptEvents needs given back (a burst
  // grew them); with queueLock_ held and nothing queued.
  void ReleaseSpareChunksLocked();
  void StopWriters();

  const int partsWanted_;
  // Open and Close, one at a time.
  std::mutex openLock_;
  std::vector<std::unique_ptr<CEventStorePart>> parts_;
  std::atomic<bool> open_{false};
  // The id of the first event consumed since Open.
  int64_t firstEid_ = 1;

  std::mutex statsLock_;
  int64_t dropped_ = 0;
  int64_t lost_ = 0;
  int64_t refused_ = 0;
  std::vector<std::string> notes_;
  // The last failure line, and the failures and lost events since it.
  std::chrono::steady_clock::time_point lastFailureLine_{};
  bool failureLogged_ = false;
  // Lines not stored since the last line that said a count.
  int64_t lostSinceLine_ = 0;
  EventStoreLosses losses_;
  // Dropped while paused and not yet said; read without the lock by Consume.
  int64_t droppedSinceLine_ = 0;
  int64_t pauseFirst_ = 0;
  std::atomic<bool> droppedUnsaid_{false};
  std::atomic<int64_t> committed_{0};
  // Set by a failed commit or write, cleared by the next write alone that
  // succeeds; read by Consume under queueLock_.
  std::atomic<bool> writesFailing_{false};
  // Writes alone, one at a time, to the first file that takes writes.
  std::mutex aloneLock_;

  // Under queueLock_: the queue, the writers' states and the counts of
  // events consumed (each event's place in the order), taken (the next id
  // less firstEid_) and done (committed or lost, always the first ones).
  std::mutex queueLock_;
  std::deque<std::unique_ptr<Chunk>> queue_;
  std::vector<std::unique_ptr<Chunk>> spare_;
  size_t queuedEvents_ = 0;
  size_t queuedBytes_ = 0;
  std::vector<std::unique_ptr<Writer>> writers_;
  int writersRunning_ = 0;
  // The writer collecting the open group, -1 for none.
  int collector_ = -1;
  int64_t nextGroup_ = 0;
  int64_t committedGroups_ = 0;
  int64_t consumed_ = 0;
  int64_t taken_ = 0;
  int64_t done_ = 0;
  // Events a reader waits to see done; a group holding any ends at once.
  int64_t flushTarget_ = 0;
  bool accepting_ = false;
  bool stopWriters_ = false;
  int roomWaiters_ = 0;
  // The collector waits here for events or its group's end; the writers
  // without a group for one to begin; a writer for its turn to commit;
  // Consume for room; readers for what they wait on to be done.
  std::condition_variable collectorWake_;
  std::condition_variable idleWake_;
  std::condition_variable turnWake_;
  std::condition_variable roomWake_;
  std::condition_variable doneWake_;
};
