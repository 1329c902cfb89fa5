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
