// Watches on tables of the product database: a process-wide count per watch
// that every statement of this process advances when it writes one of the
// watch's tables (on any CDBU), and the COMMIT or ROLLBACK that ends a
// transaction in which one was written advances again. A holder of a copy
// made from those tables (the device status roll-ups) reads the count before
// it reads the tables and knows its copy current while the count stays.
// Writes made on a thread inside a CDbuReportedWrites scope are not counted:
// their writer tells the copy's holder itself what it changed.
// Not here: what the holders keep, and changes made by other processes
// (dbu_outside_writes.h).
#pragma once

#include <cstddef>
#include <cstdint>
#include <initializer_list>
#include <string>
#include <vector>

// A watch on the named tables (names as the statements spell them, compared
// without regard to ASCII case); the same list given twice gives the same
// watch. -1 when every one of the kDbuWatches watches is taken.
constexpr int kDbuWatches = 8;
int DbuWatchTables(std::initializer_list<const char*> tables);
// The watch's count (0 for a watch that does not exist).
uint64_t DbuWatchCount(int watch);
// True once a watch exists: this process keeps copies and counts its own
// writes to their tables (dbu_outside_writes.h tells its sessions apart).
bool DbuWatchesInUse();
// Every table of the watches that exist, in lower case.
std::vector<std::string> DbuWatchedTables();

// The watches a statement writes (bit w for watch w); 0 for a statement that
// reads only (its first word SELECT, PRAGMA or EXPLAIN, or a WITH without
// INSERT, UPDATE, DELETE or REPLACE).
uint32_t DbuWatchesWritten(const char* sql, size_t length);
// Called by CDBU after each statement with the watches it wrote and
// whether it ends a transaction: advances the counts, keeps what a
// transaction wrote in *pending until it ends.
void DbuNoteWrites(uint32_t written, bool inTransaction, bool endsTransaction, uint32_t* pending);
// True when the statement's first word is COMMIT, END or ROLLBACK.
bool DbuEndsTransaction(const char* sql, size_t length);

// While one lives on a thread, that thread's writes are not counted.
class CDbuReportedWrites {
 public:
  CDbuReportedWrites();
  ~CDbuReportedWrites();
  CDbuReportedWrites(const CDbuReportedWrites&) = delete;
  CDbuReportedWrites& operator=(const CDbuReportedWrites&) = delete;
  static bool Active();
};
