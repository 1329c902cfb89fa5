// Transaction guard: BEGIN, statements, COMMIT or ROLLBACK under the
// connection's statement lock, with the failure sentence of the first error.
#include "storage/dbu/dbu_transaction.h"

#include <algorithm>
#include <atomic>
#include <cstdio>

#include "storage/dbu/dbu_thread_state.h"

CDBUTransaction::~CDBUTransaction() {
  if (state_ == 1 || state_ == 2) Rollback();
  Release();
}

const char* CDBUTransaction::BeginSql() const {
  switch (db_->Dialect()) {
    case CDBU::kMysql: return "START TRANSACTION";
    case CDBU::kMssql: return "BEGIN TRANSACTION";
    default: return "BEGIN IMMEDIATE";
  }
}

const char* CDBUTransaction::CommitSql() const {
  return db_->Dialect() == CDBU::kMssql ? "COMMIT TRANSACTION" : "COMMIT";
}

const char* CDBUTransaction::RollbackSql() const {
  return db_->Dialect() == CDBU::kMssql ? "IF @@TRANCOUNT > 0 ROLLBACK TRANSACTION" : "ROLLBACK";
}

void CDBUTransaction::SetFailureOnce(const std::string& text) {
  if (failureText_.empty()) failureText_ = text;
}

namespace {

std::atomic<CDBUTransaction::BeforeCommitFn> gBeforeCommit{nullptr};
std::atomic<void*> gBeforeCommitContext{nullptr};

}  // namespace

void CDBUTransaction::SetBeforeCommitForTest(BeforeCommitFn fn, void* context) {
  gBeforeCommitContext.store(context);
  gBeforeCommit.store(fn);
}

int CDBUTransaction::CommitOutcomeUnknownOnThisThread() { return DbuThreadState().commitOutcomeUnknown; }

int CDBUTransaction::Begin() {
  DbuThreadState().commitOutcomeUnknown = 0;
  if (!db_) {
    SetFailureOnce("no database connection");
    return -1;
  }
  if (state_ != 0) {
    SetFailureOnce("a transaction guard is begun only once");
    return -1;
  }
  if (CDBU::TransactionHeldOnThisThread(db_)) {
    SetFailureOnce("nested transaction refused (this thread already holds one on this connection)");
    return -1;
  }
  db_->LockStatements();
  holdsStatementLock_ = 1;
  DbuThreadState().held.push_back(db_);
  registered_ = 1;
  const auto begin = [this] {
    // The isolation level set just before applies to this transaction only.
    if (DbuThreadState().readCommitted > 0 && db_->Dialect() == CDBU::kMysql &&
        db_->Update("SET TRANSACTION ISOLATION LEVEL READ COMMITTED", -1) < 0)
      return -1;
    return db_->Update(BeginSql(), -1);
  };
  int rc = begin();
  if (rc < 0 && CDBU::LostOnThisThread(db_)) rc = begin();
  if (rc < 0) {
    if (CDBU::LostOnThisThread(db_)) lostBeforeCommit_ = true;
    SetFailureOnce("BEGIN failed");
    NoteFailureCode();
    errorDetail_ = db_->LastErrorText();
    state_ = 3;
    Release();
    return -1;
  }
  state_ = 1;
  return 0;
}

bool CDBUTransaction::Refuse() {
  if (state_ == 1) return false;
  SetFailureOnce("statement outside an open transaction");
  return true;
}

int CDBUTransaction::Update(const std::string& sql, const char* step) {
  if (Refuse()) return -1;
  return NoteResult(db_->Update(sql.data(), static_cast<int32_t>(sql.size())), step);
}

int CDBUTransaction::UpdatePrepared(const std::string& sql, CDBUBindList* values, const char* step) {
  if (Refuse()) return -1;
  return NoteResult(db_->UpdatePrepared(sql.data(), static_cast<int32_t>(sql.size()), values), step);
}

