// CDBUSequenceLock: holds a CDBU's sequence lock for a scope, so that a group
// of statements of one thread does not interleave with another thread's
// group. Optional: a holder told not to lock does nothing.
#pragma once

#include "storage/dbu.h"

class CDBUSequenceLock {
 public:
  explicit CDBUSequenceLock(CDBU* db, bool take = true) : db_(take ? db : nullptr) {
    if (db_) db_->LockSequence();
  }
  ~CDBUSequenceLock() { Unlock(); }
  CDBUSequenceLock(const CDBUSequenceLock&) = delete;
  CDBUSequenceLock& operator=(const CDBUSequenceLock&) = delete;
  // Lets go before the scope ends (a delivery must not run under it).
  void Unlock() {
    if (db_) db_->UnlockSequence();
    db_ = nullptr;
  }

 private:
  CDBU* db_;
};
