// Row collection and single retries over CDBU for the sign-in code.
#include "web/access/access_db.h"

#include <cstdlib>

#include "storage/dbu/dbu.h"
#include "storage/dbu/dbu_bind.h"

namespace {

int CollectRow(void* user, void* row, const unsigned long* lengths, int columnCount) {
  auto* rows = static_cast<std::vector<AccessRow>*>(user);
  AccessRow r;
  r.reserve(static_cast<size_t>(columnCount > 0 ? columnCount : 0));
  for (int i = 0; i < columnCount; ++i) r.push_back(CDBU::ColumnText(row, lengths, i));
  rows->push_back(std::move(r));
  return 0;
}

// True when the database layer asks for the statement once more (after the
// pause it wants for a transient failure).
bool ShouldRepeat(CDBU* db) {
  const int kind = CDBU::RetryKind(db);
  if (kind == 0) return false;
  if (kind == 2) CDBU::RetryBackoff(db);
  return true;
}

}  // namespace

int SelectRows(CDBU* db, const std::string& sql, CDBUBindList* values, std::vector<AccessRow>* rows) {
  if (!db || !rows) return -1;
  CDBUBindList none;
  CDBUBindList* bound = values ? values : &none;
  for (int attempt = 0; attempt < 2; ++attempt) {
    rows->clear();
    const int rc = db->SelectBound(sql.c_str(), static_cast<int32_t>(sql.size()), bound, CollectRow, rows);
    if (rc >= 0) return static_cast<int>(rows->size());
    rows->clear();
    if (attempt > 0 || !ShouldRepeat(db)) break;
  }
  return -1;
}

int UpdateRowsRetry(CDBU* db, const std::string& sql, CDBUBindList* values) {
  if (!db) return -1;
  CDBUBindList none;
  CDBUBindList* bound = values ? values : &none;
  for (int attempt = 0; attempt < 2; ++attempt) {
    const int rc = db->UpdatePrepared(sql.c_str(), static_cast<int32_t>(sql.size()), bound);
    if (rc >= 0) return rc;
    if (attempt > 0 || !ShouldRepeat(db)) break;
  }
  return -1;
}

bool ReopenedOutsideTransaction(const CDBU* db) {
  return db && CDBU::LostOnThisThread(db) == 1 && CDBU::TransactionHeldOnThisThread(db) == 0;
}

int64_t RowInt64(const AccessRow& row, size_t column) {
  if (column >= row.size() || row[column].empty()) return 0;
  return strtoll(row[column].c_str(), nullptr, 10);
}
