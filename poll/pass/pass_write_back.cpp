// A pass's write-back, on the pass's connection or by writer threads in parts.
#include "poll/pass/pass_write_back.h"

#include "inventory/status/device_rollup.h"
#include "service/crash/crash_guard.h"
#include "storage/dbu/dbu.h"
#include "storage/dbu/dbu_connection_pool.h"
#include "storage/dbu/dbu_transaction.h"

CPassWriteBack::~CPassWriteBack() {
  {
    std::lock_guard<std::mutex> lock(mutex_);
    closed_ = true;
  }
  wake_.notify_all();
  for (std::thread& t : writers_)
    if (t.joinable()) t.join();
}

void CPassWriteBack::WriteInTransaction(CDBU* db, const std::vector<SensorResultRow>& records,
                                        WriteBackOutcome* out) {
  if (records.empty()) return;
  // The status roll-ups learn the rows written (its thread's writes are not
  // counted as changes while the report lives).
  CDeviceRollupWriteBack rollup(db);
  int32_t failed = -1;
  int32_t cuts = 0;
  int32_t sent = 0;
  std::string error;
  {
    CDBUTransaction tx(db);
    if (tx.Begin() == 0) {
      failed = WriteSensorResult(records, db, &cuts, &error, &sent);
      if (tx.Commit() != 0) failed = -1;
    }
  }
  out->statements += sent;
  if (failed < 0) {
    sent = 0;
    error.clear();
    failed = WriteSensorResult(records, db, &cuts, &error, &sent);
    out->statements += sent;
  }
  out->not_stored += failed;
  out->cuts += cuts;
  if (failed > 0 && out->error.empty()) out->error = error;
  rollup.Report(records, failed == 0);
}

void CPassWriteBack::Start(CDBUConnectionPool* connections, int32_t writers) {
  if (!connections || !db_ || !writers_.empty()) return;
  if (db_->Dialect() == CDBU::kSqlite) {
    writers = 1;
    sqliteWriter_ = true;
  }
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
  if (!writers_.empty() && records_.size() >= kPartRows) HandOver();
}

void CPassWriteBack::HandOver() {
  if (records_.empty()) return;
  auto part = std::make_unique<Part>();
  part->records.swap(records_);
  records_.reserve(kPartRows);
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
    std::vector<Part*> group;
    std::vector<SensorResultRow> records;
    std::unique_lock<std::mutex> lock(mutex_);
    while (own) {
      wake_.wait(lock, [&] { return closed_ || !queue_.empty(); });
      if (queue_.empty()) break;
      // The parts waiting now go into one transaction (up to kGroupRows
      // records): a commit costs as much as hundreds of rows. The writer
      // never waits for more while a transaction is open.
      group.clear();
      size_t count = 0;
      while (!queue_.empty() && (group.empty() || count + queue_.front()->records.size() <= kGroupRows)) {
        count += queue_.front()->records.size();
        group.push_back(queue_.front());
        queue_.pop_front();
      }
      lock.unlock();
      records.clear();
      records.reserve(count);
      for (Part* part : group)
        for (SensorResultRow& r : part->records) records.push_back(std::move(r));
      WriteBackOutcome outcome;
      {
        std::unique_lock<std::mutex> turn(turn_, std::defer_lock);
        if (sqliteWriter_) turn.lock();
        WriteInTransaction(own, records, &outcome);
      }
      size_t next = 0;
      for (Part* part : group)
        for (SensorResultRow& r : part->records) r = std::move(records[next++]);
      // The group's outcome counts once, with its first part.
      group.front()->outcome = outcome;
      lock.lock();
      for (Part* part : group) part->written = true;
    }
  }
  CrashGuardThreadExit();
}

WriteBackOutcome CPassWriteBack::Finish() {
  WriteBackOutcome out;
  if (writers_.empty()) {
    WriteInTransaction(db_, records_, &out);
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
  // What no writer took is written here, in one transaction as without
  // writers; the records come back in the order they were added, and the
  // error text is the first failure's in that order.
  std::vector<SensorResultRow> left;
  for (const auto& part : parts_)
    if (!part->written)
      for (SensorResultRow& r : part->records) left.push_back(std::move(r));
  WriteBackOutcome leftOutcome;
  WriteInTransaction(db_, left, &leftOutcome);
  out.not_stored = leftOutcome.not_stored;
  out.cuts = leftOutcome.cuts;
  out.statements = leftOutcome.statements;
  records_.clear();
  records_.reserve(count_);
  size_t next = 0;
  for (const auto& part : parts_) {
    if (part->written) {
      out.not_stored += part->outcome.not_stored;
      out.cuts += part->outcome.cuts;
      out.statements += part->outcome.statements;
      if (out.error.empty()) out.error = part->outcome.error;
      for (SensorResultRow& r : part->records) records_.push_back(std::move(r));
    } else {
      if (out.error.empty()) out.error = leftOutcome.error;
      for (size_t i = 0; i < part->records.size(); ++i) records_.push_back(std::move(left[next++]));
    }
  }
  parts_.clear();
  return out;
}
