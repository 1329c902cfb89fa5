// The MIB text parser: SMIv1 and SMIv2 module texts into flat definition
// records. Not an ASN.1 grammar: the text is cut into tokens and a fixed set
// of patterns is recognised; whatever fits none is passed over, so there are
// no syntax errors, and a definition whose value cannot be read is dropped.
// Resolving names to identifiers is the resolver's.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "mibs/mib_definition.h"

// Every output is optional. With no definitions list, only the module name
// and the import map are cleared.
void ParseMibModule(std::string_view text, std::string* moduleName, std::vector<MibDefinition>* definitions,
                    MibImportMap* imports);

// FNV-1a over the text as read, from the module text start value.
uint64_t MibTextHash(std::string_view text);
std::string MibTextHashHex(std::string_view text);  // 16 lower-case hex digits
std::string MibHashHex(uint64_t hash);

// The steps of the parser, open for their tests.
std::string MibStripComments(std::string_view text);
std::vector<MibToken> MibTokenize(std::string_view commentFree);
// A LAST-UPDATED string as YYYYMMDDHHMM; 0 when it does not read.
int64_t MibLastUpdatedValue(std::string_view text);
