// The whole-transaction retry after a lock conflict.
#include "storage/dbu/dbu_transaction_retry.h"

#include "storage/dbu/dbu.h"
#include "storage/dbu/dbu_transaction.h"
#include "storage/dbu/lock_conflict.h"

int RunTransactionWithRetry(CDBU* db, const TransactionWork& work, TransactionRunOutcome* out) {
  TransactionRunOutcome local;
  TransactionRunOutcome& o = out ? *out : local;
  o = TransactionRunOutcome();
  for (int attempt = 0;; ++attempt) {
    CDBUTransaction tx(db);
    if (tx.Begin() == 0 && work(tx) >= 0 && tx.State() == 1 && tx.Commit() == 0) {
      o.committed = true;
      o.failure.clear();
      o.detail.clear();
      return 0;
    }
    // A work that gave up without a statement failure leaves the guard
    // open: its rollback is the guard's.
    if (tx.State() == 1 || tx.State() == 2) tx.Rollback();
    o.failure = tx.FailureText().empty() ? "the change was given up" : tx.FailureText();
    o.detail = tx.ErrorDetail();
    o.outcome_unknown = tx.OutcomeUnknown();
    const bool conflict = db && LockConflictOf(db->Dialect(), tx.FailureCode()) != LockConflict::kNone;
    const bool lost = tx.LostBeforeCommit();
    if (attempt > 0 || (!conflict && !lost) || o.outcome_unknown) return -1;
    o.retried = true;
    o.conflict_code = lost ? 0 : tx.FailureCode();
    o.conflict_detail = tx.ErrorDetail();
    if (!lost) CDBU::RetryBackoff(db);
  }
}
