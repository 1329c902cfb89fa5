// What the start-up asks of the MIB store: its server tables, the check of
// the shipped set, and the compile of the local store. Until the MIB store
// is built, stand-ins that compile nothing.
#pragma once

#include <string>
#include <vector>

class CDBU;
struct nv_mib_store_t;

// Non-zero on failure.
int MibServerTables(CDBU* db);
// The start line about the shipped store (with its line break).
std::string CheckShippedMibSet(const std::string& shippedStore);
nv_mib_store_t* OpenMibStoreReadOnly(const char* path);
void CompileMibStore(const std::vector<std::string>& sourceFolders, const std::string& target,
                     nv_mib_store_t* shipped);
void MibStoreClose(nv_mib_store_t* store);
