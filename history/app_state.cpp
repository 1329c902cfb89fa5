// Reads and writes of integer application-state values, keys bound as
// values, and the durable watch start.
#include "history/app_state.h"

#include <atomic>
#include <cstdlib>
#include <cstring>
#include <string>

#include "service/log/log.h"
#include "storage/dbu/dbu.h"
#include "storage/dbu/dbu_bind.h"

namespace {

constexpr const char* kSelect = "SELECT v FROM nrvn_s_appstate WHERE k=?";

int SelectValue(CDBU* db, const char* key, std::string* text) {
  CDBUBindList values;
  values.AddText(key);
  struct Rows {
    bool found = false;
    std::string text;
  } rows;
  auto rowFn = [](void* user, void* row, const unsigned long* lengths, int columns) -> int {
    auto* r = static_cast<Rows*>(user);
    if (!r->found && columns >= 1) {
      r->found = true;
      r->text = CDBU::ColumnText(row, lengths, 0);
    }
    return 0;
  };
  if (db->SelectBound(kSelect, static_cast<int32_t>(strlen(kSelect)), &values, rowFn, &rows) < 0) return -1;
  if (!rows.found || rows.text.empty()) return 0;
  *text = rows.text;
  return 1;
}

}  // namespace

int64_t AppStateGetInt64(CDBU* db, const char* key) {
  int64_t value = 0;
  return AppStateReadInt64(key, db, &value) == 1 ? value : 0;
}

int AppStateReadInt64(const char* key, CDBU* db, int64_t* value) {
  if (!db || !key || !value) return -1;
  std::string text;
  const int rc = SelectValue(db, key, &text);
  if (rc != 1) return rc;
  *value = strtoll(text.c_str(), nullptr, 10);
  return 1;
}

int AppStateSetInt64(CDBU* db, const char* key, int64_t value) {
  if (!db || !key) return -1;
  const std::string text = std::to_string(value);
  static const char kUpdate[] = "UPDATE nrvn_s_appstate SET v=? WHERE k=?";
  CDBUBindList update;
  update.AddText(text.c_str());
  update.AddText(key);
  const int changed = db->UpdatePrepared(kUpdate, static_cast<int32_t>(sizeof(kUpdate) - 1), &update);
  if (changed < 0) return -1;
  if (changed > 0) return 0;
  static const char kInsert[] = "INSERT INTO nrvn_s_appstate (k, v) VALUES (?, ?)";
  CDBUBindList insert;
  insert.AddText(key);
  insert.AddText(text.c_str());
  int64_t id = 0;
  return db->InsertPrepared(kInsert, static_cast<int32_t>(sizeof(kInsert) - 1), &insert, &id) < 0 ? -1 : 0;
}

int LowerDurableWatchSince(CDBU* db, int64_t start) {
  if (start <= 0) return 0;
  if (start < kWatchSanityFloor) {
    static std::atomic<bool> logged{false};
    if (!logged.exchange(true)) {
      LogPrintf("[watch] run-history start %lld predates the sanity floor %lld (clock fault?) -- the durable "
                "watch_since is left alone",
                static_cast<long long>(start), static_cast<long long>(kWatchSanityFloor));
    }
    return 0;
  }
  int64_t stored = 0;
  const int rc = AppStateReadInt64("watch_since_v1", db, &stored);
  if (rc < 0) return -1;
  if (rc == 1 && stored > 0 && start >= stored) return 0;
  return AppStateSetInt64(db, "watch_since_v1", start);
}
