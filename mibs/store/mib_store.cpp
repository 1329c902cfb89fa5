// The MIB store reader: SQL functions, format check, opening and the
// longest-prefix look-up.
#include "mibs/store/mib_store.h"

#include <sqlite3.h>

#include <cctype>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <memory>
#include <mutex>
#include <unordered_map>
#include <vector>

#include "mibs/store/mib_oid_key.h"

namespace {

// The statement of one call, finalized when it goes.
class CStatement {
 public:
  ~CStatement() { sqlite3_finalize(stmt_); }
  int Prepare(sqlite3* db, const std::string& sql) {
    return sqlite3_prepare_v2(db, sql.c_str(), static_cast<int>(sql.size()), &stmt_, nullptr);
  }
  sqlite3_stmt* Get() const { return stmt_; }

 private:
  sqlite3_stmt* stmt_ = nullptr;
};

// The look-up statements of the open stores, one per number of keys, kept
// from one look-up to the next on the same connection: preparing the
// statement costs more than running it. MibStoreClose finalizes them; a
// connection closed otherwise stays open (busy) rather than leave a statement
// behind a reused address.
class CLookupStatements {
 public:
  sqlite3_stmt* Take(sqlite3* db, size_t keys) {
    std::lock_guard<std::mutex> lock(mutex_);
    auto c = cache_.find(db);
    if (c == cache_.end()) return nullptr;
    auto s = c->second.find(keys);
    if (s == c->second.end()) return nullptr;
    sqlite3_stmt* stmt = s->second;
    c->second.erase(s);
    return stmt;
  }
  void Give(sqlite3* db, size_t keys, sqlite3_stmt* stmt) {
    sqlite3_reset(stmt);
    sqlite3_clear_bindings(stmt);
    std::lock_guard<std::mutex> lock(mutex_);
    sqlite3_stmt*& slot = cache_[db][keys];
    sqlite3_finalize(slot);
    slot = stmt;
  }
  void Drop(sqlite3* db) {
    std::lock_guard<std::mutex> lock(mutex_);
    leaves_.erase(db);
    tables_.erase(db);
    auto c = cache_.find(db);
    if (c == cache_.end()) return;
    for (auto& [keys, stmt] : c->second) sqlite3_finalize(stmt);
    cache_.erase(c);
  }

  // The last answer on a connection together with the shortest start of the
  // OID under which the store holds no further object: every OID under that
  // start has the same longest prefix, so a walk through a table's column
  // asks the store once for the column, not once per row.
  struct Leaf {
    std::string oid;  // the start, dotted text
    size_t matchEnd = 0;
    std::string name, enums, baseType;
    bool isColumn = false;
  };
  bool LeafFor(sqlite3* db, const char* oid, size_t length, Leaf* out) {
    std::lock_guard<std::mutex> lock(mutex_);
    auto l = leaves_.find(db);
    if (l == leaves_.end()) return false;
    const std::string& p = l->second.oid;
    if (p.size() > length || memcmp(p.data(), oid, p.size()) != 0 || (p.size() < length && oid[p.size()] != '.'))
      return false;
    *out = l->second;
    return true;
  }
  void NoteLeaf(sqlite3* db, Leaf leaf) {
    std::lock_guard<std::mutex> lock(mutex_);
    leaves_[db] = std::move(leaf);
  }

  // Every object of a store up to kTableRowLimit, by key: a store never
  // changes once open, so a walk's look-ups are answered from memory.
  struct Row {
    std::string name, enums, baseType;
    bool isColumn = false;
  };
  using Table = std::unordered_map<std::string, Row>;
  static constexpr int64_t kTableRowLimit = 250000;
  // The connection's table, read on first use; null for a store too large
  // (or unreadable), whose look-ups go to SQLite.
  std::shared_ptr<const Table> TableFor(sqlite3* db) {
    {
      std::lock_guard<std::mutex> lock(mutex_);
      auto t = tables_.find(db);
      if (t != tables_.end()) return t->second;
    }
    std::shared_ptr<const Table> table = ReadTable(db);
    std::lock_guard<std::mutex> lock(mutex_);
    return tables_.emplace(db, std::move(table)).first->second;
  }