int CDBUTransaction::Delete(const std::string& sql, const char* step) {
  if (Refuse()) return -1;
  return NoteResult(db_->Delete(sql.data(), static_cast<int32_t>(sql.size())), step);
}

int CDBUTransaction::Insert(const std::string& sql, const char* step) {
  if (Refuse()) return -1;
  return NoteResult(db_->Insert(sql.data(), static_cast<int32_t>(sql.size()), nullptr), step);
}

int CDBUTransaction::InsertPrepared(const std::string& sql, CDBUBindList* values, int64_t* newId, const char* step) {
  if (Refuse()) return -1;
  return NoteResult(db_->InsertPrepared(sql.data(), static_cast<int32_t>(sql.size()), values, newId), step);
}

int CDBUTransaction::Select(const std::string& sql, querypostrowcopyfunc rowFn, void* user, dburesetfunc resetFn,
                            const char* step) {
  if (user && !resetFn) return -1;
  if (Refuse()) return -1;
  if (resetFn) resetFn(user);
  const int rc = db_->Select(sql.data(), static_cast<int32_t>(sql.size()), rowFn, user);
  if (rc < 0 && resetFn) resetFn(user);
  return NoteResult(rc, step);
}

namespace {

int CollectInt64(void* user, void* row, const unsigned long*, int columns) {
  if (columns >= 1) static_cast<std::vector<int64_t>*>(user)->push_back(CDBU::ColumnInt64(row, 0));
  return 0;
}

void ResetInt64s(void* user) { static_cast<std::vector<int64_t>*>(user)->clear(); }

int CollectText(void* user, void* row, const unsigned long* lengths, int columns) {
  if (columns >= 1) static_cast<std::vector<std::string>*>(user)->push_back(CDBU::ColumnText(row, lengths, 0));
  return 0;
}

void ResetTexts(void* user) { static_cast<std::vector<std::string>*>(user)->clear(); }

}  // namespace

int CDBUTransaction::SelectFirstInt64(const std::string& sql, int64_t* out, const char* step) {
  std::vector<int64_t> rows;
  const int rc = Select(sql, CollectInt64, &rows, ResetInt64s, step);
  *out = 0;
  if (rc < 0) return -1;
  if (rows.empty()) return 0;
  *out = rows[0];
  return 1;
}

int CDBUTransaction::SelectInt64List(const std::string& sql, std::vector<int64_t>* out, const char* step) {
  return Select(sql, CollectInt64, out, ResetInt64s, step);
}

int CDBUTransaction::SelectBound(const std::string& sql, CDBUBindList* values, querypostrowcopyfunc rowFn,
                                 void* user, dburesetfunc resetFn, const char* step) {
  if (user && !resetFn) return -1;
  if (Refuse()) return -1;
  if (resetFn) resetFn(user);
  const int rc = db_->SelectBound(sql.data(), static_cast<int32_t>(sql.size()), values, rowFn, user);
  if (rc < 0 && resetFn) resetFn(user);
  return NoteResult(rc, step);
}

int CDBUTransaction::SelectFirstInt64Bound(const std::string& sql, CDBUBindList* values, int64_t* out,
                                           const char* step) {
  std::vector<int64_t> rows;
  const int rc = SelectBound(sql, values, CollectInt64, &rows, ResetInt64s, step);
  *out = 0;
  if (rc < 0) return -1;
  if (rows.empty()) return 0;
  *out = rows[0];
  return 1;
}

int CDBUTransaction::SelectFirstTextBound(const std::string& sql, CDBUBindList* values, std::string* out,
                                          const char* step) {
  std::vector<std::string> rows;
  const int rc = SelectBound(sql, values, CollectText, &rows, ResetTexts, step);
  out->clear();
  if (rc < 0) return -1;
  if (rows.empty()) return 0;
  *out = rows[0];
  return 1;
}

