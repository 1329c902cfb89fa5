// A transaction run whole, with the one retry a lock conflict or a lost
// connection allows: the statements inside a transaction are never retried
// one by one (the server may have rolled the whole transaction back), so
// when a deadlock or lock time-out ends it, at any statement, at BEGIN or at
// the COMMIT, the work is rolled back, the thread backs off as a statement
// retry does, and all of it runs once more in a new transaction; when the
// connection is lost before the COMMIT (the node went silent or left its
// cluster), the server rolled it back, and all of it runs once more at once
// on the connection reopened on the next node. Not the statement retry itself
// (dbu_retry.cpp) nor what a caller does when the second attempt fails too.
#pragma once

#include <cstdint>
#include <functional>
#include <string>

class CDBU;
class CDBUTransaction;

// What a transaction run with its retry gave.
struct TransactionRunOutcome {
  bool committed = false;
  // The first attempt lost a lock conflict (or its connection, code 0) and
  // the work ran again; its database error number and the server's text.
  bool retried = false;
  int32_t conflict_code = 0;
  std::string conflict_detail;
  // The last attempt's failure sentence and the server's text (empty once
  // committed); outcome_unknown when its COMMIT lost the connection.
  std::string failure;
  std::string detail;
  bool outcome_unknown = false;
};

// The work of one attempt: its statements through tx (or on the connection,
// each result noted with tx.NoteResult); 0 to commit, below 0 to give up (a
// statement failed, or the caller's own check with tx.Fail). It runs a second
// time after a lock conflict, so it keeps what it gathers per attempt.
using TransactionWork = std::function<int(CDBUTransaction& tx)>;

// 0 committed, -1 not (the work rolled back, or a COMMIT whose outcome is
// unknown). A refused statement, a COMMIT whose connection was lost and the
// work's own refusal are never run again.
int RunTransactionWithRetry(CDBU* db, const TransactionWork& work, TransactionRunOutcome* out);
