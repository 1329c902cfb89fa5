// Stand-ins of the MIB store for the start-up: the server tables and the
// check of the shipped set.
#include "mibs/mib_start.h"

#include "service/not_built.h"

int MibServerTables(CDBU*) { return 0; }

std::string CheckShippedMibSet(const std::string&) {
  return "[mibs] the check of the shipped MIB store is not built into this program yet\n";
}
