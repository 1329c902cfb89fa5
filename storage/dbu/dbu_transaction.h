// CDBUTransaction: a guard that runs a group of statements on one shared
// CDBU as one transaction, holding the connection's statement lock from BEGIN
// to COMMIT or ROLLBACK so no other thread's statement can join it. Turns the
// first failure into one readable sentence. Not nestable on one thread and
// connection; never retries.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "storage/dbu/dbu.h"

class CDBUTransaction {
 public:
  explicit CDBUTransaction(CDBU* db) : db_(db) {}
  ~CDBUTransaction();
  CDBUTransaction(const CDBUTransaction&) = delete;
  CDBUTransaction& operator=(const CDBUTransaction&) = delete;

  int Begin();
  int Update(const std::string& sql, const char* step);
  int UpdatePrepared(const std::string& sql, CDBUBindList* values, const char* step);
  int Delete(const std::string& sql, const char* step);
  // The plain insert: the row count, or -1.
  int Insert(const std::string& sql, const char* step);
  int InsertPrepared(const std::string& sql, CDBUBindList* values, int64_t* newId, const char* step);
  int Select(const std::string& sql, querypostrowcopyfunc rowFn, void* user, dburesetfunc resetFn, const char* step);
  int SelectFirstInt64(const std::string& sql, int64_t* out, const char* step);
  int SelectInt64List(const std::string& sql, std::vector<int64_t>* out, const char* step);
  // Row-returning statements with values bound to their markers, as
  // CDBU::SelectBound. The first-value forms answer 1 found, 0 no row, -1
  // failed, and read a NULL as 0 or the empty text.
  int SelectBound(const std::string& sql, CDBUBindList* values, querypostrowcopyfunc rowFn, void* user,
                  dburesetfunc resetFn, const char* step);
  int SelectFirstInt64Bound(const std::string& sql, CDBUBindList* values, int64_t* out, const char* step);
  int SelectFirstTextBound(const std::string& sql, CDBUBindList* values, std::string* out, const char* step);
  int NoteResult(int result, const char* step);
  int Fail(const std::string& text);
  int Commit();
  int Rollback();
  void Release();

  static int CommitOutcomeUnknownOnThisThread();
  // Called with the connection just before every COMMIT is sent (a test
  // loses the connection there); none by default.
  using BeforeCommitFn = void (*)(CDBU* db, void* context);
  static void SetBeforeCommitForTest(BeforeCommitFn fn, void* context);

  int32_t State() const { return state_; }
  bool Committed() const { return committed_; }
  bool OutcomeUnknown() const { return outcomeUnknown_; }
  bool RollbackFailedTwice() const { return rollbackFailedTwice_; }
  // A statement, the BEGIN or the COMMIT failed by a lock conflict (a
  // deadlock, a lock time-out, a busy SQLite database): nothing of the
  // change was kept, and running it again may succeed.
  bool FailedTransiently() const { return failedTransiently_; }
  // BEGIN or a statement before the COMMIT found the connection lost: the
  // server rolled the work back, and it may run whole on a new connection.
  bool LostBeforeCommit() const { return lostBeforeCommit_; }
  // The database error number of the failure the failure text names (the
  // COMMIT's when that failed), 0 when none is known (a lost connection).
  int32_t FailureCode() const { return failureCode_; }
  const std::string& FailureText() const { return failureText_; }
  const std::string& ErrorDetail() const { return errorDetail_; }

 private:
  bool Refuse();
  void SetFailureOnce(const std::string& text);
  // Keeps the code of the failure just seen (unless one is kept) and whether
  // it was a lock conflict, from the thread's failure markers.
  void NoteFailureCode();
  const char* BeginSql() const;
  const char* CommitSql() const;
  const char* RollbackSql() const;

  CDBU* db_;
  int32_t state_ = 0;
  int32_t holdsStatementLock_ = 0;
  int32_t registered_ = 0;
  bool committed_ = false;
  bool outcomeUnknown_ = false;
  bool rollbackFailedTwice_ = false;
  bool failedTransiently_ = false;
  bool lostBeforeCommit_ = false;
  int32_t failureCode_ = 0;
  std::string failureText_;
  std::string errorDetail_;
};
