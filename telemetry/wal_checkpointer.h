// CWalCheckpointer: copies the WAL of a SQLite file into the file on a
// thread and connection of its own, so the connection that writes goes on
// inserting while a checkpoint reads, writes and syncs the frames. It is the
// writing connection's WAL hook, which takes the place of SQLite's automatic
// checkpoint. Not the TRUNCATE checkpoint of compaction.
#pragma once

#include <atomic>
#include <condition_variable>
#include <mutex>
#include <thread>

struct sqlite3;

class CWalCheckpointer {
 public:
  CWalCheckpointer() = default;
  ~CWalCheckpointer();
  CWalCheckpointer(const CWalCheckpointer&) = delete;
  CWalCheckpointer& operator=(const CWalCheckpointer&) = delete;

  // Hooks db, the writing connection of the file at path: a commit leaving
  // at least frames frames in the WAL asks the thread for a checkpoint; the
  // commit after its passes copies what they left (little), so the next
  // write starts the WAL over. A WAL of twice frames is checkpointed by the
  // committing connection, after the thread's passes when they run; so is
  // one of frames when no thread or second connection is to be had, as
  // SQLite's own checkpoint would. busyMillis is the second connection's
  // busy time-out.
  void Start(sqlite3* db, const char* path, int frames, int busyMillis);
  // Ends the thread and closes its connection; the hook then checkpoints on
  // the committing connection. Before the writing connection closes.
  void Stop();

 private:
  static int OnCommit(void* self, sqlite3* db, const char* name, int frames);
  void Loop();

  int frames_ = 0;
  sqlite3* own_ = nullptr;
  std::thread thread_;
  std::mutex lock_;
  std::condition_variable wake_;
  // Told when the asked checkpoint's passes are done.
  std::condition_variable idle_;
  // Under lock_: a checkpoint asked for or running; the thread to end.
  bool pending_ = false;
  bool stop_ = false;
  std::atomic<bool> running_{false};
  // Set by the thread after its passes: the next commit copies the rest.
  std::atomic<bool> catchUp_{false};
};
