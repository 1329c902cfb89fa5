// The cycle's hold of the connection lock, counted per thread so the pass
// can leave it only when its cycle really holds it.
#include "poll/pass/cycle_lock.h"

#include "storage/dbu.h"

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
  db_->LockConnection();
  if (t_hold.db != db_) t_hold = CycleHold{db_, 0, 0};
  ++t_hold.depth;
}

CCycleLock::~CCycleLock() {
  if (!db_) return;
  if (t_hold.db == db_ && t_hold.depth > 0) --t_hold.depth;
  if (t_hold.depth == 0) t_hold = CycleHold{};
  db_->UnlockConnection();
}

bool LeaveCycleLock(CDBU* db) {
  if (!db || t_hold.db != db || t_hold.depth <= 0 || t_hold.left > 0) return false;
  t_hold.left = t_hold.depth;
  for (int i = 0; i < t_hold.left; ++i) db->UnlockConnection();
  return true;
}

void EnterCycleLock(CDBU* db) {
  if (!db || t_hold.db != db || t_hold.left <= 0) return;
  for (int i = 0; i < t_hold.left; ++i) db->LockConnection();
  t_hold.left = 0;
}
