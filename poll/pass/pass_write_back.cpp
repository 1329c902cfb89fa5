// A pass's write-back, on the pass's connection or by writer threads in parts.
//
// What a commit holds. WriteInTransaction stores a transaction's incident
// changes first (StoreChanges: the verdicts, and for each change to be
// notified its owed row in nrvn_s_notification_handoff), then the sensor
// rows (WriteSensorResultInTransaction): a kill -9 before the COMMIT leaves
// neither, after it both, with the change owed. Only once it has committed
// does HandOffSensorChanges queue the notifications and remove the owed
// rows; a kill between the two leaves the change owed, and the next cycle's
// OfferOwedNotifications hands it on. So no change is notified that was not
// stored, and none stored goes unannounced (one still owed after a day is
// given up, and counted).
//
// A transaction a lock conflict ends runs again once (RunTransactionWithRetry);
// if it fails, the records go row by row: each one with a change in a
// transaction of its own, the rest a statement each. A record whose change
// fails even alone is written state_only without status or value (its poll
// time and state text move on, its status stays), and the change goes into
// unstored, for the pass to put its debounce entry back.
//
// Threads and locks. Add runs on the pass's thread in row order; HandOver
// queues a part under mutex_, and a writer (WriterLoop, on a connection it
// leased for the pass) takes every part waiting, up to kGroupRows
// (kServerGroupRows on a server), into one transaction, and never waits for
// more while it holds one open. On SQLite there is one writer; it holds
// turn_ around each transaction and the pass's other database work takes
// Turn() (PassWork::WriteTurn), so neither waits on the other's
// transaction. On a server the writers run side by side and their parts may
// commit in any order (a sensor is in one record of a pass); a transaction
// with changes takes changeTurn_ whole unless it runs at READ COMMITTED
// and SensorVerdictsGoTogether says its changes lock only their own
// sensors, and the hand-off and row-by-row writes after it take
// changeTurn_, so that a transaction waiting for another's rows never holds
// what that one waits for. Finish closes the queue, joins the writers,
// writes what no writer took on the pass's connection in one transaction
// and gives the records back in the order added; a group's outcome counts
// once, with its first part.
#include "poll/pass/pass_write_back.h"

#include <map>

#include "alerts/notify/passes/sensor_change_handoff.h"
#include "alerts/verdicts/sensor_verdicts.h"
#include "inventory/status/device_rollup.h"
#include "service/crash/crash_guard.h"
#include "storage/dbu/dbu.h"
#include "storage/dbu/dbu_connection_pool.h"
#include "storage/dbu/dbu_read_committed.h"
#include "storage/dbu/dbu_transaction.h"
#include "storage/dbu/dbu_transaction_retry.h"