 private:
  static std::shared_ptr<const Table> ReadTable(sqlite3* db) {
    sqlite3_stmt* count = nullptr;
    int64_t rows = -1;
    if (sqlite3_prepare_v2(db, "SELECT COUNT(*) FROM nrvn_s_mib_obj", -1, &count, nullptr) == SQLITE_OK &&
        sqlite3_step(count) == SQLITE_ROW)
      rows = sqlite3_column_int64(count, 0);
    sqlite3_finalize(count);
    if (rows < 0 || rows > kTableRowLimit) return nullptr;
    auto table = std::make_shared<Table>();
    table->reserve(static_cast<size_t>(rows));
    sqlite3_stmt* st = nullptr;
    if (sqlite3_prepare_v2(db,
                           "SELECT o.oid, o.name, t.is_column, t.enums, t.base_type FROM nrvn_s_mib_obj o JOIN "
                           "nrvn_s_mib_type t ON t.id = o.type_id",
                           -1, &st, nullptr) != SQLITE_OK) {
      sqlite3_finalize(st);
      return nullptr;
    }
    int rc;
    while ((rc = sqlite3_step(st)) == SQLITE_ROW) {
      const void* key = sqlite3_column_blob(st, 0);
      const int keyBytes = sqlite3_column_bytes(st, 0);
      Row row;
      row.name = Text(st, 1);
      row.isColumn = sqlite3_column_int64(st, 2) != 0;
      row.enums = Text(st, 3);
      row.baseType = Text(st, 4);
      table->emplace(std::string(static_cast<const char*>(key), static_cast<size_t>(keyBytes)), std::move(row));
    }
    sqlite3_finalize(st);
    if (rc != SQLITE_DONE) return nullptr;
    return table;
  }
  static std::string Text(sqlite3_stmt* s, int i) {
    const unsigned char* t = sqlite3_column_text(s, i);
    return t ? std::string(reinterpret_cast<const char*>(t), static_cast<size_t>(sqlite3_column_bytes(s, i)))
             : std::string();
  }

  std::mutex mutex_;
  std::map<sqlite3*, std::shared_ptr<const Table>> tables_;
  std::map<sqlite3*, std::map<size_t, sqlite3_stmt*>> cache_;
  std::map<sqlite3*, Leaf> leaves_;
};


CLookupStatements& LookupStatements() {
  static CLookupStatements* statements = new CLookupStatements();  // outlives every store
  return *statements;
}

// Slot of the kept statement that asks whether an object lies below a key.
constexpr size_t kBelowStatement = 0;

// Whether the store holds an object whose key starts with key's bytes plus
// at least one more (or key itself too, with orSelf). Such keys sort before
// key with its last byte one higher, that byte ending an arc (below 0x80).
bool HasObjectUnder(sqlite3* db, const std::string& key, bool orSelf) {
  sqlite3_stmt* st = LookupStatements().Take(db, kBelowStatement);
  if (!st) {
    const char* sql = "SELECT 1 FROM nrvn_s_mib_obj WHERE oid >= ?1 AND oid < ?2 LIMIT 1";
    if (sqlite3_prepare_v2(db, sql, -1, &st, nullptr) != SQLITE_OK) {
      sqlite3_finalize(st);
      return true;  // unknown: no shortcut
    }
  }
  std::string lower = orSelf ? key : key + std::string(1, '\0');
  std::string upper = key;
  upper.back() = static_cast<char>(static_cast<unsigned char>(upper.back()) + 1);
  sqlite3_bind_blob(st, 1, lower.data(), static_cast<int>(lower.size()), SQLITE_STATIC);
  sqlite3_bind_blob(st, 2, upper.data(), static_cast<int>(upper.size()), SQLITE_STATIC);
  const bool below = sqlite3_step(st) == SQLITE_ROW;
  LookupStatements().Give(db, kBelowStatement, st);
  return below;
}

std::string ColumnText(sqlite3_stmt* s, int i) {
  const unsigned char* t = sqlite3_column_text(s, i);
  return t ? std::string(reinterpret_cast<const char*>(t), static_cast<size_t>(sqlite3_column_bytes(s, i)))
           : std::string();
}

}  // namespace

void SqlMibOidText(sqlite3_context* context, int argc, sqlite3_value** argv) {
  if (argc != 1 || sqlite3_value_type(argv[0]) == SQLITE_NULL) {
    sqlite3_result_null(context);
    return;
  }
  const void* bytes = sqlite3_value_blob(argv[0]);
  const int length = sqlite3_value_bytes(argv[0]);
  const std::string text = MibOidKeyToText(bytes, static_cast<size_t>(length));
  if (text.empty()) sqlite3_result_null(context);
  else sqlite3_result_text(context, text.data(), static_cast<int>(text.size()), SQLITE_TRANSIENT);
}

