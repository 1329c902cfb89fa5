// The product database's lease row: its statements in each dialect.
#include "storage/central_lease.h"

#include <cstdio>

#include "platform/host/random_bytes.h"
#include "storage/dbu/dbu.h"
#include "storage/dbu/dbu_bind.h"

namespace {

int CollectHolder(void* user, void* row, const unsigned long* lengths, int columns) {
  auto* h = static_cast<nv_central_lease_holder_t*>(user);
  if (columns < 4) return 0;
  h->run = CDBU::ColumnText(row, lengths, 0);
  h->node = CDBU::ColumnText(row, lengths, 1);
  h->home = CDBU::ColumnText(row, lengths, 2);
  h->renewedAgoS = CDBU::ColumnInt64(row, 3);
  return 0;
}

void ResetHolder(void* user) { *static_cast<nv_central_lease_holder_t*>(user) = nv_central_lease_holder_t(); }

}  // namespace

std::string NewCentralRunId() {
  unsigned char bytes[16] = {};
  if (RandomBytes(bytes, sizeof bytes) != 0) return std::string();
  char hex[33];
  for (int i = 0; i < 16; ++i) snprintf(hex + 2 * i, 3, "%02x", bytes[i]);
  return std::string(hex, 32);
}

CCentralLease::CCentralLease(CDBU* db, std::string run, std::string node, std::string home)
    : db_(db), run_(std::move(run)), node_(std::move(node)), home_(std::move(home)) {}

std::string CCentralLease::NowSql() const {
  switch (db_->Dialect()) {
    case CDBU::kMysql: return "UNIX_TIMESTAMP()";
    case CDBU::kMssql: return "CAST(DATEDIFF(SECOND, '19700101', GETUTCDATE()) AS BIGINT)";
    default: return "CAST(strftime('%s', 'now') AS INTEGER)";
  }
}

int CCentralLease::Read(nv_central_lease_holder_t* holder, std::string* why) {
  const std::string sql = "SELECT holder_run, holder_node, holder_home, " + NowSql() +
                          " - renewed_at FROM nrvn_s_central_lease WHERE id = 1";
  if (CDBU::SelectWithRetry(db_, sql.c_str(), static_cast<int32_t>(sql.size()), CollectHolder, holder,
                            ResetHolder) < 0) {
    *why = db_->LastErrorText();
    return -1;
  }
  return 0;
}

int CCentralLease::Acquire(nv_central_lease_holder_t* holder, std::string* why) {
  if (!db_ || run_.empty()) {
    *why = "no database connection or no run identity";
    return -1;
  }
  // The row, once: a statement that cannot fail when it is there.
  const char* insert = db_->Dialect() == CDBU::kMysql
                           ? "INSERT IGNORE INTO nrvn_s_central_lease (id, holder_run, holder_node, holder_home, "
                             "acquired_at, renewed_at) VALUES (1, '', '', '', 0, 0)"
                       : db_->Dialect() == CDBU::kMssql
                           ? "IF NOT EXISTS (SELECT 1 FROM nrvn_s_central_lease WHERE id = 1) INSERT INTO "
                             "nrvn_s_central_lease (id, holder_run, holder_node, holder_home, acquired_at, renewed_at) "
                             "VALUES (1, '', '', '', 0, 0)"
                           : "INSERT OR IGNORE INTO nrvn_s_central_lease (id, holder_run, holder_node, holder_home, "
                             "acquired_at, renewed_at) VALUES (1, '', '', '', 0, 0)";
  if (CDBU::UpdateWithRetry(db_, insert, -1) < 0) {
    *why = db_->LastErrorText();
    return -1;
  }
  // Taken when free, ours already, this central's own earlier run, or lapsed.
  const std::string now = NowSql();
  const std::string take = "UPDATE nrvn_s_central_lease SET holder_run = ?, holder_node = ?, holder_home = ?, "
                           "acquired_at = " + now + ", renewed_at = " + now +
                           " WHERE id = 1 AND (holder_run = ? OR holder_run = '' OR (holder_node = ? AND "
                           "holder_home = ?) OR renewed_at < " + now + " - " + std::to_string(kCentralLeaseLapseS) +
                           ")";
  CDBUBindList values;
  values.AddText(run_.c_str());
  values.AddText(node_.c_str());
  values.AddText(home_.c_str());
  values.AddText(run_.c_str());
  values.AddText(node_.c_str());
  values.AddText(home_.c_str());
  int rc = db_->UpdatePrepared(take.c_str(), static_cast<int32_t>(take.size()), &values);
  if (rc < 0 && CDBU::RetryKind(db_) != 0) {
    if (CDBU::RetryKind(db_) == 2) CDBU::RetryBackoff(db_);
    rc = db_->UpdatePrepared(take.c_str(), static_cast<int32_t>(take.size()), &values);
  }
  if (rc < 0) {
    *why = db_->LastErrorText();
    return -1;
  }
  // Read back: of two centrals that took it at once, one holds it.
  if (Read(holder, why) != 0) return -1;
  return holder->run == run_ ? 1 : 0;
}

int CCentralLease::Renew(nv_central_lease_holder_t* holder, std::string* why) {
  const std::string sql =
      "UPDATE nrvn_s_central_lease SET renewed_at = " + NowSql() + " WHERE id = 1 AND holder_run = ?";
  CDBUBindList values;
  values.AddText(run_.c_str());
  int rc = db_->UpdatePrepared(sql.c_str(), static_cast<int32_t>(sql.size()), &values);
  if (rc < 0 && CDBU::RetryKind(db_) != 0) {
    if (CDBU::RetryKind(db_) == 2) CDBU::RetryBackoff(db_);
    rc = db_->UpdatePrepared(sql.c_str(), static_cast<int32_t>(sql.size()), &values);
  }
  if (rc < 0) {
    *why = db_->LastErrorText();
    return -1;
  }
  if (rc >= 1) return 1;
  if (Read(holder, why) != 0) return -1;
  return holder->run == run_ ? 1 : 0;
}

int CCentralLease::Release() {
  const std::string sql = "UPDATE nrvn_s_central_lease SET holder_run = '', renewed_at = 0 WHERE id = 1 AND "
                          "holder_run = ?";
  CDBUBindList values;
  values.AddText(run_.c_str());
  return db_->UpdatePrepared(sql.c_str(), static_cast<int32_t>(sql.size()), &values) < 0 ? -1 : 0;
}
