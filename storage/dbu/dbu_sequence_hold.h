// The database's sequence lock held for one scope: groups of statements that
// must not interleave with another holder's group (check then insert, an
// ingest batch). Not the statement lock, which each statement takes itself.
#pragma once

#include "storage/dbu/dbu.h"

// Holds CDBU::LockSequence from construction to destruction; a null db holds
// nothing.
class CDBUSequenceHold {
 public:
  explicit CDBUSequenceHold(CDBU* db) : db_(db) {
    if (db_) db_->LockSequence();
  }
  ~CDBUSequenceHold() {
    if (db_) db_->UnlockSequence();
  }
  CDBUSequenceHold(const CDBUSequenceHold&) = delete;
  CDBUSequenceHold& operator=(const CDBUSequenceHold&) = delete;

 private:
  CDBU* db_;
};