void SqlMibOidKey(sqlite3_context* context, int argc, sqlite3_value** argv) {
  if (argc != 1 || sqlite3_value_type(argv[0]) == SQLITE_NULL) {
    sqlite3_result_null(context);
    return;
  }
  const unsigned char* t = sqlite3_value_text(argv[0]);
  const int length = sqlite3_value_bytes(argv[0]);
  std::string key;
  if (!t || !MibOidTextToKey(std::string_view(reinterpret_cast<const char*>(t), static_cast<size_t>(length)), &key))
    sqlite3_result_null(context);
  else
    sqlite3_result_blob(context, key.data(), static_cast<int>(key.size()), SQLITE_TRANSIENT);
}

int RegisterMibSqlFunctions(sqlite3* db) {
  const int flags = SQLITE_UTF8 | SQLITE_DETERMINISTIC;
  sqlite3_create_function(db, "nv_mib_oid_text", 1, flags, nullptr, SqlMibOidText, nullptr, nullptr);
  return sqlite3_create_function(db, "nv_mib_oid_key", 1, flags, nullptr, SqlMibOidKey, nullptr, nullptr);
}

int MibStoreFormatVersion(sqlite3* db, std::string* reason) {
  if (reason) reason->clear();
  if (!db) return 0;
  CStatement version;
  if (version.Prepare(db, "SELECT value FROM nrvn_s_mib_meta WHERE key = 'schema_version'") != SQLITE_OK) {
    const std::string message = sqlite3_errmsg(db);
    CStatement old;
    if (old.Prepare(db, "SELECT 1 FROM sqlite_master WHERE type = 'table' AND name = 'nrvn_s_mib_object'") ==
            SQLITE_OK &&
        sqlite3_step(old.Get()) == SQLITE_ROW)
      return 1;
    if (reason) *reason = message;
    return 0;
  }
  const int rc = sqlite3_step(version.Get());
  if (rc == SQLITE_ROW) {
    const std::string value = ColumnText(version.Get(), 0);
    char* end = nullptr;
    errno = 0;
    const long long v = std::strtoll(value.c_str(), &end, 10);
    const bool digits = end != value.c_str() && std::strpbrk(value.c_str(), "0123456789") != nullptr;
    if (digits && errno == 0 && *end == '\0' && v >= 1 && v <= 99999) return static_cast<int>(v);
    if (reason) *reason = "its schema_version is not a number: \"" + value + "\"";
    return 0;
  }
  if (reason) *reason = rc == SQLITE_DONE ? "nrvn_s_mib_meta has no schema_version" : sqlite3_errmsg(db);
  return 0;
}

sqlite3* OpenMibStoreReadOnly(const char* path) {
  if (!path) return nullptr;
  // A store is written once under a temporary name and then only replaced
  // whole by a rename, never changed in place: the file a connection opened
  // stays as it is, so SQLite may skip its locks and change checks
  // (immutable), which are most of a look-up's time.
  std::string uri = "file:";
  for (const unsigned char c : std::string(path)) {
    if (std::isalnum(c) || c == '/' || c == '.' || c == '_' || c == '-' || c == '~') {
      uri.push_back(static_cast<char>(c));
    } else {
      char hex[4];
      std::snprintf(hex, sizeof hex, "%%%02X", c);
      uri += hex;
    }
  }
  uri += "?immutable=1";
  sqlite3* db = nullptr;
  if (sqlite3_open_v2(uri.c_str(), &db, SQLITE_OPEN_READONLY | SQLITE_OPEN_URI, nullptr) != SQLITE_OK) {
    if (db) sqlite3_close(db);
    return nullptr;
  }
  if (MibStoreFormatVersion(db, nullptr) != 2) {
    sqlite3_close(db);
    return nullptr;
  }
  RegisterMibSqlFunctions(db);
  return db;
}

void MibStoreClose(sqlite3* db) {
  if (!db) return;
  LookupStatements().Drop(db);
  sqlite3_close(db);
}

