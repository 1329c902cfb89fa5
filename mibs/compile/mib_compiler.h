// The MIB compiler: every module file under one source folder parsed,
// resolved (with the names a shipped store already knows) and written into a
// new store that replaces the target in one rename; readers holding the old
// file keep reading it.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "mibs/mib_definition.h"
#include "mibs/resolve/mib_resolver.h"

struct sqlite3;

struct MibCompileStats {
  int32_t resolved = 0;
  int32_t unresolved = 0;
  // Sentences about identifiers left unresolved for their length (each is
  // also logged).
  std::vector<std::string> notes;
};

// The resolved count, or -1 when nothing replaced the target (the old target
// stays and no temporary file is left). shipped and stats may be null.
int CompileMibStore(const char* target, const char* folder, sqlite3* shipped, MibCompileStats* stats);

// Appends to known the identifiers the shipped store gives the names that
// definitions' values start with (plain and module-qualified).
void MibSeedFromStore(sqlite3* shipped, const std::vector<MibDefinition>& definitions, MibKnownNames* known);
