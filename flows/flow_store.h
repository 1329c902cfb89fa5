// FlowStore: the decoded flows of flows.db. Records are added into in-memory
// buckets of one minute and one probe and each bucket is written in one
// transaction once its minute is over, keeping the biggest talkers and
// conversations; beside them the store counts each exporter's datagrams,
// keeps the flow listeners' states, the pause rows of the disk guard, the
// minute-row retention, the hourly history, the size ceiling and the
// compaction, and the read-only connection the figure queries run on. Not
// the figure queries themselves (flows/figures/flow_figure_queries.h), the
// flow gate (flows/gate/), the country database (flows/country/) or the
// application rule loader (the flows console's). The store itself lives in
// flows/store/.
//
// Locks. writer_ guards the writer connection db_, the buckets and every
// write-side member; AddRecords, Flush and each retention step take it, the
// retention steps per statement, batch or hour only (TimedWriterLock keeps
// the longest hold), so that an add waits for one batch at most.
// exporterLock_ and appLock_ are taken inside writer_ or alone. reader_
// guards the figure connection and is never held with writer_:
// RunFigureQuery lets go of it before it falls back to db_ under writer_.
//
// The write path. A record goes into the bucket of its minute and probe
// (FlowMinuteBucket) and reaches the file when a Flush of a later minute
// writes the bucket, its rows in one transaction (WriteBucket): a probe's
// minute is in the file whole or not at all. A bucket of a minute the
// flushes had passed (late records) waits for the first flush of the next
// minute and its rows join the rows written before. A bucket whose write
// fails is lost, not tried again (its rows counted in lostRows_ and said
// in the log, a line a minute at most; LogWriteFailure). Commits
// are WAL with synchronous=NORMAL: a written minute outlives a kill of the
// process, a power cut perhaps not. A kill loses the buckets in memory; the
// remote readings journal holds a probe's raw flows until HeldFrom (the
// first minute still in memory) has passed them, and at a start gives back
// only the items FlowItemWritten says are not in the file: each write of a
// probe's minute marks in nv_flow_items, in its transaction, the newest
// journal item it held, so that late records of a written minute count as
// not written until their own write. Close writes every bucket.
//
// Retention and the ceiling. PruneMinuteRows (run by Prune, and by Flush
// once an hour after it let go of writer_) deletes minute rows in batches,
// held back by RetentionCutoff for the hours the hourly history has not
// rolled (at most two days), then raises the minute floor in memory;
// RollupHours writes it (after a kill between, the mark is behind the rows
// deleted until the first prune of the next start). An hour is rolled
// in one transaction with its rollup_until mark, so a kill leaves the hour
// and its mark or neither. EnforceSizeCeiling removes whole UTC days oldest
// first: it rolls the day into the hourly history (when kept), writes the
// cut (ceiling_floor, or minute_floor with hourly history) and only then
// deletes, so a kill in the delete leaves the mark ahead of the rows left,
// which the next pass removes. A RetentionPass checkpoints the WAL on a
// connection of its own between batches, the writer's autocheckpoint off.
//
// The figure connection is read-only and opened by the first figure query
// after Open (once an Open; if it fails, the queries run on db_ under
// writer_); in WAL it reads the committed minutes while the writer writes.
#pragma once

#include <array>
#include <atomic>
#include <chrono>
#include <functional>
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <unordered_map>
#include <vector>

#include "flows/flow_rows.h"
#include "telemetry/flow_record.h"

class CDBU;
struct nv_flowapp_table_t;
struct sqlite3;
struct sqlite3_stmt;
struct FlowExporterStatusRow;
struct FlowAppResult;

// One exporter: also the row of nv_flow_exporter_seen.
struct FlowExporterRow {
  std::string exporter_ip;
  std::string proto;  // "netflow" or "sflow", as the listener passes it
  int64_t packets = 0;  // datagrams
  int64_t bytes = 0;
  int64_t records = 0;
  int64_t no_record = 0;
  int64_t unrecognized = 0;
  int64_t first_seen = 0;
  int64_t last_seen = 0;
  int64_t no_template = 0;  // datagrams with a data set whose template had not come
};

