// The file format of flows.db: the one script of tables and indexes every
// reader relies on, and the columns older files gain on opening.
#pragma once

struct sqlite3;

// The CREATE ... IF NOT EXISTS script, tables each followed by its indexes.
extern const char kFlowStoreSchema[];
// Adds the columns that files of older versions lack (errors of existing
// columns ignored), and keys the exporter rows by address and protocol.
void AddMissingFlowColumns(sqlite3* db);
// Adds the hour sums of the application, DSCP and interface minute tables, their
// triggers and the sums of the rows already there, in one transaction, to
// a file that has none. 1 when added, 0 when present, -1 when they could
// not be added (the readers then read the minute rows).
int AddFlowHourSums(sqlite3* db);
