// The cycle's hold of the database and the sequence lock's holders (the
// event-alert sink, the inventory ingest) run statements in the same lock
// order: a cycle that hands an event to the sink while another thread
// writes inside the sequence lock finishes instead of deadlocking.
#include <gtest/gtest.h>

#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <string>
#include <thread>

#include "poll/pass/cycle_lock.h"
#include "storage/dbu/dbu.h"
#include "tests/service/test_dirs.h"

namespace {

// In a child, so that a deadlock ends in a kill rather than a hung suite:
// 0 when both threads finished.
int CycleBesideASequenceHolder(const std::string& file) {
  CDBU db(CDBU::kSqlite);
  if (db.ConnectToDBServer(file.c_str()) != 0) return 2;
  if (db.Update("CREATE TABLE t (v INTEGER)", -1) < 0) return 3;
  std::atomic<bool> holding{false};
  std::thread sink([&] {
    db.LockSequence();  // as CEventAlertSink does around its writes
    holding.store(true);
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    db.Update("INSERT INTO t (v) VALUES (1)", -1);
    db.UnlockSequence();
  });
  while (!holding.load()) std::this_thread::yield();
  {
    CCycleLock cycle(&db);
    db.Update("INSERT INTO t (v) VALUES (2)", -1);
    // The cycle hands an event to the sink, which takes the sequence lock.
    db.LockSequence();
    db.Update("INSERT INTO t (v) VALUES (3)", -1);
    db.UnlockSequence();
  }
  sink.join();
  int64_t rows = 0;
  CDBU::SelectFirstInt64(&db, "SELECT COUNT(*) FROM t", &rows);
  return rows == 3 ? 0 : 4;
}

TEST(CycleLockOrder, ACycleBesideASequenceHolderFinishes) {
  const auto dir = nvtest::TempDir("cyclelock");
  const std::string file = (dir / "lock.db").string();
  fflush(stdout);
  const pid_t pid = fork();
  ASSERT_GE(pid, 0);
  if (pid == 0) {
    alarm(10);  // a deadlock ends here
    _exit(CycleBesideASequenceHolder(file));
  }
  int status = 0;
  ASSERT_EQ(pid, waitpid(pid, &status, 0));
  ASSERT_TRUE(WIFEXITED(status)) << "the child deadlocked and was ended by its alarm";
  EXPECT_EQ(0, WEXITSTATUS(status));
  std::filesystem::remove_all(dir);
}

}  // namespace