// An exporter row with its datagrams since the store was opened.
struct FlowExporterEntry {
  FlowExporterRow row;
  int64_t datagramsSinceOpen = 0;
};

// The key of an exporter row: its address and protocol word.
std::string FlowExporterKey(const std::string& address, const std::string& protocolWord);

struct FlowListenerState {
  std::string name;  // "netflow" or "sflow"
  int32_t port = 0;
  bool bound = false;
  int64_t time = 0;    // of the last report
  std::string detail;  // empty when bound
};

struct FlowTraffic {
  int64_t bytes = 0;
  int64_t packets = 0;
};

struct FlowIfaceTraffic {
  int64_t in_bytes = 0;
  int64_t out_bytes = 0;
};

// One (minute, probe) of the write path (flows/store/minute_bucket.h).
struct FlowMinuteBucket;

class FlowStore {
 public:
  static constexpr int kExporterLimit = 256;
  static constexpr int kOverflowLimit = 1024;
  static constexpr int kAppRowsPerExporter = 256;
  static constexpr int kRetentionBatch = 5000;
  static constexpr int kBusyMillis = 5000;

  FlowStore();
  ~FlowStore();
  FlowStore(const FlowStore&) = delete;
  FlowStore& operator=(const FlowStore&) = delete;

  // 0 when open (also when it already was), -1 when the file could not be
  // opened or its schema made. Logs nothing.
  int Open(const std::string& path);
  // Writes every bucket and the exporter rows, closes any pause row, closes
  // the file; the store may be opened again.
  void Close();
  bool IsOpen();

  // Settings: n <= 0 is ignored; days <= 0 store 7; hourly days <= 0 store 90
  // (hourly history stays off until set); mb <= 0 stores 2048.
  void SetTopTalkersPerMinute(int n);
  int TopTalkersPerMinute() const { return topN_.load(); }
  void SetRetentionDays(int days);
  int RetentionDays() const { return retentionDays_.load(); }
  void SetHourlyDays(int days);
  int HourlyDays() const { return hourlyDays_.load(); }
  void SetSizeCeilingMb(int mb);
  int64_t SizeCeilingBytes() const { return sizeCeiling_.load(); }
  // Applications are classified from then on, whatever the argument.
  void EnableApplications(int);
  // The rule loader's compiled table, replaced whole (null: no rules).
  void SetApplicationTable(std::shared_ptr<const nv_flowapp_table_t> table);

  // The write path. AddRecord answers the disk guard's flag (non-zero) when
  // the record was dropped; AddRecords adds a datagram's records under one
  // hold of the writer lock. Flush writes the buckets of minutes before
  // now's and answers the rows written.
  int AddRecord(const FlowRecord& record, int64_t probeId);
  // item: the remote journal item the records are of (its number, of the
  // probe's items in order), -1 none; FlowItemWritten answers for it.
  int AddRecords(const FlowRecord* records, size_t count, int64_t probeId, int64_t item = -1);
  // The record hook: called with each record given to AddRecords, under the
  // writer lock, before the disk guard's check (null removes it).
  using RecordHook = void (*)(const FlowRecord& record, void* context);
  void SetRecordHook(RecordHook hook, void* context);
  int Flush(int64_t now);
  // The first minute whose records the write path still holds in memory
  // (not yet in the file), INT64_MAX when it holds none: every record added
  // before the call of an earlier minute is in the file (or was refused
  // with a line of the store's own).
  int64_t HeldFrom();
  // The newest minute a probe's records were written for, 0 when none, -1
  // when it could not be read.
  int64_t NewestWrittenMinute(int64_t probeId);
  // Whether the records of a probe's journal item of a minute are in the
  // file: 1, 0 not, -1 when it could not be read. A minute written before
  // the file kept its items answers by NewestWrittenMinute.
  int FlowItemWritten(int64_t probeId, int64_t minute, int64_t item);
  // decodeResult < 0: the datagram could not be decoded.
  // An address sending NetFlow and sFlow has a row for each.
  void NoteExporterDatagram(const std::string& exporter, const std::string& protocolWord, int datagramBytes,
                            int records, int decodeResult, int64_t now, bool withoutTemplate = false);
  void SetListenerState(const std::string& name, int port, bool bound, const std::string& detail);
  // Either pointer may be null. Listeners by name, exporters by address.
  void GetReceiverState(std::vector<FlowListenerState>* listeners, std::vector<FlowExporterEntry>* exporters);
  // The exporters refused because the exporter map was full.
  std::vector<std::string> OverflowExporters();