bool MibStoreLookupPrefix(const char* oid, sqlite3* db, std::string* name, std::string* suffix, bool* isColumn,
                          std::string* enums, std::string* baseType, size_t* matchEnd) {
  if (!db || !oid) return false;
  const size_t length = std::strlen(oid);
  CLookupStatements::Leaf leaf;
  if (LookupStatements().LeafFor(db, oid, length, &leaf)) {
    if (name) *name = std::move(leaf.name);
    if (isColumn) *isColumn = leaf.isColumn;
    if (enums) *enums = std::move(leaf.enums);
    if (baseType) *baseType = std::move(leaf.baseType);
    if (suffix) *suffix = leaf.matchEnd < length ? std::string(oid + leaf.matchEnd + 1) : std::string();
    if (matchEnd) *matchEnd = leaf.matchEnd;
    return true;
  }
  std::vector<std::string> keys;
  std::vector<size_t> ends;
  std::string key;
  size_t start = 0;
  for (;;) {
    const char* dot = static_cast<const char*>(std::memchr(oid + start, '.', length - start));
    const size_t end = dot ? static_cast<size_t>(dot - oid) : length;
    if (!MibArcToKey(oid + start, end - start, &key)) break;
    keys.push_back(key);
    ends.push_back(end);
    if (!dot) break;
    start = end + 1;
  }
  if (keys.empty()) return false;
  if (const std::shared_ptr<const CLookupStatements::Table> table = LookupStatements().TableFor(db)) {
    // Each key is a prefix of the next: the longest one the store holds.
    for (size_t i = keys.size(); i-- > 0;) {
      const auto row = table->find(keys[i]);
      if (row == table->end()) continue;
      if (name) *name = row->second.name;
      if (isColumn) *isColumn = row->second.isColumn;
      if (enums) *enums = row->second.enums;
      if (baseType) *baseType = row->second.baseType;
      if (suffix) *suffix = ends[i] < length ? std::string(oid + ends[i] + 1) : std::string();
      if (matchEnd) *matchEnd = ends[i];
      return true;
    }
    return false;
  }
  sqlite3_stmt* st = LookupStatements().Take(db, keys.size());
  if (!st) {
    std::string sql =
        "SELECT o.oid, o.name, t.is_column, t.enums, t.base_type FROM nrvn_s_mib_obj o JOIN nrvn_s_mib_type t ON "
        "t.id = o.type_id WHERE o.oid IN (?";
    for (size_t i = 1; i < keys.size(); ++i) sql += ",?";
    // Each key is a prefix of the next, so the longest row found is the
    // longest prefix; picking it here spares SQLite a sorter per look-up.
    sql += ")";
    if (sqlite3_prepare_v2(db, sql.c_str(), static_cast<int>(sql.size()), &st, nullptr) != SQLITE_OK) {
      sqlite3_finalize(st);
      return false;
    }
  }
  for (size_t i = 0; i < keys.size(); ++i)
    sqlite3_bind_blob(st, static_cast<int>(i + 1), keys[i].data(), static_cast<int>(keys[i].size()), SQLITE_STATIC);
  size_t at = keys.size();
  std::string foundName, foundEnums, foundBase;
  bool foundColumn = false;
  while (sqlite3_step(st) == SQLITE_ROW) {
    const size_t matched = static_cast<size_t>(sqlite3_column_bytes(st, 0));
    size_t k = keys.size();
    for (size_t i = 0; i < keys.size(); ++i)
      if (keys[i].size() == matched) k = i;
    if (k == keys.size() || (at < keys.size() && k <= at)) continue;
    at = k;
    foundName = ColumnText(st, 1);
    foundColumn = sqlite3_column_int64(st, 2) != 0;
    foundEnums = ColumnText(st, 3);
    foundBase = ColumnText(st, 4);
  }
  const bool found = at < keys.size();
  LookupStatements().Give(db, keys.size(), st);
  if (found) {
    // The start past which the store knows nothing more: the match itself
    // when it is the whole OID, else the match and the next arc.
    const size_t next = ends[at] == length ? at : at + 1;
    if (next < keys.size() && !HasObjectUnder(db, keys[next], next != at))
      LookupStatements().NoteLeaf(
          db, {std::string(oid, ends[next]), ends[at], foundName, foundEnums, foundBase, foundColumn});
  }
  if (found) {
    if (name) *name = std::move(foundName);
    if (isColumn) *isColumn = foundColumn;
    if (enums) *enums = std::move(foundEnums);
    if (baseType) *baseType = std::move(foundBase);
    if (suffix) *suffix = ends[at] < length ? std::string(oid + ends[at] + 1) : std::string();
    if (matchEnd) *matchEnd = ends[at];
  }
  return found;
}
