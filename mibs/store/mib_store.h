// The MIB store: a read-only SQLite file (format version 2) mapping OID keys
// to object names, type rows and modules; its SQL functions, format check,
// opening and the longest-prefix look-up of a walked OID. Writing a store is
// the compiler's.
#pragma once

#include <cstddef>
#include <string>

struct sqlite3;
struct sqlite3_context;
struct sqlite3_value;

// nv_mib_oid_text (key to dotted text) and nv_mib_oid_key (text to key).
void SqlMibOidText(sqlite3_context* context, int argc, sqlite3_value** argv);
void SqlMibOidKey(sqlite3_context* context, int argc, sqlite3_value** argv);
// Registers both; the SQLite result code of the second registration.
int RegisterMibSqlFunctions(sqlite3* db);

// The store's format version (1 to 99999), or 0 when the file is not a MIB
// store, with the reason.
int MibStoreFormatVersion(sqlite3* db, std::string* reason);
// A read-only connection with the SQL functions, or null when the file
// cannot be opened or is not of version 2.
sqlite3* OpenMibStoreReadOnly(const char* path);
void MibStoreClose(sqlite3* db);

// The object whose OID is the longest prefix of oid. Outputs are optional
// and written only on true; matchEnd is the position in oid where the
// matched prefix ends.
bool MibStoreLookupPrefix(const char* oid, sqlite3* db, std::string* name, std::string* suffix, bool* isColumn,
                          std::string* enums, std::string* baseType, size_t* matchEnd);
