// The write-back of one due-sensor pass's records to the sensor rows: by
// default every record on the pass's connection in one transaction once the
// judging has ended; in a large pool-mode pass with database connections of
// its own, in parts handed to writer threads while the judging goes on, each
// part one transaction on a writer's connection (SQLite: one writer, a
// database takes one at a time; a server: several side by side). Not the
// records themselves (the judging) and not the pass's report line.
#pragma once

#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "collect/results/sensor_result_write.h"

class CDBU;
class CDBUConnectionPool;

// What writing back every record of a pass gave.
struct WriteBackOutcome {
  int32_t not_stored = 0;  // records whose row was not written
  int32_t cuts = 0;        // reading texts cut to the column
  int32_t statements = 0;
  std::string error;  // the first failure's text
};

class CPassWriteBack {
 public:
  explicit CPassWriteBack(CDBU* db) : db_(db) {}
  ~CPassWriteBack();
  CPassWriteBack(const CPassWriteBack&) = delete;
  CPassWriteBack& operator=(const CPassWriteBack&) = delete;

  // Records per part handed to a writer, and the most a writer puts into one
  // transaction (the parts waiting when it starts one).
  static constexpr size_t kPartRows = 250;
  static constexpr size_t kGroupRows = 2000;

  // Starts the writers, each on a connection leased from connections for the
  // pass: one on SQLite, up to writers on a server. A writer that gets no
  // connection of its own takes no part; whatever no writer took is written
  // by Finish on the pass's connection.
  void Start(CDBUConnectionPool* connections, int32_t writers);
  // On SQLite while a writer runs: the lock every other write of the pass
  // holds, and the writer around each part's transaction, so that neither
  // waits on the other's transaction. Null otherwise.
  std::mutex* Turn() { return sqliteWriter_ ? &turn_ : nullptr; }

  void Add(SensorResultRow&& record);
  size_t Count() const { return count_; }

  // Hands over the last part, waits for the writers and writes on the pass's
  // connection every record no writer took. Afterwards Records() holds every
  // record in the order added.
  WriteBackOutcome Finish();
  const std::vector<SensorResultRow>& Records() const { return records_; }

  // The records in one transaction on db, or again without it when it cannot
  // begin or commit; adds to *out.
  static void WriteInTransaction(CDBU* db, const std::vector<SensorResultRow>& records, WriteBackOutcome* out);

 private:
  struct Part {
    std::vector<SensorResultRow> records;
    bool written = false;
    WriteBackOutcome outcome;
  };
  void HandOver();
  void WriterLoop(CDBUConnectionPool* connections);

  CDBU* db_;
  std::vector<SensorResultRow> records_;  // without writers: all; with them: the part being filled
  size_t count_ = 0;
  bool sqliteWriter_ = false;
  std::mutex turn_;
  std::mutex mutex_;  // guards the members below
  std::condition_variable wake_;
  std::deque<Part*> queue_;
  std::vector<std::unique_ptr<Part>> parts_;  // in the order handed over
  bool closed_ = false;
  std::vector<std::thread> writers_;
};