  // Minute-row retention. Each takes the writer lock itself, for one batch
  // of rows at a time (the caller holds no lock); answers the rows deleted.
  int PruneMinuteRows(int64_t now);
  int PruneSummaries(int64_t now);
  // The cut-off actually used: held back for the hours not rolled yet.
  int64_t RetentionCutoff(int64_t cutoff, int64_t now);
  void RaiseMinuteFloor(int64_t cutoff);

  // The hourly retention job's steps. A stop flag may be null; once set the
  // step ends at its next check. Each takes the writer lock itself, per
  // statement, batch or hour, unless it says it expects it held.
  int Prune(int64_t now, bool thenCeiling);
  int PruneAndCompact(int64_t now);
  // 1 when the free pages (a quarter or more) were given back to the file
  // system.
  int Compact(const std::atomic<bool>* stop = nullptr);
  // Days removed, oldest first, while the file is over its size ceiling.
  int EnforceSizeCeiling(int64_t now, const std::atomic<bool>* stop);
  // Expect the writer lock held.
  int64_t StoreBytes(bool withWal);
  int MinuteRowRange(int64_t* min, int64_t* max);
  int HourRowRange(int64_t* min, int64_t* max);
  // Rows before cut, in batches of kRetentionBatch rows by rowid; done is set
  // when every table was gone through.
  int64_t DeleteMinuteRowsBefore(int64_t cut, const std::atomic<bool>* stop, std::string* error, bool* done);
  int64_t DeleteHourRowsBefore(int64_t cut, const std::atomic<bool>* stop, std::string* error, bool* done);
  // The hour sums of the hours before cut's hour, and their cut marks, once
  // their minute table holds no row before it (takes the writer lock).
  void PruneHourSums(int64_t cut);

  // Hourly history: hours rolled (-1 when an hour failed, 0 without hourly
  // history, stopped, or closed).
  int RollupHours(int64_t now, const std::atomic<bool>* stop);
  int RollupRange(int64_t from, int64_t to, int64_t summaryLimit, const std::atomic<bool>* stop, int maxHours,
                  std::string* error);
  // Appends the statements that roll the hour starting at hourStart.
  static void BuildHourStatements(int topN, std::vector<std::string>* out, int64_t hourStart, int64_t summaryLimit);
  // Rows of hour table index (0 iface, 1 exporter, 2 dscp, 3 talker, 4 app)
  // before cutoff, in batches by rowid, the writer lock taken per batch.
  int PruneHourTable(int index, int64_t cutoff);
  static const char* const kHourTables[5];

  // The longest hold of the writer lock by the retention steps since the
  // previous call, in microseconds; starts again at 0.
  int64_t TakeLongestRetentionHoldMicros() { return longestHoldUs_.exchange(0); }

  // Bytes of the file and its -wal file; 0 when never opened.
  int64_t FileBytes();
  // Rows of minutes whose transaction failed, since construction.
  int64_t LostMinuteRows() const { return lostRows_.load(); }
  // Batches of minute-row retention run, since construction.
  int64_t RetentionBatches() const { return retentionBatches_.load(); }

  // History marks: the start of the hourly history (0 none) and the instant
  // before which minute rows were removed (0 none).
  int64_t HourlyHistoryStart();
  int64_t MinuteFloor() const { return minuteFloor_.load(); }
  // The instant before which the size ceiling removed flow data (0 never).
  int64_t CeilingFloor() const { return ceilingFloor_.load(); }
  // With the writer lock held: 1 when the mark was written.
  int SetMeta(const char* key, int64_t value);

