// CRemoteReadingsJournal: what makes the outcomes remote probes ship survive
// a restart of the central between their acknowledgement and the poll pass
// that writes them into the series. Each metric batch's readings and
// failure states are appended to a log as one record and put into the
// remote results store as one step (raw flow records likewise, held until
// the flow store has written their minute); the mark a session
// acknowledges is appended too, and MakeDurable forces the log to disk
// before the session tells the probe. When a log grows past its limit, the
// store's held values are written as a snapshot (one record per value) and
// the logs before it are deleted. At start the snapshot and the logs give
// the store back what it held (marked restored: the poll pass checks them
// against the series), the flow store the raw flows it had not written,
// and the sessions their marks. A damaged record costs only itself: the
// reader finds the next whole record, and a file with damage is kept aside
// under another name until an operator removes it. Every file names the
// installation that wrote it; one that names another is not read but kept
// aside the same way. Not the store itself, and not pushed values.
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <map>
#include <mutex>
#include <shared_mutex>
#include <string>
#include <vector>

#include "platform/files/durable_file.h"

class RemoteResultsStore;

// One reading of a metric batch as the ingest resolved it; code is the
// sensor's key (RemoteSensorKey, series_keys.h), as in the states.
struct RemoteJournalReading {
  int64_t did = 0;
  std::string code;
  std::string instance;
  std::string label;
  int64_t time = 0;
  int64_t elapsed = -1;
  double value = 0;
};

// One sensor-level state of a metric batch (a failure as a rule).
struct RemoteJournalState {
  int64_t did = 0;
  std::string code;
  int64_t time = 0;
  int32_t result = 0;
  int32_t note = 0;
  std::string reason;
};

// One raw flow record a probe shipped, at this server's time.
struct RemoteJournalFlow {
  std::string exporter, src, dst;
  uint16_t srcPort = 0, dstPort = 0;
  uint8_t proto = 0, tos = 0;
  uint32_t inIf = 0, outIf = 0;
  uint64_t bytes = 0, packets = 0;
  int64_t time = 0;
};

// What a journal record holds, as the decoder hands it out.
struct RemoteJournalEntry {
  enum Kind : uint8_t {
    kReading,       // pbid, did, code, instance, label, time, elapsed, value
    kHanded,        // pbid, did, code, instance, time: the newest handed out
    kState,         // pbid, did, code, time, result, note, reason
    kAcknowledged,  // guid, seq: the mark a session acknowledged
    kFlow,          // pbid, guid, seq (the item's), flow
    kInstallation,  // guid: the text naming the installation that wrote the file
  };
  Kind kind = kReading;
  int64_t pbid = 0;
  int64_t did = 0;
  std::string code;
  std::string instance;
  std::string label;
  int64_t time = 0;
  int32_t elapsed = -1;
  double value = 0;
  int32_t result = 0;
  int32_t note = 0;
  std::string reason;
  std::string guid;
  uint64_t seq = 0;
  RemoteJournalFlow flow;
};

// What a decode of a log or snapshot found: the bytes of whole records, the
// records that failed their check (their bytes skipped up to the next whole
// record) and an unfinished record at the end (a write cut short).
struct RemoteJournalScan {
  size_t read = 0;
  uint64_t damagedRecords = 0;
  uint64_t damagedBytes = 0;
  uint64_t tornBytes = 0;
};

// Decodes the records of a log or snapshot: each entry of each whole record
// goes to fn (a record is handed out whole or not at all). A record that is
// of another magic, too long or fails its CRC is skipped: the decoder goes
// on at the next whole record.
RemoteJournalScan DecodeRemoteJournal(const void* data, size_t size,
                                      void (*fn)(void* context, const RemoteJournalEntry& entry), void* context);

// Where the raw flow records a start finds go: the flow store, asked
// first which of them it has written (those are not given back; it cannot
// say: not given back either). written answers for an item's flows of a
// minute (1 written, 0 not, -1 cannot say); without it, newestWrittenMinute
// for the probe's minutes (-1: it cannot say, and nothing of the probe is
// given back). add takes one item's flows (its number seq; a probe's items
// come in order).
struct RemoteJournalFlowSink {
  int64_t (*newestWrittenMinute)(void* context, int64_t pbid) = nullptr;
  int (*written)(void* context, int64_t pbid, int64_t minute, uint64_t seq) = nullptr;
  void (*add)(void* context, int64_t pbid, uint64_t seq, const std::vector<RemoteJournalFlow>& flows) = nullptr;
  // The first minute the flow store still holds in memory (INT64_MAX none).
  int64_t (*heldFrom)(void* context) = nullptr;
  void* context = nullptr;
};

// A file Open did not read because it names another installation.
struct RemoteJournalRefusedFile {
  std::string file;          // its name in the folder
  std::string keptAs;        // the name it is kept under (or why it could not be renamed)
  std::string installation;  // the installation it names
};

// What Open found: the values given back, and what it could not read.
struct RemoteJournalOpenReport {
  uint64_t readings = 0;
  uint64_t states = 0;
  uint64_t flows = 0;         // raw flow records given back to the flow store
  uint64_t flowsUnknown = 0;  // raw flow records the flow store could not say it holds (not given back)
  uint64_t damagedRecords = 0;
  uint64_t damagedBytes = 0;
  std::vector<std::string> keptAside;  // the damaged files, by their new names
  uint64_t tornBytes = 0;              // a last record cut short (the stop's, never acknowledged)
  std::string tornFile;
  std::vector<RemoteJournalRefusedFile> refused;
};