int CDBUTransaction::NoteResult(int result, const char* step) {
  if (result >= 0) return result;
  const bool lost = CDBU::LostOnThisThread(db_) != 0;
  const bool transient = !lost && CDBU::TransientOnThisThread(db_) != 0;
  const CDBUThreadState& t = DbuThreadState();
  const int32_t code = !lost && t.lastFailed == db_ ? t.lastCode : 0;
  if (transient) failedTransiently_ = true;
  if (lost) lostBeforeCommit_ = true;
  if (failureText_.empty()) {
    std::string text = std::string(step ? step : "a statement") + " failed";
    if (lost) {
      text += " (the connection was lost; the server rolled the transaction back)";
    } else if (transient && db_->Dialect() == CDBU::kSqlite) {
      text += " (the database was locked, database error " + std::to_string(code) +
              ": nothing of this change was kept; it may be tried again)";
    } else if (transient) {
      text += " (a deadlock or lock time-out, database error " + std::to_string(code) +
              ": nothing of this change was kept; it may be tried again)";
    }
    failureText_ = text;
    failureCode_ = code;
    if (!lost) errorDetail_ = db_->LastErrorText();
  }
  if (state_ == 1) state_ = lost ? 3 : 2;
  if (state_ == 2) Rollback();
  else if (state_ == 3) Release();
  return result;
}

void CDBUTransaction::NoteFailureCode() {
  if (CDBU::LostOnThisThread(db_)) return;
  const CDBUThreadState& t = DbuThreadState();
  if (t.lastFailed != db_) return;
  if (failureCode_ == 0) failureCode_ = t.lastCode;
  if (t.transient) failedTransiently_ = true;
}

int CDBUTransaction::Fail(const std::string& text) {
  SetFailureOnce(text);
  Rollback();
  return -1;
}

int CDBUTransaction::Commit() {
  if (state_ != 1) {
    SetFailureOnce("COMMIT without an open transaction");
    return -1;
  }
  if (BeforeCommitFn hook = gBeforeCommit.load()) hook(db_, gBeforeCommitContext.load());
  if (db_->Update(CommitSql(), -1) >= 0) {
    state_ = 3;
    committed_ = true;
    Release();
    return 0;
  }
  if (CDBU::LostOnThisThread(db_)) {
    failureText_ = "COMMIT failed: the connection was lost, so whether the change was stored is unknown";
    outcomeUnknown_ = true;
    DbuThreadState().commitOutcomeUnknown = 1;
    state_ = 3;
    Release();
    return -1;
  }
  failureText_ = "COMMIT failed";
  failureCode_ = 0;
  NoteFailureCode();
  errorDetail_ = db_->LastErrorText();
  state_ = 2;
  Rollback();
  return -1;
}

int CDBUTransaction::Rollback() {
  if (state_ == 0 || state_ == 3) {
    Release();
    return 0;
  }
  int rc = db_->Update(RollbackSql(), -1);
  bool lost = CDBU::LostOnThisThread(db_) != 0;
  if (rc < 0 && !lost) {
    rc = db_->Update(RollbackSql(), -1);
    lost = CDBU::LostOnThisThread(db_) != 0;
  }
  if (rc < 0) {
    if (!failureText_.empty()) failureText_ += "; the ROLLBACK failed too";
    else failureText_ = "ROLLBACK failed";
    if (!lost) {
      rollbackFailedTwice_ = true;
      fprintf(stderr,
              "[db] ALERT: ROLLBACK failed twice on a live connection after \"%s\": a transaction may still be OPEN "
              "on the shared database connection (other threads' statements could join it). Restart the service if "
              "database writes misbehave. Server text: %s\n",
              failureText_.c_str(), db_->LastErrorText());
      fflush(stderr);
    }
  }
  state_ = 3;
  Release();
  return rc < 0 ? -1 : 0;
}

void CDBUTransaction::Release() {
  if (registered_) {
    std::vector<const CDBU*>& held = DbuThreadState().held;
    auto it = std::find(held.begin(), held.end(), db_);
    if (it != held.end()) held.erase(it);
    registered_ = 0;
  }
  if (holdsStatementLock_) {
    holdsStatementLock_ = 0;
    db_->UnlockStatements();
  }
}