  // Remote-probe summaries: a batch replaces the stored one of that probe and
  // period; answers the rows stored, 0 for an empty batch (the earlier batch
  // stays), -1 when nothing changed.
  int StoreProbeSummary(int64_t probe, int64_t periodStart, int32_t periodSeconds,
                        const std::vector<FlowSummaryRow>& rows);

  // The figure connection (the figure queries of flows/figures/ run on it):
  // a second, read-only connection on the store file, opened by the first
  // figure query after Open, closed by Close. The runner gets it, or, when
  // it could not be opened, the writer connection under the writer lock; -1
  // without calling it when the store is not open.
  int RunFigureQuery(const std::function<int(sqlite3*)>& runner);
  template <class Query>
  int RunFigureQuery(int (*runner)(sqlite3*, Query*), Query* query) {
    return RunFigureQuery([runner, query](sqlite3* db) { return runner(db, query); });
  }
  // Test seam: the figure connection opens this path instead of the store's
  // (empty: the store's). Takes effect at the next Open.
  void SetFigureConnectionPath(const std::string& path);

 private:
  using BucketKey = std::pair<int64_t, int64_t>;  // minute, probe

  // With the reader lock held: opens figureDb_; empty when opened, else the
  // error text.
  std::string OpenFigureConnection(const std::string& path);

  void AddLocked(const FlowRecord& record, int64_t probeId, const FlowAppResult* app, int64_t item);
  int64_t NewestWrittenLocked(int64_t probeId);
  // Notes in a new file's meta where its items begin (see itemsFrom_).
  void LoadItemsFromLocked(sqlite3* db);
  FlowMinuteBucket& BucketLocked(int64_t minute, int64_t probeId);
  int WriteBucket(int64_t minute, int64_t probeId, FlowMinuteBucket& bucket, int64_t now);
  void FinalizeInserts();
  void WriteExporterRows(int64_t now);
  void NotePause(int64_t now);
  void LoadExporters();
  void Publish(int64_t now);  // with no lock held
  std::vector<FlowExporterStatusRow> StatusRowsLocked();
  // One retention pass: its own connection checkpoints the WAL between
  // batches, the writer's commits not at all meanwhile.
  class RetentionPass {
   public:
    explicit RetentionPass(FlowStore* store);
    ~RetentionPass();
    RetentionPass(const RetentionPass&) = delete;
    RetentionPass& operator=(const RetentionPass&) = delete;
    void Checkpoint();  // with no lock held
    void Truncate();    // with no lock held: the WAL into the file, then emptied

   private:
    FlowStore* store_;
    sqlite3* checkpointer_ = nullptr;
  };
  // The writer lock held by a retention step, its hold timed.
  class TimedWriterLock {
   public:
    explicit TimedWriterLock(FlowStore* store);
    ~TimedWriterLock();
    TimedWriterLock(const TimedWriterLock&) = delete;
    TimedWriterLock& operator=(const TimedWriterLock&) = delete;

   private:
    FlowStore* store_;
    std::unique_lock<std::mutex> lock_;
    std::chrono::steady_clock::time_point start_;
  };
  int DeleteInBatches(const char* table, const char* column, int64_t cutoff, RetentionPass* pass);
  int64_t DeleteTablesBefore(const char* const* tables, const char* const* columns, size_t count, int64_t cut,
                             const std::atomic<bool>* stop, std::string* error, bool* done);
  int RecordCeilingCut(int64_t cut);
  void RunMinuteRetention(int64_t now);
  // A lost minute's line, at most one a minute of now with the rows lost
  // since the last line; NoteMinuteWritten says when a write succeeds again.
  void LogWriteFailure(const char* what, int64_t minute, int rows, int64_t now);
  void NoteMinuteWritten();
  void LogExporterWriteFailure(const char* step);  // "begun" or "committed"