// The sentences of the report that say what could not be read (damage, a
// cut-short last record, files of another installation), one a line
// without the log's prefix; none when all was read. Damage is counted in
// bytes and in the records it held at least (a record whose start the damage
// took cannot be told from the bytes around it).
std::vector<std::string> RemoteJournalOpenSentences(const std::string& folder, const std::string& installation,
                                                    const RemoteJournalOpenReport& report);

class CRemoteReadingsJournal {
 public:
  static constexpr uint64_t kCompactBytes = 16ull << 20;
  static constexpr uint32_t kRecordMax = 64u << 20;

  explicit CRemoteReadingsJournal(RemoteResultsStore* store);
  CRemoteReadingsJournal(const CRemoteReadingsJournal&) = delete;
  CRemoteReadingsJournal& operator=(const CRemoteReadingsJournal&) = delete;

  // The text naming this installation, written first in every file; Open
  // then refuses a file that names another. Empty (no name known): files
  // name none and none is refused. Set before Open.
  void SetInstallation(const std::string& installation) { installation_ = installation; }

  // Opens the folder (made when missing), gives the store what the
  // snapshot and the logs hold, keeps damaged files aside and starts from a
  // fresh snapshot. 0, or -1 with *why; *report: what was given back and
  // what could not be read.
  int Open(const std::string& folder, std::string* why, RemoteJournalOpenReport* report,
           const RemoteJournalFlowSink* flows = nullptr);
  // Appends the readings and states as one record and stores them: 0, or
  // -1 with *why when the record could not be written (nothing is stored
  // then).
  int StoreBatch(int64_t pbid, const std::vector<RemoteJournalReading>& readings,
                 const std::vector<RemoteJournalState>& states, std::string* why);
  int StoreReadings(int64_t pbid, const std::vector<RemoteJournalReading>& readings, std::string* why) {
    return StoreBatch(pbid, readings, {}, why);
  }
  // Appends a probe's raw flow records of one item (its guid and number)
  // and hands them to the flow sink's add as one step; they are held until
  // the flow store has written their minute. 0, or -1 with *why (nothing
  // handed on then).
  int StoreRawFlows(const std::string& guid, uint64_t seq, int64_t pbid, const std::vector<RemoteJournalFlow>& flows,
                    std::string* why);
  // Where raw flows go from then on (Open's flows does the same); set
  // before the first store.
  void SetFlowSink(const RemoteJournalFlowSink& sink) { flowSink_ = sink; }
  // Lets go of the raw flows the flow store has written.
  void TrimFlows();
  // Raw flow records held (tests and figures).
  size_t FlowsHeld();
  // Appends the mark a session is about to acknowledge (durable with the
  // next MakeDurable): 0, or -1 with *why.
  int NoteAcknowledged(const std::string& guid, uint64_t seq, std::string* why);
  // The highest mark noted for the probe and forced to disk (over
  // restarts), 0 when none.
  uint64_t AcknowledgedMark(const std::string& guid);
  // Every record written before the call is on disk: 0, or -1 with *why.
  int MakeDurable(std::string* why);
  // The snapshot rewritten from the store, the logs before it deleted.
  int Compact(std::string* why);
  // Bytes of the current log (tests and figures).
  uint64_t LogBytes();

 private:
  std::string LogPath(uint64_t number) const;
  int StartLog(uint64_t number, std::string* why);
  int Append(const std::string& record, std::string* why);
  // Reads one file into the store; a file with damage is renamed aside.
  void Restore(const std::string& path, bool newestLog, RemoteJournalOpenReport* report);
  // The raw flows the files held, as far as acknowledged and not written,
  // handed to the flow sink and held again.
  void GiveBackFlows(RemoteJournalOpenReport* report);

  RemoteResultsStore* store_;
  std::string installation_;
  std::string folder_;
  // Held shared by each append with its store, alone by the switch of logs,
  // so that a snapshot taken after a switch holds every record of the logs
  // before it.
  std::shared_mutex switch_;
  std::mutex append_;
  std::mutex sync_;
  CWriteFile log_;
  uint64_t logNumber_ = 0;
  uint64_t logBytes_ = 0;
  std::atomic<uint64_t> appended_{0};  // records appended since the start
  std::atomic<uint64_t> durable_{0};   // of those, the ones on disk
  std::atomic<bool> compacting_{false};
  bool open_ = false;
  std::mutex marksMu_;
  std::map<std::string, uint64_t> marks_;         // guid -> the highest acknowledged mark on disk
  std::map<std::string, uint64_t> pendingMarks_;  // appended, not yet known to be on disk
  // The raw flows not yet known to be in the flow store's file, by item;
  // the mutex is held across a store's add and the trim's question, so
  // that no flow is let go between its append and its add.
  struct HeldFlows {
    std::string guid;
    uint64_t seq = 0;
    int64_t pbid = 0;
    std::vector<RemoteJournalFlow> flows;
  };
  std::mutex flowsMu_;
  std::vector<HeldFlows> flows_;
  RemoteJournalFlowSink flowSink_;
  std::map<std::pair<std::string, uint64_t>, std::pair<int64_t, std::vector<RemoteJournalFlow>>> restoredFlows_;
};
