// CRemoteReadingsJournal: what makes the readings remote probes ship
// survive a restart of the central between their acknowledgement and the
// poll pass that writes them into the series. Each metric batch's readings
// are appended to a log as one record and put into the remote results
// store as one step; MakeDurable forces the log to disk before the session
// acknowledges the item. When a log grows past its limit, the store's held
// values are written as a snapshot and the logs before it are deleted. At
// start the snapshot and the logs give the store back what it held (marked
// restored: the poll pass checks them against the series). Not the store
// itself, and not pushed values.
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <mutex>
#include <shared_mutex>
#include <string>
#include <vector>

#include "platform/files/durable_file.h"

class RemoteResultsStore;

// One reading of a metric batch as the ingest resolved it.
struct RemoteJournalReading {
  int64_t did = 0;
  std::string code;
  std::string instance;
  std::string label;
  int64_t time = 0;
  int64_t elapsed = -1;
  double value = 0;
};

// What a journal record holds, as the decoder hands it out: a reading
// (mark false) or an instance's newest time handed out (mark true).
struct RemoteJournalEntry {
  int64_t pbid = 0;
  int64_t did = 0;
  std::string code;
  std::string instance;
  std::string label;
  int64_t time = 0;
  int32_t elapsed = -1;
  double value = 0;
  bool mark = false;
};

// Decodes the records of a log or snapshot from the start: each entry goes
// to fn. Stops at the first record that is short, of another magic, too long
// or failing its CRC (a torn tail); answers the bytes of the whole records.
size_t DecodeRemoteJournal(const void* data, size_t size, void (*fn)(void* context, const RemoteJournalEntry& entry),
                           void* context);

class CRemoteReadingsJournal {
 public:
  static constexpr uint64_t kCompactBytes = 16ull << 20;
  static constexpr uint32_t kRecordMax = 64u << 20;

  explicit CRemoteReadingsJournal(RemoteResultsStore* store);
  CRemoteReadingsJournal(const CRemoteReadingsJournal&) = delete;
  CRemoteReadingsJournal& operator=(const CRemoteReadingsJournal&) = delete;

  // Opens the folder (made when missing), gives the store what the
  // snapshot and the logs hold and starts from a fresh snapshot. 0, or -1
  // with *why; *restored: the readings given back.
  int Open(const std::string& folder, std::string* why, uint64_t* restored);
  // Appends the readings as one record and stores them: 0, or -1 with *why
  // when the record could not be written (nothing is stored then).
  int StoreReadings(int64_t pbid, const std::vector<RemoteJournalReading>& readings, std::string* why);
  // Every record StoreReadings wrote before the call is on disk: 0, or -1
  // with *why.
  int MakeDurable(std::string* why);
  // The snapshot rewritten from the store, the logs before it deleted.
  int Compact(std::string* why);
  // Bytes of the current log (tests and figures).
  uint64_t LogBytes();

 private:
  std::string LogPath(uint64_t number) const;
  int StartLog(uint64_t number, std::string* why);

  RemoteResultsStore* store_;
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
};
