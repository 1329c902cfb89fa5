// The database connection lock a poll cycle holds across its database
// stretch, and the pass's way out of it for the pool wait: other threads and
// the pool's workers reach the database while the pass only waits. Not the
// statement locking of the database object itself.
#pragma once

class CDBU;

// Holds db's connection lock for its lifetime on the constructing thread.
class CCycleLock {
 public:
  explicit CCycleLock(CDBU* db);
  ~CCycleLock();
  CCycleLock(const CCycleLock&) = delete;
  CCycleLock& operator=(const CCycleLock&) = delete;

 private:
  CDBU* db_;
};

// Releases every hold of db's cycle lock this thread has; false (nothing
// done) when the thread holds none. EnterCycleLock takes them back.
bool LeaveCycleLock(CDBU* db);
void EnterCycleLock(CDBU* db);

// Leaves db's cycle lock for its lifetime when asked and the thread holds
// it, and takes it back at the end: the span of one wait or collection.
class CCycleLockGap {
 public:
  CCycleLockGap(CDBU* db, bool leave) : db_(leave && LeaveCycleLock(db) ? db : nullptr) {}
  ~CCycleLockGap() {
    if (db_) EnterCycleLock(db_);
  }
  CCycleLockGap(const CCycleLockGap&) = delete;
  CCycleLockGap& operator=(const CCycleLockGap&) = delete;
  bool Left() const { return db_ != nullptr; }

 private:
  CDBU* db_;
};
