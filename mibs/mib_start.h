// What the start-up asks of the MIB store: its server tables, the check of
// the shipped set, and the compile of the local store (the store reader and
// the compiler).
#pragma once

#include "mibs/compile/mib_compiler.h"
#include "mibs/naming/mib_checks.h"
#include "mibs/server/mib_server_tables.h"
#include "mibs/store/mib_store.h"