  // writer lock: the connection, the buckets and the write-side members
  std::mutex writer_;
  sqlite3* db_ = nullptr;
  std::map<BucketKey, std::unique_ptr<FlowMinuteBucket>> buckets_;
  BucketKey lastBucketKey_{};                // the bucket last added to, while it lives
  FlowMinuteBucket* lastBucket_ = nullptr;
  std::unique_ptr<FlowMinuteBucket> spareBucket_;  // a written bucket, emptied for the next minute
  std::array<size_t, 6> lastBucketSizes_{};  // of the bucket last written: texts, then per map
  std::array<sqlite3_stmt*, 6> inserts_{};   // prepared once per open: talker, conv, dscp, app, iface, item
  int64_t itemsFrom_ = 0;  // the first minute whose writes all marked their items; -1 not known
  std::shared_ptr<const nv_flowapp_table_t> writerAppTable_;  // appTable_ as of writerAppVersion_
  uint64_t writerAppVersion_ = 0;
  int64_t minuteFloorWritten_ = 0;
  int64_t lastMinuteRetention_ = 0;
  int64_t lastExporterWrite_ = 0;
  int64_t lastFlushMinute_ = 0;      // the latest minute of a flush's time
  int64_t lastLateWriteMinute_ = 0;  // the minute of the last flush that wrote late buckets
  bool pauseRowOpen_ = false;
  int64_t pauseSeenWritten_ = 0;
  bool minuteWritesFailing_ = false;  // a minute's write failed, none succeeded since
  int64_t failureLineAt_ = 0;         // the flush time of the last failure line, 0 none since a success
  int64_t lostSinceLine_ = 0;         // minute rows lost since the last line
  bool exporterFailureLogged_ = false;
  std::atomic<bool> retentionRunning_{false};
  std::atomic<int> addWaiters_{0};  // adders waiting for the writer lock
  RecordHook hook_ = nullptr;        // with hookContext_, under the writer lock
  void* hookContext_ = nullptr;
  std::atomic<bool> hookSet_{false};

  // reader lock: the figure connection and its flags (never held with the
  // writer lock)
  std::mutex reader_;
  sqlite3* figureDb_ = nullptr;
  bool figureAllowed_ = false;    // set by a successful Open, cleared by Close
  bool figureOpenTried_ = false;  // since the store was opened
  std::string figurePath_;
  std::string figurePathOverride_;

  // application-table lock
  std::mutex appLock_;
  std::shared_ptr<const nv_flowapp_table_t> appTable_;
  std::atomic<uint64_t> appVersion_{0};  // raised on each replacement

  // exporter lock
  std::mutex exporterLock_;
  std::map<std::string, FlowExporterEntry> exporters_;  // by FlowExporterKey
  std::map<std::string, FlowListenerState> listeners_;
  std::set<std::string> overflow_;
  std::string path_;

  std::atomic<int> topN_{50};
  std::atomic<int> appsEnabled_{0};
  std::atomic<int> retentionDays_{7};
  std::atomic<int64_t> sizeCeiling_{2147483648LL};
  std::atomic<int64_t> ceilingFloor_{0};
  std::atomic<int> hourlyDays_{0};
  std::atomic<int64_t> rollupUntil_{0};
  std::atomic<int64_t> rollupSince_{0};
  std::atomic<int64_t> minuteFloor_{0};
  std::atomic<int64_t> rollupRanAt_{0};
  std::atomic<int64_t> rollupFailingSince_{0};
  std::atomic<int64_t> holdBackStarted_{0};
  std::atomic<int64_t> lostRows_{0};
  std::atomic<int64_t> longestHoldUs_{0};
  // touched by the retention job only
  bool ceilingMessageShown_ = false;
  std::string lastCeilingMessage_;
  std::string lastRollupError_;
  std::atomic<int64_t> retentionBatches_{0};
};

// Store-wide helpers: hour boundaries, the UTC minute text
// ("1970-01-01 00:00 UTC"), a file's size in bytes (0 when it cannot be
// measured).
int64_t FloorToHour(int64_t t);
int64_t CeilToHour(int64_t t);
std::string UtcMinuteText(int64_t t);
int64_t FileSizeOf(const std::string& path);

// Publishes the store for coverage figures (null withdraws it).
void SetCoverageFlowStore(FlowStore* store);
FlowStore* CoverageFlowStore();
