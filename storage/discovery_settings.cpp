// Settings rows of the application state (the list helpers are
// discovery_lists.cpp).
// Keys and values always travel as bound values, never inside SQL text.
#include "storage/discovery_settings.h"

#include <cstdio>
#include <cstring>

#include "storage/dbu/dbu.h"
#include "storage/dbu/dbu_bind.h"

namespace {

int KeepLastText(void* user, void* row, const unsigned long* lengths, int columns) {
  *static_cast<std::string*>(user) = CDBU::ColumnText(row, lengths, 0);
  return 0;
}

}  // namespace

std::string AppStateGetText(CDBU* db, const char* key) {
  std::string value;
  AppStateReadText(db, key, &value);
  return value;
}

int AppStateReadText(CDBU* db, const char* key, std::string* value) {
  value->clear();
  if (!db || !key) return -1;
  static const char kSql[] = "SELECT v FROM nrvn_s_appstate WHERE k=?";
  CDBUBindList values;
  values.AddText(key);
  const int rows = db->SelectBound(kSql, sizeof kSql - 1, &values, KeepLastText, value);
  if (rows < 0) {
    value->clear();
    return -1;
  }
  return rows > 0 ? 1 : 0;
}

int AppStateSetText(const char* key, CDBU* db, const std::string& value) {
  if (!db || !key) return 1;
  static const char kUpdate[] = "UPDATE nrvn_s_appstate SET v=? WHERE k=?";
  CDBUBindList update;
  update.AddText(value.data(), static_cast<int32_t>(value.size()));
  update.AddText(key);
  const int changed = db->UpdatePrepared(kUpdate, sizeof kUpdate - 1, &update);
  if (changed > 0) return 0;
  if (changed < 0) return 1;
  static const char kInsert[] = "INSERT INTO nrvn_s_appstate (k, v) VALUES (?, ?)";
  CDBUBindList insert;
  insert.AddText(key);
  insert.AddText(value.data(), static_cast<int32_t>(value.size()));
  return db->InsertPrepared(kInsert, sizeof kInsert - 1, &insert, nullptr) < 0 ? 1 : 0;
}

std::vector<std::string> LoadDiscoveryScopes(CDBU* db) {
  if (!db) return {};
  return SplitSettingList(AppStateGetText(db, "disc_scopes"));
}

std::vector<std::string> LoadDiscoveryMethods(CDBU* db) {
  if (!db) return {};
  return SplitSettingList(AppStateGetText(db, "disc_methods"));
}
