// What the start-up asks of the MIB store: its server tables, the check of
// the shipped set, and the compile of the local store (the store reader and
// the compiler).
#pragma once

#include <string>

#include "mibs/compile/mib_compiler.h"
#include "mibs/store/mib_store.h"

class CDBU;

// Non-zero on failure.
int MibServerTables(CDBU* db);
// The start line about the shipped store (with its line break).
std::string CheckShippedMibSet(const std::string& shippedStore);
