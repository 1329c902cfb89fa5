// The MIB store writer and its statement helpers.
#include "mibs/compile/mib_store_writer.h"

#include <sqlite3.h>

#include <algorithm>
#include <numeric>
#include <unordered_map>

#include "mibs/store/mib_oid_key.h"
#include "mibs/store/mib_store.h"
#include "platform/files/nofollow_files.h"

namespace {

// One connection and statement; the first failure sticks and every later
// call does nothing.
struct nv_mib_sql_t {
  sqlite3* db = nullptr;
  sqlite3_stmt* stmt = nullptr;
  std::string error;
  ~nv_mib_sql_t() {
    sqlite3_finalize(stmt);
    if (db) sqlite3_close(db);
  }
};

bool MibSqlExec(nv_mib_sql_t& s, const char* sql) {
  if (!s.error.empty()) return false;
  char* message = nullptr;
  if (sqlite3_exec(s.db, sql, nullptr, nullptr, &message) == SQLITE_OK) return true;
  s.error = std::string(message ? message : sqlite3_errmsg(s.db)) + " (" + sql + ")";
  sqlite3_free(message);
  return false;
}

bool MibSqlPrepare(nv_mib_sql_t& s, const char* sql) {
  if (!s.error.empty()) return false;
  sqlite3_finalize(s.stmt);
  s.stmt = nullptr;
  if (sqlite3_prepare_v2(s.db, sql, -1, &s.stmt, nullptr) == SQLITE_OK) return true;
  s.error = std::string(sqlite3_errmsg(s.db)) + " (" + sql + ")";
  return false;
}

bool MibSqlStep(nv_mib_sql_t& s) {
  if (!s.error.empty()) return false;
  const int rc = sqlite3_step(s.stmt);
  sqlite3_reset(s.stmt);
  sqlite3_clear_bindings(s.stmt);
  if (rc == SQLITE_DONE) return true;
  s.error = sqlite3_errmsg(s.db);
  return false;
}

void BindText(sqlite3_stmt* st, int i, const std::string& t) {
  sqlite3_bind_text(st, i, t.data(), static_cast<int>(t.size()), SQLITE_TRANSIENT);
}

constexpr const char* kCreate[] = {
    "CREATE TABLE nrvn_s_mib_meta (key TEXT NOT NULL PRIMARY KEY, value TEXT NOT NULL) WITHOUT ROWID",
    "CREATE TABLE nrvn_s_mib_module (id INTEGER PRIMARY KEY, name TEXT NOT NULL)",
    "CREATE TABLE nrvn_s_mib_type (id INTEGER PRIMARY KEY, is_column INTEGER NOT NULL, syntax TEXT NOT NULL, "
    "enums TEXT NOT NULL, base_type TEXT NOT NULL)",
    "CREATE TABLE nrvn_s_mib_obj (oid BLOB NOT NULL PRIMARY KEY, name TEXT NOT NULL, module_id INTEGER NOT NULL, "
    "type_id INTEGER NOT NULL, name_rank INTEGER NOT NULL) WITHOUT ROWID",
    "CREATE VIEW nrvn_s_mib_object AS SELECT nv_mib_oid_text(o.oid) AS oid, o.name AS name, t.is_column AS "
    "is_column, t.syntax AS syntax, '' AS description, m.name AS module, (SELECT CAST(value AS INTEGER) FROM "
    "nrvn_s_mib_meta WHERE key = 'created_at') AS created_at, t.enums AS enums, t.base_type AS base_type, o.oid "
    "AS oid_key, o.name_rank AS name_rank FROM nrvn_s_mib_obj o JOIN nrvn_s_mib_module m ON m.id = o.module_id "
    "JOIN nrvn_s_mib_type t ON t.id = o.type_id",
};

struct TypeKey {
  int32_t isColumn;
  std::string syntax, enums, baseType;
  bool operator==(const TypeKey& o) const {
    return isColumn == o.isColumn && syntax == o.syntax && enums == o.enums && baseType == o.baseType;
  }
};
struct TypeKeyHash {
  size_t operator()(const TypeKey& k) const {
    std::hash<std::string> h;
    size_t v = h(k.syntax);
    v = v * 31 + h(k.enums);
    v = v * 31 + h(k.baseType);
    return v * 2 + static_cast<size_t>(k.isColumn != 0);
  }
};

struct Working {
  std::string key;
  size_t row = 0;
  int64_t nameRank = 0;
  size_t module = 0;
  size_t type = 0;
};

}  // namespace

