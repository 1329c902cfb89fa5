// Stand-ins of the MIB store for the start-up.
#include "mibs/mib_start.h"

#include "service/not_built.h"

int MibServerTables(CDBU*) { return 0; }

std::string CheckShippedMibSet(const std::string&) {
  return "[mib] the MIB store is not built into this program yet: no MIB is compiled\n";
}

nv_mib_store_t* OpenMibStoreReadOnly(const char*) { return nullptr; }
void CompileMibStore(const std::vector<std::string>&, const std::string&, nv_mib_store_t*) {}
void MibStoreClose(nv_mib_store_t*) {}
