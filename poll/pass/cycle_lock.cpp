// The cycle's hold of the connection lock, counted per thread so the pass
// can leave it only when its cycle really holds it. A hold takes the
// database's sequence lock before the connection lock: the sequence holders
// (the event-alert sink, the inventory ingest, the tree) run statements
// inside it, so taking the two in the other order would deadlock against
// them as soon as the cycle hands an event to the sink.
#include "poll/pass/cycle_lock.h"

#include "storage/dbu/dbu.h"

namespace {

struct CycleHold {
  CDBU* db = nullptr;
  int depth = 0;
  int left = 0;  // holds given up by LeaveCycleLock
};

thread_local CycleHold t_hold;

}  // namespace

CCycleLock::CCycleLock(CDBU* db) : db_(db) {
  if (!db_) return;
  db_->LockSequence();
  db_->LockConnection();
  if (t_hold.db != db_) t_hold = CycleHold{db_, 0, 0};
  ++t_hold.depth;
}

CCycleLock::~CCycleLock() {
  if (!db_) return;
  if (t_hold.db == db_ && t_hold.depth > 0) --t_hold.depth;
  if (t_hold.depth == 0) t_hold = CycleHold{};
  db_->UnlockConnection();
  db_->UnlockSequence();
}

bool LeaveCycleLock(CDBU* db) {
  if (!db || t_hold.db != db || t_hold.depth <= 0 || t_hold.left > 0) return false;
  t_hold.left = t_hold.depth;
  for (int i = 0; i < t_hold.left; ++i) {
    db->UnlockConnection();
    db->UnlockSequence();
  }
  return true;
}

void EnterCycleLock(CDBU* db) {
  if (!db || t_hold.db != db || t_hold.left <= 0) return;
  for (int i = 0; i < t_hold.left; ++i) {
    db->LockSequence();
    db->LockConnection();
  }
  t_hold.left = 0;
}
