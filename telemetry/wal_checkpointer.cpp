// The WAL checkpoint thread: passive checkpoints on a connection of its own
// while the writer goes on, then a short one on the writer's connection so
// that the WAL starts over.
#include "telemetry/wal_checkpointer.h"

#include <sqlite3.h>

#include "service/crash/crash_guard.h"

namespace {

// Passes of one asked checkpoint at most: each copies what the writer added
// during the one before, so they grow shorter while the copy outpaces the
// writer.
constexpr int kPasses = 4;

}  // namespace

CWalCheckpointer::~CWalCheckpointer() { Stop(); }

void CWalCheckpointer::Start(sqlite3* db, const char* path, int frames, int busyMillis) {
  Stop();
  frames_ = frames > 0 ? frames : 1;
  catchUp_ = false;
  sqlite3_wal_hook(db, &CWalCheckpointer::OnCommit, this);
  sqlite3* own = nullptr;
  if (sqlite3_open_v2(path, &own, SQLITE_OPEN_READWRITE | SQLITE_OPEN_NOMUTEX, nullptr) != SQLITE_OK) {
    sqlite3_close(own);
    return;
  }
  sqlite3_busy_timeout(own, busyMillis);
  // The checkpoint syncs as the writing connection's would.
  sqlite3_exec(own, "PRAGMA synchronous=NORMAL;", nullptr, nullptr, nullptr);
  own_ = own;
  {
    std::lock_guard<std::mutex> lock(lock_);
    pending_ = false;
    stop_ = false;
  }
  try {
    thread_ = std::thread(&CWalCheckpointer::Loop, this);
    running_ = true;
  } catch (...) {
    sqlite3_close(own_);
    own_ = nullptr;
  }
}

void CWalCheckpointer::Stop() {
  {
    std::lock_guard<std::mutex> lock(lock_);
    stop_ = true;
  }
  wake_.notify_all();
  if (thread_.joinable()) thread_.join();
  running_ = false;
  catchUp_ = false;
  if (own_) sqlite3_close(own_);
  own_ = nullptr;
}

int CWalCheckpointer::OnCommit(void* self, sqlite3* db, const char* name, int frames) {
  CWalCheckpointer* c = static_cast<CWalCheckpointer*>(self);
  if (frames < c->frames_) {
    // The WAL started over since the thread's passes.
    c->catchUp_ = false;
    return SQLITE_OK;
  }
  if (c->catchUp_.exchange(false) || frames >= 2 * c->frames_ || !c->running_) {
    if (sqlite3_wal_checkpoint_v2(db, name, SQLITE_CHECKPOINT_PASSIVE, nullptr, nullptr) == SQLITE_BUSY &&
        frames >= 2 * c->frames_) {
      // The thread's passes run and fall behind the writer: it waits for
      // them and copies the rest, so the WAL stays near twice frames.
      {
        std::unique_lock<std::mutex> lock(c->lock_);
        c->idle_.wait(lock, [c] { return !c->pending_ || c->stop_; });
      }
      c->catchUp_ = false;
      sqlite3_wal_checkpoint_v2(db, name, SQLITE_CHECKPOINT_PASSIVE, nullptr, nullptr);
    }
    return SQLITE_OK;
  }
  bool wake = false;
  {
    std::lock_guard<std::mutex> lock(c->lock_);
    wake = !c->pending_;
    c->pending_ = true;
  }
  if (wake) c->wake_.notify_one();
  return SQLITE_OK;
}

void CWalCheckpointer::Loop() {
  CrashGuardThreadEnter();
  std::unique_lock<std::mutex> lock(lock_);
  while (true) {
    wake_.wait(lock, [this] { return stop_ || pending_; });
    if (stop_) break;
    lock.unlock();
    for (int pass = 0; pass < kPasses; ++pass) {
      int log = 0, copied = 0;
      if (sqlite3_wal_checkpoint_v2(own_, nullptr, SQLITE_CHECKPOINT_PASSIVE, &log, &copied) != SQLITE_OK) break;
      if (log - copied <= frames_ / 8) break;
      std::lock_guard<std::mutex> stopping(lock_);
      if (stop_) break;
    }
    catchUp_ = true;
    lock.lock();
    pending_ = false;
    idle_.notify_all();
  }
  lock.unlock();
  CrashGuardThreadExit();
}