namespace {

SensorChangeNotice NoticeOf(const VerdictChange& c) {
  SensorChangeNotice n;
  n.did = c.did;
  n.dpid = c.dpid;
  n.previous = c.previous;
  n.next = c.next;
  n.address = c.address;
  n.code = c.code;
  n.reading = c.reading;
  n.unit = c.unit;
  n.reason = c.reason;
  n.label = c.label;
  n.changed_at = c.now;
  return n;
}

// The change, and when it is to be notified its owed hand-off, which the
// hand-off after the commit removes (a kill between the two leaves it for
// the next cycle); *owed gets the pair.
int StoreChange(CDBU* db, CDBUTransaction& tx, const VerdictChange& c, const WriteBackNotify& notify,
                std::vector<std::pair<int64_t, SensorChangeNotice>>* owed) {
  const int rc = ApplySensorVerdict(db, c.previous, c.did, c.dpid, c.next, c.reading, c.now, c.suppressing, c.reason,
                                    c.explanation);
  if (tx.NoteResult(rc < 0 ? -1 : 0, "storing a sensor's incident change") < 0) return -1;
  if (!c.notify || !notify.send) return 0;
  SensorChangeNotice n = NoticeOf(c);
  int64_t hoid = 0;
  if (tx.NoteResult(RecordSensorChangeHandoff(db, n, &hoid), "keeping the change's notification owed") < 0) return -1;
  owed->emplace_back(hoid, std::move(n));
  return 0;
}

// Every change of a transaction together (on a database server in
// statements of many sensors each), and the owed hand-offs of those to be
// notified; *owed gets the pairs.
int StoreChanges(CDBU* db, CDBUTransaction& tx, const std::vector<VerdictChange>& changes,
                 const WriteBackNotify& notify, std::vector<std::pair<int64_t, SensorChangeNotice>>* owed) {
  if (changes.empty()) return 0;
  std::vector<const SensorVerdictChange*> verdicts;
  verdicts.reserve(changes.size());
  for (const VerdictChange& c : changes) verdicts.push_back(&c);
  if (tx.NoteResult(ApplySensorVerdicts(db, verdicts) < 0 ? -1 : 0, "storing the sensors' incident changes") < 0)
    return -1;
  if (!notify.send) return 0;
  std::vector<SensorChangeNotice> notices;
  for (const VerdictChange& c : changes)
    if (c.notify) notices.push_back(NoticeOf(c));
  if (notices.empty()) return 0;
  std::vector<const SensorChangeNotice*> list;
  list.reserve(notices.size());
  for (const SensorChangeNotice& n : notices) list.push_back(&n);
  std::vector<int64_t> hoids;
  if (tx.NoteResult(RecordSensorChangeHandoffs(db, list, &hoids), "keeping the changes' notifications owed") < 0)
    return -1;
  for (size_t i = 0; i < notices.size(); ++i) owed->emplace_back(hoids[i], std::move(notices[i]));
  return 0;
}

// The failure sentence of a transaction with the server's text.
std::string FailureWithDetail(const TransactionRunOutcome& run) {
  return run.detail.empty() ? run.failure : run.failure + ": " + run.detail;
}

void NoteRetry(const TransactionRunOutcome& run, int rc, WriteBackOutcome* out) {
  if (!run.retried) return;
  ++out->retried;
  if (rc != 0) ++out->retried_failed;
  if (out->conflict_code == 0) {
    out->conflict_code = run.conflict_code;
    out->conflict_detail = run.conflict_detail;
  }
}

}  // namespace

void WriteBackOutcome::Add(WriteBackOutcome&& o) {
  not_stored += o.not_stored;
  cuts += o.cuts;
  statements += o.statements;
  if (error.empty()) error = std::move(o.error);
  for (VerdictChange& c : o.unstored) unstored.push_back(std::move(c));
  if (change_error.empty()) change_error = std::move(o.change_error);
  retried += o.retried;
  retried_failed += o.retried_failed;
  if (conflict_code == 0 && o.conflict_code != 0) {
    conflict_code = o.conflict_code;
    conflict_detail = std::move(o.conflict_detail);
  }
}

CPassWriteBack::~CPassWriteBack() {
  {
    std::lock_guard<std::mutex> lock(mutex_);
    closed_ = true;
  }
  wake_.notify_all();
  for (std::thread& t : writers_)
    if (t.joinable()) t.join();
}

