// Writes to the product database by other programs (the database's own
// client, a script, a second tool): what a copy kept in this process (the
// device status roll-ups, the kept devices page) compares to know that one
// may have happened since it was made. This process's own writes are told to
// those copies by the table watches (dbu_write_watch.h); this is the rest.
// SQLite says it by PRAGMA data_version. On MariaDB and MySQL, triggers on
// the kept copies' tables advance one counter row for each row written by a
// session that does not count its own writes (every session of a process
// that holds watches sets @nrvn_s_counted_writer first, so the service's own
// writes, poll results included, cost each row one test of a variable and
// nothing more). Without those triggers (no TRIGGER privilege) and on
// MS SQL Server the version is the number of the current 30 s period: a
// copy is then made again at most once a poll interval.
// Not here: what the copies hold, and the watches themselves.
#pragma once

#include <cstdint>
#include <string>

class CDBU;

// The tables the kept copies are made from: each has the triggers.
extern const char* const kDbuOutsideWriteTables[];
extern const int kDbuOutsideWriteTableCount;
// How long a copy is kept at most where no marker tells of outside writes.
constexpr int64_t kDbuOutsideWriteFallbackSeconds = 30;

// Makes the counter table, its row and the missing triggers (MariaDB and
// MySQL; run by the schema stage). 0 when the marker is complete, and from
// then on this process trusts it for db's database; -1 with the reason in
// *why (nothing is trusted then, so the fallback period applies). SQLite and
// MS SQL Server: 0 and 1, with nothing done.
int DbuEnsureOutsideWriteMark(CDBU* db, std::string* why);

// A number that changes when another program may have written db's
// database since it was last read: SQLite's data_version of this connection
// (compare it only on the same ConnectionSerial), the trusted marker's
// counter (read at most once a second per database), or the number of the
// current fallback period. -1 when it could not be read.
int64_t DbuOutsideWriteVersion(CDBU* db);

// The SQL of the trigger of one table and event ('i', 'u' or 'd'), for
// the tests and the benchmark.
std::string DbuOutsideWriteTriggerSql(const char* table, char event);
// Forgets what was trusted and read (tests that drop a database).
void DbuForgetOutsideWriteMarks();
