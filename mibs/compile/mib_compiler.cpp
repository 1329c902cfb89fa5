// The MIB compiler: discovery, parsing with source attributes, seeding from
// the shipped store, resolution, writing and the replacing rename.
#include "mibs/compile/mib_compiler.h"

#include <sqlite3.h>

#include <algorithm>
#include <ctime>
#include <filesystem>
#include <set>
#include <string>
#include <unordered_map>

#include "mibs/compile/mib_store_writer.h"
#include "mibs/parse/mib_files.h"
#include "mibs/parse/mib_parser.h"
#include "mibs/resolve/mib_source_attrs.h"
#include "mibs/store/mib_oid_key.h"
#include "platform/files/nofollow_files.h"
#include "service/log/log.h"

namespace {

// Numbers words 1, 2, 3 ... in order of first appearance.
class CWordNumbers {
 public:
  int32_t Of(const std::string& word) {
    auto [it, fresh] = ids_.emplace(word, static_cast<int32_t>(ids_.size() + 1));
    return it->second;
  }

 private:
  std::unordered_map<std::string, int32_t> ids_;
};

struct SeedCandidate {
  std::string name;
  std::string oid;
  std::string module;
  int64_t rank = 0;
};

bool UnderStandardTree(const std::string& oid) {
  static const char* const trees[] = {"1.3.6.1.2.1.", "1.3.6.1.6.3.", "1.0.8802.", "1.3.111.", "1.2.840.10006."};
  for (const char* t : trees)
    if (oid.rfind(t, 0) == 0) return true;
  return false;
}

}  // namespace

void MibSeedFromStore(sqlite3* shipped, const std::vector<MibDefinition>& definitions, MibKnownNames* known) {
  if (!shipped || !known) return;
  std::set<std::string> wanted;
  for (const MibDefinition& d : definitions)
    if (!d.components.empty() && d.components[0].arc == MibOidComponent::kReference && !d.components[0].name.empty())
      wanted.insert(d.components[0].name);
  if (wanted.empty()) return;
  std::unordered_map<int64_t, std::string> moduleNames;
  sqlite3_stmt* st = nullptr;
  if (sqlite3_prepare_v2(shipped, "SELECT id, name FROM nrvn_s_mib_module", -1, &st, nullptr) == SQLITE_OK)
    while (sqlite3_step(st) == SQLITE_ROW) {
      const int64_t id = sqlite3_column_int64(st, 0);
      if (id < 0 || id > 100000000) continue;
      const unsigned char* n = sqlite3_column_text(st, 1);
      moduleNames[id] = n ? reinterpret_cast<const char*>(n) : "";
    }
  sqlite3_finalize(st);
  st = nullptr;
  const bool created = sqlite3_exec(shipped, "CREATE TEMP TABLE nv_mib_seed_want (name TEXT NOT NULL PRIMARY KEY) WITHOUT ROWID",
                                    nullptr, nullptr, nullptr) == SQLITE_OK;
  bool filled = false;
  if (created) {
    const bool begun = sqlite3_exec(shipped, "BEGIN", nullptr, nullptr, nullptr) == SQLITE_OK;
    bool ok = begun && sqlite3_prepare_v2(shipped, "INSERT OR IGNORE INTO temp.nv_mib_seed_want (name) VALUES (?)", -1,
                                          &st, nullptr) == SQLITE_OK;
    for (auto it = wanted.begin(); ok && it != wanted.end(); ++it) {
      sqlite3_bind_text(st, 1, it->data(), static_cast<int>(it->size()), SQLITE_STATIC);
      ok = sqlite3_step(st) == SQLITE_DONE;
      sqlite3_reset(st);
    }
    sqlite3_finalize(st);
    st = nullptr;
    filled = ok && sqlite3_exec(shipped, "COMMIT", nullptr, nullptr, nullptr) == SQLITE_OK;
    if (!filled) sqlite3_exec(shipped, "ROLLBACK", nullptr, nullptr, nullptr);
  }
  const char* query = filled ? "SELECT name, oid, module_id, name_rank FROM nrvn_s_mib_obj WHERE name IN temp.nv_mib_seed_want"
                             : "SELECT name, oid, module_id, name_rank FROM nrvn_s_mib_obj";
  std::vector<SeedCandidate> candidates;
  if (sqlite3_prepare_v2(shipped, query, -1, &st, nullptr) == SQLITE_OK) {
    while (sqlite3_step(st) == SQLITE_ROW) {
      const unsigned char* n = sqlite3_column_text(st, 0);
      if (!n) continue;
      SeedCandidate c;
      c.name = reinterpret_cast<const char*>(n);
      if (!wanted.count(c.name)) continue;
      c.oid = MibOidKeyToText(sqlite3_column_blob(st, 1), static_cast<size_t>(sqlite3_column_bytes(st, 1)));
      if (c.oid.empty()) continue;
      auto m = moduleNames.find(sqlite3_column_int64(st, 2));
      if (m != moduleNames.end()) c.module = m->second;
      c.rank = sqlite3_column_int64(st, 3);
      candidates.push_back(std::move(c));
    }
  }
  sqlite3_finalize(st);
  if (created) sqlite3_exec(shipped, "DROP TABLE IF EXISTS temp.nv_mib_seed_want", nullptr, nullptr, nullptr);
  std::stable_sort(candidates.begin(), candidates.end(), [](const SeedCandidate& a, const SeedCandidate& b) {
    return a.name != b.name ? a.name < b.name : a.rank < b.rank;
  });
  const auto& roots = LoadMibRootTable();
  MibKnownNames heldBack;
  for (const SeedCandidate& c : candidates) {
    if (!roots.count(c.name)) (UnderStandardTree(c.oid) ? heldBack : *known).emplace_back(c.name, c.oid);
    if (!c.module.empty()) known->emplace_back(c.module + '\x1f' + c.name, c.oid);
  }
  known->insert(known->end(), heldBack.begin(), heldBack.end());
}

