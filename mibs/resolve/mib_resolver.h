// MIB resolution: the object identifier of every parsed definition, the
// named numbers and base type of every object, and one object per
// identifier. Lookups prefer the definition from the same file, then the
// imports, the same module, the standards sources, the same vendor folder;
// among copies, the same folder, vendor or family, then the newest revision.
#pragma once

#include <cstdint>
#include <map>
#include <string>
#include <utility>
#include <vector>

#include "mibs/mib_definition.h"

// Name (plain, or module + 0x1F + name) to dotted OID text; a later pair of
// the same name replaces an earlier one.
using MibKnownNames = std::vector<std::pair<std::string, std::string>>;
// Import maps under the module-and-hash key of each file and, merged, under
// the plain module name.
using MibImportMaps = std::map<std::string, MibImportMap>;

// The 20 built-in roots (iso, org, ..., enterprises, snmpModules).
const std::map<std::string, std::vector<uint32_t>>& LoadMibRootTable();

// One row per definition whose identifier works out, in definition order.
// An identifier over 128 arcs (the SMI's limit) does not: notes (may be
// null) gets a sentence naming its module and object (the first 20, then
// how many more). A name that does not resolve is tried once per call.
void ResolveMibOids(const std::vector<MibDefinition>& definitions, const MibKnownNames& known,
                    std::vector<MibObjectRow>* rows, int32_t* resolved, int32_t* unresolved,
                    const MibImportMaps& imports, std::vector<std::string>* notes = nullptr);
void FillMibEnumsAndBaseTypes(const std::vector<MibDefinition>& definitions, std::vector<MibObjectRow>* rows,
                              const MibImportMaps& imports);
// One row per distinct oid, in order of first appearance.
void ResolveDuplicateOids(std::vector<MibObjectRow>* rows, const std::vector<MibDefinition>& definitions);
