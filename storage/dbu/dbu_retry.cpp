// The one retry rule of the database layer: classify a failure from the
// calling thread's markers, try once more (at once after a lost connection,
// after a short random pause after a lock conflict), and never retry inside a
// transaction this thread holds on the connection. Plus the small readers
// most callers use.
#include <algorithm>
#include <chrono>
#include <functional>
#include <thread>

#include "service/hash/fnv1a.h"
#include "storage/dbu/dbu.h"
#include "storage/dbu/dbu_thread_state.h"

int CDBU::LostOnThisThread(const CDBU* db) { return db && DbuThreadState().lost == db ? 1 : 0; }

void CDBU::ClearLostOnThisThread(const CDBU* db) {
  CDBUThreadState& t = DbuThreadState();
  if (db && t.lost == db) t.lost = nullptr;
}

int CDBU::TransientOnThisThread(const CDBU* db) {
  const CDBUThreadState& t = DbuThreadState();
  if (!db || t.lastFailed != db || t.lost == db) return 0;
  return t.transient;
}

int CDBU::TransactionHeldOnThisThread(const CDBU* db) {
  const std::vector<const CDBU*>& held = DbuThreadState().held;
  return db && std::find(held.begin(), held.end(), db) != held.end() ? 1 : 0;
}

int CDBU::RetryKind(const CDBU* db) {
  const int lost = LostOnThisThread(db);
  const int transient = lost ? 0 : TransientOnThisThread(db);
  if (TransactionHeldOnThisThread(db)) return 0;
  if (lost && DbuThreadState().unanswered) return 0;
  if (lost) return 1;
  if (transient) return 2;
  return 0;
}

namespace {

uint32_t Fnv1a32OfWord(uint32_t v) {
  const unsigned char bytes[4] = {static_cast<unsigned char>(v), static_cast<unsigned char>(v >> 8),
                                  static_cast<unsigned char>(v >> 16), static_cast<unsigned char>(v >> 24)};
  return Fnv1a32(bytes, sizeof bytes);
}

}  // namespace

void CDBU::RetryBackoff(const CDBU* db) {
  if (db && db->dialect_ == kSqlite) return;  // the busy time-out already waited
  CDBUThreadState& t = DbuThreadState();
  uint32_t x = t.backoff;
  if (x == 0) {
    const uint64_t ns = static_cast<uint64_t>(
        std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::steady_clock::now().time_since_epoch())
            .count());
    x = static_cast<uint32_t>(ns) ^ static_cast<uint32_t>(reinterpret_cast<uintptr_t>(&t)) ^
        Fnv1a32OfWord(static_cast<uint32_t>(std::hash<std::thread::id>()(std::this_thread::get_id())));
    if (x == 0) x = 0x92D68CA2u;
  }
  x ^= x << 13;
  x ^= x >> 17;
  x ^= x << 5;
  t.backoff = x;
  std::this_thread::sleep_for(std::chrono::milliseconds(x % 201 + 50));
}

namespace {

int RetryOnce(CDBU* db, void* user, dburesetfunc resetFn, const std::function<int()>& run) {
  for (int attempt = 0;; ++attempt) {
    if (resetFn) resetFn(user);
    const int rc = run();
    if (rc >= 0) return rc;
    const int kind = CDBU::RetryKind(db);
    if (resetFn) resetFn(user);
    if (attempt > 0 || kind == 0) return -1;
    if (kind == 2) CDBU::RetryBackoff(db);
  }
}

}  // namespace

int CDBU::SelectWithRetry(CDBU* db, const char* sql, int32_t len, querypostrowcopyfunc rowFn, void* user,
                          dburesetfunc resetFn) {
  if (!db || !sql || (user && !resetFn)) return -1;
  return RetryOnce(db, user, resetFn, [&] { return db->Select(sql, len, rowFn, user); });
}

int CDBU::SelectBoundWithRetry(CDBU* db, const char* sql, int32_t len, CDBUBindList* values,
                               querypostrowcopyfunc rowFn, void* user, dburesetfunc resetFn) {
  if (!db || !sql || (user && !resetFn)) return -1;
  return RetryOnce(db, user, resetFn, [&] { return db->SelectBound(sql, len, values, rowFn, user); });
}

int CDBU::UpdateWithRetry(CDBU* db, const char* sql, int32_t len) {
  if (!db || !sql) return -1;
  const int rc = db->Update(sql, len);
  if (rc >= 0) return rc;
  const int kind = RetryKind(db);
  if (kind == 0) return -1;
  if (kind == 2) RetryBackoff(db);
  return db->Update(sql, len);
}

namespace {

int CollectFirstInt64Row(void* user, void* row, const unsigned long*, int columns) {
  auto* out = static_cast<std::vector<int64_t>*>(user);
  if (out->empty() && columns >= 1) out->push_back(CDBU::ColumnInt64(row, 0));
  return 0;
}

int CollectFirstTextRow(void* user, void* row, const unsigned long* lengths, int columns) {
  auto* out = static_cast<std::vector<std::string>*>(user);
  if (out->empty() && columns >= 1) out->push_back(CDBU::ColumnText(row, lengths, 0));
  return 0;
}

int CollectInt64Rows(void* user, void* row, const unsigned long*, int columns) {
  if (columns >= 1) static_cast<std::vector<int64_t>*>(user)->push_back(CDBU::ColumnInt64(row, 0));
  return 0;
}

void ResetInt64s(void* user) { static_cast<std::vector<int64_t>*>(user)->clear(); }
void ResetTexts(void* user) { static_cast<std::vector<std::string>*>(user)->clear(); }

}  // namespace

int CDBU::SelectFirstInt64(CDBU* db, const std::string& sql, int64_t* out) {
  std::vector<int64_t> rows;
  const int rc = SelectWithRetry(db, sql.data(), static_cast<int32_t>(sql.size()), CollectFirstInt64Row, &rows,
                                 ResetInt64s);
  *out = 0;
  if (rc < 0) return -1;
  if (rows.empty()) return 0;
  *out = rows[0];
  return 1;
}

int CDBU::SelectFirstText(CDBU* db, const std::string& sql, std::string* out) {
  std::vector<std::string> rows;
  const int rc = SelectWithRetry(db, sql.data(), static_cast<int32_t>(sql.size()), CollectFirstTextRow, &rows,
                                 ResetTexts);
  out->clear();
  if (rc < 0) return -1;
  if (rows.empty()) return 0;
  *out = rows[0];
  return 1;
}

int CDBU::SelectInt64List(CDBU* db, const std::string& sql, std::vector<int64_t>* out) {
  return SelectWithRetry(db, sql.data(), static_cast<int32_t>(sql.size()), CollectInt64Rows, out, ResetInt64s);
}
