// The device status roll-ups kept in memory: per device its counted
// sensors (their status, role, method exclusion, poll time and interval)
// and what they sum to, read from the database once per database and
// built-in choice and then kept current by the poll write-back's report of
// the rows it stored. Every other write to the tables they come from (an
// inventory edit, a remote probe's results, a test's statement) advances a
// table watch (storage/dbu/dbu_write_watch.h) and the next read loads them
// again; so does a write by another program (storage/dbu/dbu_outside_writes.h:
// SQLite's data_version, MariaDB's marker, at most 30 s late without one).
// The database stays the record: the rows are those a read of it would give.
// Not here: the status words and the staleness rule (device_status.h).
#pragma once

#include <cstdint>
#include <memory>
#include <vector>

#include "inventory/status/device_status.h"

class CDBU;
class CDbuReportedWrites;
struct SensorResultRow;

// The rows of LoadDeviceStatuses, in did order, shared (never changed once
// given). 0, or -1 when the database could not be read (nothing given).
// Callers at once share one load that began after they called; inside a
// transaction of this thread the caller reads alone and nothing is kept.
int DeviceRollupRows(CDBU* db, bool includeBuiltin, std::shared_ptr<const std::vector<DeviceStatusRow>>* rows);
// The rows DeviceRollupRows last gave for db and the built-in choice, kept
// while a later read fails, and the Unix time they were last known current
// (the last read that gave them): what the pages show as the last known
// state while the database cannot be read. 0, or -1 when none are kept.
int DeviceRollupLastKnown(CDBU* db, bool includeBuiltin, std::shared_ptr<const std::vector<DeviceStatusRow>>* rows,
                          int64_t* asOf);
// Loads both roll-ups of db now (at start-up, so that the first pages and
// status polls find them); 0 or -1.
int DeviceRollupWarm(CDBU* db);

// The write-back's report of poll results to the roll-ups: while one lives,
// its thread's writes do not count as changes to the roll-ups' tables;
// Report gives the rows that were written.
class CDeviceRollupWriteBack {
 public:
  explicit CDeviceRollupWriteBack(CDBU* db);
  ~CDeviceRollupWriteBack();
  CDeviceRollupWriteBack(const CDeviceRollupWriteBack&) = delete;
  CDeviceRollupWriteBack& operator=(const CDeviceRollupWriteBack&) = delete;
  // The rows as WriteSensorResult was given them (a dpid given twice: its
  // last row counts) when every one was stored; otherwise the roll-ups of
  // the database load again at their next read.
  void Report(const std::vector<SensorResultRow>& rows, bool allStored);

 private:
  uint64_t database_;
  int32_t dialect_;
  bool reported_ = false;
  std::unique_ptr<CDbuReportedWrites> scope_;
};
