// The file format of flows.db: the one script of tables and indexes every
// reader relies on, and the columns older files gain on opening.
#pragma once

struct sqlite3;

// The CREATE ... IF NOT EXISTS script, tables each followed by its indexes.
extern const char kFlowStoreSchema[];
// Adds the columns that files of older versions lack (errors of existing
// columns ignored).
void AddMissingFlowColumns(sqlite3* db);
