// The write-back of one due-sensor pass's records to the sensor rows, with
// the incident change of every sensor whose verdict changed in the same
// transaction as its row (a kill leaves both or neither), its notification
// owed in that transaction and handed on once it has committed: by default
// every record on the pass's connection in one transaction once the judging
// has ended; in a large pool-mode pass with database connections of its
// own, in parts handed to writer threads while the judging goes on, each
// part one transaction on a writer's connection (SQLite: one writer, a
// database takes one at a time; a server: several side by side, and on
// MariaDB and MySQL at READ COMMITTED, so that those carrying incident
// changes run side by side too). On a server the changes of a transaction go
// in statements of many sensors each. A transaction a deadlock or lock
// time-out ends is rolled back and run again once, then written row by row.
// Not the records themselves (the judging) and not the pass's report lines.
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

#include "alerts/notify/channel_send.h"
#include "alerts/verdicts/sensor_verdicts.h"
#include "collect/results/sensor_result_write.h"
#include "collect/results/sustain_filter.h"

class CDBU;
class CDBUConnectionPool;
class DeliveryQueue;

// A sensor's verdict change found by the judging: the incident transition
// (ApplySensorVerdict) stored with the sensor's row and, unless silent,
// notified once stored. One that cannot be stored leaves the sensor as it
// was: its record keeps the old status (only the poll time and state text
// move on), and the pass puts its debounce entry back.
struct VerdictChange : SensorVerdictChange {
  // The state-change notification: false when silent (maintenance) or the
  // pass notifies nothing.
  bool notify = false;
  std::string address;
  std::string code;
  std::string unit;
  std::string label;
  // The debounce entry as it was before this pass (created: there was none).
  bool created = false;
  SustainState saved;
};

// Where stored changes are notified: the pass's send function and delivery
// queue (none: nothing is notified; no queue: delivered at once).
struct WriteBackNotify {
  ChannelSendFn send = nullptr;
  DeliveryQueue* queue = nullptr;
};

// What writing back every record of a pass gave.
struct WriteBackOutcome {
  int32_t not_stored = 0;  // records whose row was not written
  int32_t cuts = 0;        // reading texts cut to the column
  int32_t statements = 0;
  std::string error;  // the first failure's text
  // The changes not stored (their sensors keep their old status) and the
  // first one's reason.
  std::vector<VerdictChange> unstored;
  std::string change_error;
  // Transactions a lock conflict ended that ran again (the first one's
  // database error number and server text), and of those the ones that
  // failed again (their rows then written one by one).
  int32_t retried = 0;
  int32_t retried_failed = 0;
  int32_t conflict_code = 0;
  std::string conflict_detail;
  void Add(WriteBackOutcome&& o);
};

class CPassWriteBack {
 public:
  explicit CPassWriteBack(CDBU* db) : db_(db) {}
  // Before the first Add: where the stored changes are notified.
  void SetNotify(const WriteBackNotify& notify) { notify_ = notify; }
  ~CPassWriteBack();
  CPassWriteBack(const CPassWriteBack&) = delete;
  CPassWriteBack& operator=(const CPassWriteBack&) = delete;

  // Records per part handed to a writer (the first part fewer), and the
  // most a writer puts into one transaction (the parts waiting when it
  // starts one): fewer on a server, where several writers share the parts.
  static constexpr size_t kPartRows = 250;
  static constexpr size_t kFirstPartRows = 32;
  static constexpr size_t kGroupRows = 2000;
  static constexpr size_t kServerGroupRows = 1000;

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
  // A record whose sensor's verdict changed: the change goes into the
  // transaction of the record's row.
  void Add(SensorResultRow&& record, VerdictChange&& change);
  size_t Count() const { return count_; }

  // Hands over the last part, waits for the writers and writes on the pass's
  // connection every record no writer took. Afterwards Records() holds every
  // record in the order added.
  WriteBackOutcome Finish();
  const std::vector<SensorResultRow>& Records() const { return records_; }

  // The changes and records in one transaction on db (run again once when
  // a lock conflict ends it), else row by row: each record with its change
  // in a transaction of its own, the others in a statement each. The
  // records come back as written (a record whose change was not stored
  // keeps its old status). sharedTurn: held around what may lock other
  // writers' rows (the hand-off after the commit, the row-by-row writes).
  // Adds to *out.
  static void WriteInTransaction(CDBU* db, std::vector<SensorResultRow>* records,
                                 const std::vector<VerdictChange>& changes, const WriteBackNotify& notify,
                                 WriteBackOutcome* out, std::mutex* sharedTurn = nullptr);

 private:
  struct Part {
    std::vector<SensorResultRow> records;
    std::vector<VerdictChange> changes;
    bool written = false;
    WriteBackOutcome outcome;
  };
  void HandOver();
  void WriterLoop(CDBUConnectionPool* connections);

  CDBU* db_;
  WriteBackNotify notify_;
  std::vector<SensorResultRow> records_;  // without writers: all; with them: the part being filled
  std::vector<VerdictChange> changes_;    // the changes of those records
  size_t count_ = 0;
  size_t handedOver_ = 0;  // parts handed to the writers so far
  bool sqliteWriter_ = false;
  // The writers' transactions run at READ COMMITTED, those with changes
  // side by side too (else changeTurn_ takes them one at a time).
  bool changesSideBySide_ = false;
  std::mutex turn_;
  std::mutex changeTurn_;  // a server's writers: held around the writes that may lock other sensors' rows
  std::mutex mutex_;  // guards the members below
  std::condition_variable wake_;
  std::deque<Part*> queue_;
  std::vector<std::unique_ptr<Part>> parts_;  // in the order handed over
  bool closed_ = false;
  std::vector<std::thread> writers_;
};