int CompileMibStore(const char* target, const char* folder, sqlite3* shipped, MibCompileStats* stats) {
  MibCompileStats counts;
  auto finish = [&](int result) {
    if (stats) *stats = counts;
    return result;
  };
  if (!target || !folder) return finish(-1);
  const std::string source = folder;
  std::vector<std::string> paths;
  FindMibFiles(source, &paths, 0);
  std::sort(paths.begin(), paths.end());
  std::vector<MibDefinition> definitions;
  MibImportMaps imports;
  CWordNumbers vendors, folders, families;
  for (const std::string& path : paths) {
    std::string text;
    if (!ReadMibFile(path, &text) || text.empty()) continue;
    std::string module;
    std::vector<MibDefinition> defs;
    MibImportMap map;
    ParseMibModule(text, &module, &defs, &map);
    const std::string relative = path.size() > source.size() ? path.substr(source.size()) : path;
    const int32_t track = IsStandardsTrackPath(relative) ? 1 : 0;
    const int32_t body = IsStandardsBodyPath(relative) ? 1 : 0;
    const int32_t vendor = vendors.Of(MibVendorFolder(relative));
    const int32_t place = folders.Of(MibFolderPath(relative));
    const std::string familyWord = MibVendorFamily(relative);
    const int32_t family = familyWord.empty() ? 0 : families.Of(familyWord);
    for (MibDefinition& d : defs) {
      d.standards_track = track;
      d.standards_body = body;
      d.vendor_folder_id = vendor;
      d.folder_id = place;
      d.vendor_family_id = family;
    }
    MibImportMap& merged = imports[module];
    for (const auto& [symbol, from] : map) merged[symbol] = from;
    if (!defs.empty()) imports[MibModuleHashKey(module, defs[0].text_hash)] = map;
    definitions.insert(definitions.end(), std::make_move_iterator(defs.begin()), std::make_move_iterator(defs.end()));
  }
  MibKnownNames known;
  MibSeedFromStore(shipped, definitions, &known);
  std::vector<MibObjectRow> rows;
  ResolveMibOids(definitions, known, &rows, &counts.resolved, &counts.unresolved, imports, &counts.notes);
  for (const std::string& note : counts.notes) LogPrintf("[mibs] %s\n", note.c_str());
  FillMibEnumsAndBaseTypes(definitions, &rows, imports);
  ResolveDuplicateOids(&rows, definitions);
  const std::string temp = std::string(target) + ".tmp";
  FsUnlink(temp.c_str());
  // A rename over the target: a reader holding the old store keeps its file.
  if (WriteMibStore(rows, temp, static_cast<int64_t>(std::time(nullptr))) >= 0) {
    std::error_code ec;
    std::filesystem::rename(temp, target, ec);
    if (!ec) return finish(counts.resolved);
  }
  FsUnlink(temp.c_str());
  return finish(-1);
}