void CPassWriteBack::WriteInTransaction(CDBU* db, std::vector<SensorResultRow>* records,
                                        const std::vector<VerdictChange>& changes, const WriteBackNotify& notify,
                                        WriteBackOutcome* out, std::mutex* sharedTurn) {
  if (records->empty()) return;
  std::unique_lock<std::mutex> turn;  // of sharedTurn, once taken
  // The status roll-ups learn the rows written (its thread's writes are not
  // counted as changes while the report lives).
  CDeviceRollupWriteBack rollup(db);
  int32_t cuts = 0;
  int32_t sent = 0;
  std::vector<std::pair<int64_t, SensorChangeNotice>> owed;
  TransactionRunOutcome run;
  const int rc = RunTransactionWithRetry(
      db,
      [&](CDBUTransaction& tx) {
        owed.clear();
        if (StoreChanges(db, tx, changes, notify, &owed) < 0) return -1;
        int32_t statements = 0;
        const int written = WriteSensorResultInTransaction(*records, db, &tx, &cuts, &statements);
        sent += statements;
        return written;
      },
      &run);
  out->statements += sent;
  NoteRetry(run, rc, out);
  if (rc == 0) {
    out->cuts += cuts;
    if (sharedTurn && !owed.empty()) turn = std::unique_lock<std::mutex>(*sharedTurn);
    HandOffSensorChanges(db, owed, notify.send, notify.queue);
    rollup.Report(*records, true);
    return;
  }
  if (sharedTurn) turn = std::unique_lock<std::mutex>(*sharedTurn);

  // Row by row: a record with a change in a transaction of its own (the
  // change and the row, or neither), the others in a statement each.
  std::map<int64_t, const VerdictChange*> changeOf;
  for (const VerdictChange& c : changes) changeOf[c.dpid] = &c;
  std::vector<SensorResultRow> plain;
  cuts = 0;
  for (SensorResultRow& record : *records) {
    const auto found = changeOf.find(record.dpid);
    if (found == changeOf.end()) {
      plain.push_back(record);
      continue;
    }
    const VerdictChange& c = *found->second;
    int32_t recordCuts = 0;
    TransactionRunOutcome one;
    const std::vector<SensorResultRow> single = {record};
    std::vector<std::pair<int64_t, SensorChangeNotice>> owedOne;
    const int stored = RunTransactionWithRetry(
        db,
        [&](CDBUTransaction& tx) {
          owedOne.clear();
          if (StoreChange(db, tx, c, notify, &owedOne) < 0) return -1;
          int32_t statements = 0;
          const int written = WriteSensorResultInTransaction(single, db, &tx, &recordCuts, &statements);
          out->statements += statements;
          return written;
        },
        &one);
    NoteRetry(one, stored, out);
    if (stored == 0) {
      cuts += recordCuts;
      HandOffSensorChanges(db, owedOne, notify.send, notify.queue);
      continue;
    }
    // Not stored: the sensor keeps its status; its poll time and state
    // text are written with the others.
    if (out->change_error.empty()) out->change_error = FailureWithDetail(one);
    out->unstored.push_back(c);
    record.state_only = 1;
    record.last_status.clear();
    record.last_value.clear();
    plain.push_back(record);
  }
  int32_t plainCuts = 0;
  int32_t statements = 0;
  std::string error;
  const int32_t failed = WriteSensorResultRowByRow(plain, db, &plainCuts, &error, &statements);
  out->statements += statements;
  out->not_stored += failed;
  out->cuts += cuts + plainCuts;
  if (failed > 0 && out->error.empty()) out->error = error;
  rollup.Report(*records, failed == 0);
}

void CPassWriteBack::Start(CDBUConnectionPool* connections, int32_t writers) {
  if (!connections || !db_ || !writers_.empty()) return;
  if (db_->Dialect() == CDBU::kSqlite) {
    writers = 1;
    sqliteWriter_ = true;
  }
  changesSideBySide_ = CDBUReadCommittedScope::Available(db_);
  records_.reserve(kPartRows);
  for (int32_t i = 0; i < writers; ++i) {
    try {
      writers_.emplace_back(&CPassWriteBack::WriterLoop, this, connections);
    } catch (const std::exception&) {
      break;  // the records go to the writers that started, or to Finish
    }
  }
  if (writers_.empty()) sqliteWriter_ = false;
}

void CPassWriteBack::Add(SensorResultRow&& record) {
  records_.push_back(std::move(record));
  ++count_;
  // The first part is small: the writer starts while the judging has
  // reached only the first rows.
  if (!writers_.empty() && records_.size() >= (handedOver_ ? kPartRows : kFirstPartRows)) HandOver();
}

void CPassWriteBack::Add(SensorResultRow&& record, VerdictChange&& change) {
  changes_.push_back(std::move(change));
  Add(std::move(record));
}

void CPassWriteBack::HandOver() {
  if (records_.empty()) return;
  auto part = std::make_unique<Part>();
  part->records.swap(records_);
  part->changes.swap(changes_);
  records_.reserve(kPartRows);
  ++handedOver_;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    queue_.push_back(part.get());
    parts_.push_back(std::move(part));
  }
  wake_.notify_one();
}