int WriteMibStore(const std::vector<MibObjectRow>& rows, const std::string& path, int64_t createdAt) {
  std::vector<Working> pairs;
  for (size_t i = 0; i < rows.size(); ++i) {
    if (rows[i].oid.empty()) continue;
    Working w;
    if (!MibOidTextToKey(rows[i].oid, &w.key)) return -1;
    w.row = i;
    pairs.push_back(std::move(w));
  }
  std::stable_sort(pairs.begin(), pairs.end(), [](const Working& a, const Working& b) { return a.key < b.key; });
  std::vector<Working> kept;  // of equal keys the latest row
  for (size_t i = 0; i < pairs.size(); ++i)
    if (i + 1 == pairs.size() || pairs[i].key != pairs[i + 1].key) kept.push_back(std::move(pairs[i]));
  // Names, modules and types in row order.
  std::vector<size_t> byRow(kept.size());
  std::iota(byRow.begin(), byRow.end(), 0);
  std::sort(byRow.begin(), byRow.end(), [&](size_t a, size_t b) { return kept[a].row < kept[b].row; });
  std::unordered_map<std::string, int64_t> nameSeen;
  std::unordered_map<std::string, size_t> moduleOf;
  std::unordered_map<TypeKey, size_t, TypeKeyHash> typeOf;
  std::vector<std::string> modules;
  std::vector<TypeKey> types;
  std::vector<MibWeightedRecord> moduleWeights, typeWeights;
  for (size_t k : byRow) {
    Working& w = kept[k];
    const MibObjectRow& r = rows[w.row];
    w.nameRank = nameSeen[r.name]++;
    auto [m, newModule] = moduleOf.emplace(r.module, modules.size());
    if (newModule) {
      modules.push_back(r.module);
      moduleWeights.push_back({0, static_cast<int32_t>(moduleWeights.size())});
    }
    w.module = m->second;
    ++moduleWeights[w.module].weight;
    TypeKey tk{r.is_column != 0 ? 1 : 0, r.syntax, r.enums, r.base_type};
    auto [t, newType] = typeOf.emplace(tk, types.size());
    if (newType) {
      types.push_back(tk);
      typeWeights.push_back({0, static_cast<int32_t>(typeWeights.size())});
    }
    w.type = t->second;
    ++typeWeights[w.type].weight;
  }
  std::vector<int32_t> moduleIds, typeIds;
  RankByWeight(moduleWeights, &moduleIds);
  RankByWeight(typeWeights, &typeIds);

  FsUnlink(path.c_str());
  nv_mib_sql_t s;
  if (sqlite3_open_v2(path.c_str(), &s.db, SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE | SQLITE_OPEN_NOFOLLOW,
                      nullptr) != SQLITE_OK)
    return -1;
  RegisterMibSqlFunctions(s.db);
  MibSqlExec(s, "PRAGMA journal_mode=OFF");
  MibSqlExec(s, "PRAGMA synchronous=OFF");
  for (const char* sql : kCreate) MibSqlExec(s, sql);
  MibSqlExec(s, "BEGIN");
  if (MibSqlPrepare(s, "INSERT INTO nrvn_s_mib_meta (key, value) VALUES (?, ?)")) {
    const std::pair<const char*, std::string> meta[] = {
        {"schema_version", "2"},
        {"created_at", std::to_string(createdAt)},
        {"objects", std::to_string(kept.size())},
        {"modules", std::to_string(modules.size())},
        {"types", std::to_string(types.size())},
        {"oid_key", "ber-arcs"},
    };
    for (const auto& [k, v] : meta) {
      if (!s.error.empty()) break;
      BindText(s.stmt, 1, k);
      BindText(s.stmt, 2, v);
      MibSqlStep(s);
    }
  }
  if (MibSqlPrepare(s, "INSERT INTO nrvn_s_mib_module (id, name) VALUES (?, ?)"))
    for (size_t i = 0; i < modules.size() && s.error.empty(); ++i) {
      sqlite3_bind_int64(s.stmt, 1, moduleIds[i]);
      BindText(s.stmt, 2, modules[i]);
      MibSqlStep(s);
    }
  if (MibSqlPrepare(s, "INSERT INTO nrvn_s_mib_type (id, is_column, syntax, enums, base_type) VALUES (?, ?, ?, ?, ?)"))
    for (size_t i = 0; i < types.size() && s.error.empty(); ++i) {
      sqlite3_bind_int64(s.stmt, 1, typeIds[i]);
      sqlite3_bind_int64(s.stmt, 2, types[i].isColumn);
      BindText(s.stmt, 3, types[i].syntax);
      BindText(s.stmt, 4, types[i].enums);
      BindText(s.stmt, 5, types[i].baseType);
      MibSqlStep(s);
    }
  if (MibSqlPrepare(s, "INSERT INTO nrvn_s_mib_obj (oid, name, module_id, type_id, name_rank) VALUES (?, ?, ?, ?, ?)"))
    for (size_t i = 0; i < kept.size() && s.error.empty(); ++i) {
      const Working& w = kept[i];
      sqlite3_bind_blob(s.stmt, 1, w.key.data(), static_cast<int>(w.key.size()), SQLITE_STATIC);
      BindText(s.stmt, 2, rows[w.row].name);
      sqlite3_bind_int64(s.stmt, 3, moduleIds[w.module]);
      sqlite3_bind_int64(s.stmt, 4, typeIds[w.type]);
      sqlite3_bind_int64(s.stmt, 5, w.nameRank);
      MibSqlStep(s);
    }
  sqlite3_finalize(s.stmt);
  s.stmt = nullptr;
  MibSqlExec(s, "COMMIT");
  const bool ok = s.error.empty();
  const int closed = sqlite3_close(s.db);
  s.db = nullptr;
  return ok && closed == SQLITE_OK ? static_cast<int>(kept.size()) : -1;
}
