// Names for the values of an SNMP walk: the longest known prefix of each
// walked OID from four sources (the product database's object rows, the
// uploaded store, the shipped store, the built-in MIB-II table), and the
// display text of each value. Opening the stores is the caller's.
#pragma once

#include <string>
#include <vector>

#include "mibs/mib_definition.h"

struct sqlite3;
struct snmp_varbind_t;

// One row of the built-in table.
struct MibBuiltinRow {
  std::string oid;
  std::string name;
  bool is_column = false;
};
// The built-in table: MIB-II and the common standard modules.
const std::vector<MibBuiltinRow>& MibBuiltinTable();

// The longest row whose OID is oid or a prefix of it followed by "."; the
// suffix is what follows the row's OID and its dot. Outputs are optional.
bool MibBuiltinLookup(const char* oid, std::string* name, std::string* suffix, bool* isColumn);

// The longest match over the four sources; on equal lengths the product
// rows win over the uploaded store, that over the shipped store, and that
// over the built-in table. Outputs are optional and cleared first; either
// store may be null.
bool MibLookupForWalk(const char* oid, const std::vector<MibObjectRow>& productRows, std::string* name,
                      std::string* suffix, bool* isColumn, std::string* enums, std::string* baseType,
                      sqlite3* shipped, sqlite3* uploaded);

// The display text of a walked value.
std::string MibWalkValueText(const snmp_varbind_t& value);