void CPassWriteBack::WriterLoop(CDBUConnectionPool* connections) {
  CrashGuardThreadEnter();
  {
    // The lease is the shared connection when no other one opens: the
    // pass's thread holds that one, so this writer takes no part.
    CDBUConnectionPool::Lease lease = connections->Acquire();
    CDBU* own = lease.Db() && lease.Db() != db_ ? lease.Db() : nullptr;
    CDBUReadCommittedScope readCommitted(changesSideBySide_);
    std::vector<Part*> group;
    std::vector<SensorResultRow> records;
    std::vector<VerdictChange> changes;
    std::unique_lock<std::mutex> lock(mutex_);
    while (own) {
      wake_.wait(lock, [&] { return closed_ || !queue_.empty(); });
      if (queue_.empty()) break;
      // The parts waiting now go into one transaction (up to kGroupRows
      // records, kServerGroupRows on a server): a commit costs as much as
      // hundreds of rows. The writer never waits for more while a
      // transaction is open.
      group.clear();
      size_t count = 0;
      const size_t most = sqliteWriter_ ? kGroupRows : kServerGroupRows;
      while (!queue_.empty() && (group.empty() || count + queue_.front()->records.size() <= most)) {
        count += queue_.front()->records.size();
        group.push_back(queue_.front());
        queue_.pop_front();
      }
      lock.unlock();
      records.clear();
      records.reserve(count);
      changes.clear();
      for (Part* part : group) {
        for (SensorResultRow& r : part->records) records.push_back(std::move(r));
        for (VerdictChange& c : part->changes) changes.push_back(std::move(c));
      }
      WriteBackOutcome outcome;
      {
        std::unique_lock<std::mutex> turn(turn_, std::defer_lock);
        if (sqliteWriter_) turn.lock();
        // At REPEATABLE READ the incident changes of two writers'
        // transactions would lock the gaps between each other's sensors in
        // the alert table's indexes and deadlock: there the transactions
        // that carry changes run one at a time, those of rows only side by
        // side. At READ COMMITTED (MariaDB, MySQL) the plain raises and
        // clears, whose statements lock only their own sensors' rows, run
        // side by side too; what may lock other sensors' rows (any other
        // change, the hand-offs after the commits, the row-by-row writes
        // after a failure) takes the turn, so that a transaction waiting
        // for another's rows never holds what that one waits for.
        std::unique_lock<std::mutex> changeTurn(changeTurn_, std::defer_lock);
        bool wholeTurn = false;
        if (!sqliteWriter_ && !changes.empty()) {
          std::vector<const SensorVerdictChange*> verdicts;
          verdicts.reserve(changes.size());
          for (const VerdictChange& c : changes) verdicts.push_back(&c);
          wholeTurn = !changesSideBySide_ || !SensorVerdictsGoTogether(verdicts);
          if (wholeTurn) changeTurn.lock();
        }
        WriteInTransaction(own, &records, changes, notify_, &outcome,
                           !sqliteWriter_ && !wholeTurn ? &changeTurn_ : nullptr);
      }
      size_t next = 0;
      for (Part* part : group)
        for (SensorResultRow& r : part->records) r = std::move(records[next++]);
      // The group's outcome counts once, with its first part.
      group.front()->outcome = std::move(outcome);
      lock.lock();
      for (Part* part : group) part->written = true;
    }
  }
  CrashGuardThreadExit();
}

WriteBackOutcome CPassWriteBack::Finish() {
  WriteBackOutcome out;
  if (writers_.empty()) {
    WriteInTransaction(db_, &records_, changes_, notify_, &out);
    changes_.clear();
    return out;
  }
  HandOver();
  {
    std::lock_guard<std::mutex> lock(mutex_);
    closed_ = true;
  }
  wake_.notify_all();
  for (std::thread& t : writers_)
    if (t.joinable()) t.join();
  writers_.clear();
  sqliteWriter_ = false;
  changesSideBySide_ = false;
  // What no writer took is written here, in one transaction as without
  // writers; the records come back in the order they were added, and the
  // error texts are the first failures' in that order.
  std::vector<SensorResultRow> left;
  std::vector<VerdictChange> leftChanges;
  for (const auto& part : parts_)
    if (!part->written) {
      for (SensorResultRow& r : part->records) left.push_back(std::move(r));
      for (VerdictChange& c : part->changes) leftChanges.push_back(std::move(c));
    }
  WriteBackOutcome leftOutcome;
  WriteInTransaction(db_, &left, leftChanges, notify_, &leftOutcome);
  records_.clear();
  records_.reserve(count_);
  size_t next = 0;
  bool leftAdded = false;
  for (const auto& part : parts_) {
    if (part->written) {
      out.Add(std::move(part->outcome));
      for (SensorResultRow& r : part->records) records_.push_back(std::move(r));
    } else {
      if (!leftAdded) {
        out.Add(std::move(leftOutcome));
        leftAdded = true;
      }
      for (size_t i = 0; i < part->records.size(); ++i) records_.push_back(std::move(left[next++]));
    }
  }
  parts_.clear();
  return out;
}
