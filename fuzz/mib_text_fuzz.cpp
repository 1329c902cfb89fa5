// Fuzz target: a MIB module text from arbitrary bytes through the whole-text
// check (a refusal always names its line), the parser and
// the resolver (identifiers within 128 arcs, a sentence for each one left
// out for its length, type chains, one object per identifier), and
// the same bytes as an OID key and as dotted OID text, which must round-trip.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "mibs/parse/mib_parser.h"
#include "mibs/parse/mib_text_check.h"
#include "mibs/resolve/mib_resolver.h"
#include "mibs/resolve/mib_source_attrs.h"
#include "mibs/store/mib_oid_key.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string text(reinterpret_cast<const char*>(data), size);

  std::string module;
  std::vector<MibDefinition> defs;
  MibImportMap imports;
  ParseMibModule(text, &module, &defs, &imports);
  std::string why;
  if (!MibTextIsWhole(text, &why) && why.find(" line ") == std::string::npos) __builtin_trap();
  const uint64_t hash = MibTextHash(text);
  for (MibDefinition& d : defs) {
    if (d.module != module || d.text_hash != hash) __builtin_trap();
    d.vendor_folder_id = 1;
    d.folder_id = 1;
  }
  MibImportMaps maps;
  maps[module] = imports;
  if (!defs.empty()) maps[MibModuleHashKey(module, hash)] = imports;
  std::vector<MibObjectRow> rows;
  int32_t resolved = 0, unresolved = 0;
  std::vector<std::string> notes;
  ResolveMibOids(defs, {{"known", "1.3.6.1.4.1"}}, &rows, &resolved, &unresolved, maps, &notes);
  if (resolved + unresolved != static_cast<int32_t>(defs.size()) || rows.size() != static_cast<size_t>(resolved))
    __builtin_trap();
  if (notes.size() > 21 || (!notes.empty() && unresolved == 0)) __builtin_trap();
  for (const MibObjectRow& r : rows)
    if (std::count(r.oid.begin(), r.oid.end(), '.') >= 128) __builtin_trap();
  FillMibEnumsAndBaseTypes(defs, &rows, maps);
  ResolveDuplicateOids(&rows, defs);
  for (const MibObjectRow& r : rows) {
    std::string key;
    if (!MibOidTextToKey(r.oid, &key)) __builtin_trap();
    MibFormatEnum(r.enums, 1);
  }

  // Keys are canonical: a key that decodes encodes back to the same bytes.
  const std::string dotted = MibOidKeyToText(data, size);
  if (!dotted.empty()) {
    std::string again;
    if (!MibOidTextToKey(dotted, &again) || again != text) __builtin_trap();
  }
  std::string key;
  if (MibOidTextToKey(text, &key) && MibOidKeyToText(key.data(), key.size()) != text) __builtin_trap();
  MibLastUpdatedValue(text);
  MibFormatEnum(text, -1);
  return 0;
}
