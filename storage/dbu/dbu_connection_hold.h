// CDBUConnectionHold: holds a CDBU's connection lock (the lock every
// statement takes) for a scope, so that a group of statements of one thread
// does not interleave with another thread's statements, such as the poll
// cycle's. Optional: a holder told not to lock does nothing.
#pragma once

#include "storage/dbu/dbu.h"

class CDBUConnectionHold {
 public:
  explicit CDBUConnectionHold(CDBU* db, bool take = true) : db_(take ? db : nullptr) {
    if (db_) db_->LockConnection();
  }
  ~CDBUConnectionHold() { Unlock(); }
  CDBUConnectionHold(const CDBUConnectionHold&) = delete;
  CDBUConnectionHold& operator=(const CDBUConnectionHold&) = delete;
  // Lets go before the scope ends (a delivery must not run under it).
  void Unlock() {
    if (db_) db_->UnlockConnection();
    db_ = nullptr;
  }

 private:
  CDBU* db_;
};
