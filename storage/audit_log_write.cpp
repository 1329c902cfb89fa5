// The guarded write of one audit row.
#include "storage/audit_log_write.h"

#include "service/log/log.h"
#include "service/text/utf8_cut.h"
#include "storage/dbu/dbu.h"
#include "storage/dbu/dbu_bind.h"

namespace {

constexpr size_t kDetailMax = 1000;

void BindRow(CDBUBindList* v, int64_t uid, const std::string& action, const std::string& type,
             const std::string& id, const std::string& detail, int64_t ts) {
  v->AddInt64(uid);
  v->AddText(action.data(), static_cast<int32_t>(action.size()));
  v->AddText(type.data(), static_cast<int32_t>(type.size()));
  v->AddText(id.data(), static_cast<int32_t>(id.size()));
  v->AddText(detail.data(), static_cast<int32_t>(detail.size()));
  v->AddInt64(ts);
}

int CountRow(void* user, void* row, const unsigned long*, int columns) {
  if (columns > 0) *static_cast<int64_t*>(user) = CDBU::ColumnInt64(row, 0);
  return 0;
}

// True when this thread's last statement found the connection lost and
// reopened outside a transaction: the failed write may have landed.
bool ReopenedOutsideTransaction(const CDBU* db) {
  return CDBU::LostOnThisThread(db) == 1 && CDBU::TransactionHeldOnThisThread(db) == 0;
}

// 1 when the row is there, 0 when not, -1 when that cannot be read.
int RowLanded(CDBU* db, int64_t uid, int64_t ts, const std::string& action, const std::string& entityId) {
  static const char kSql[] =
      "SELECT COUNT(*) FROM nrvn_s_audit_log WHERE uid = ? AND ts = ? AND action = ? AND entity_id = ?";
  for (int attempt = 0; attempt < 2; ++attempt) {
    CDBUBindList values;
    values.AddInt64(uid);
    values.AddInt64(ts);
    values.AddText(action.data(), static_cast<int32_t>(action.size()));
    values.AddText(entityId.data(), static_cast<int32_t>(entityId.size()));
    int64_t count = 0;
    if (db->SelectBound(kSql, static_cast<int32_t>(sizeof kSql - 1), &values, CountRow, &count) >= 1)
      return count > 0 ? 1 : 0;
    const int kind = CDBU::RetryKind(db);
    if (kind == 0) break;
    if (kind == 2) CDBU::RetryBackoff(db);
  }
  return -1;
}

}  // namespace

std::string ClipAuditDetail(const std::string& detail) {
  if (detail.size() <= kDetailMax) return detail;
  // The character at the cut is dropped whole.
  return CutUtf8(detail, kDetailMax) + "...";
}

int AuditLogWrite(CDBU* db, const std::string& action, int64_t uid, const char* entityType,
                  const std::string& entityId, const std::string& detail, int64_t ts) {
  if (!db || action.empty() || uid <= 0) return -1;
  const std::string type = entityType ? entityType : "";
  const std::string clipped = ClipAuditDetail(detail);
  static const char kInsert[] =
      "INSERT INTO nrvn_s_audit_log (uid, action, entity_type, entity_id, detail, ts) VALUES (?, ?, ?, ?, ?, ?)";
  const auto insert = [&] {
    CDBUBindList values;
    BindRow(&values, uid, action, type, entityId, clipped, ts);
    return db->InsertPrepared(kInsert, static_cast<int32_t>(sizeof kInsert - 1), &values, nullptr);
  };
  if (insert() >= 1) return 0;
  if (ReopenedOutsideTransaction(db)) {
    const int landed = RowLanded(db, uid, ts, action, entityId);
    if (landed == 1) return 0;
    if (landed == 0 && insert() >= 1) return 0;
  }
  LogPrintf("[audit] NOT STORED in the database (the row is kept here): uid=%lld action=%s entity=%s/%s at %lld: %s",
            static_cast<long long>(uid), action.c_str(), type.c_str(), entityId.c_str(), static_cast<long long>(ts),
            clipped.c_str());
  return -1;
}
