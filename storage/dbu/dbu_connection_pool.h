// A few more connections to the product database, made like the service's
// shared CDBU (same dialect and settings, CDBU::ConnectLike) and opened at
// their first use, for short reads that many threads make at once and that
// belong to no transaction of the shared connection: the console's session
// and API token checks. Each connection has its own statement lock and kept
// statements, so checks on different connections run side by side instead
// of queueing on the one shared connection. What a connection reads is what
// the shared connection has committed. A lease holds one connection for its
// caller; when none can be opened the lease is the shared CDBU itself.
#pragma once

#include <cstddef>
#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <vector>

class CDBU;

class CDBUConnectionPool {
 public:
  // model: the shared CDBU (not owned); size: the number of connections
  // (at least 1).
  CDBUConnectionPool(CDBU* model, size_t size);
  ~CDBUConnectionPool();
  CDBUConnectionPool(const CDBUConnectionPool&) = delete;
  CDBUConnectionPool& operator=(const CDBUConnectionPool&) = delete;

  // One connection held for the caller until the lease ends.
  class Lease {
   public:
    Lease() = default;
    Lease(Lease&& other) noexcept : db_(other.db_), lock_(std::move(other.lock_)) { other.db_ = nullptr; }
    Lease& operator=(Lease&&) = delete;
    CDBU* Db() const { return db_; }

   private:
    friend class CDBUConnectionPool;
    CDBU* db_ = nullptr;
    std::unique_lock<std::mutex> lock_;
  };

  // A free connection (the caller's own slot first; waits for that slot
  // when all are taken), opened now when it is not yet; the model when it
  // cannot be opened (tried again after kRetryMs).
  Lease Acquire();
  // Closes every connection (they open again at their next use).
  void Close();
  size_t Size() const { return slots_.size(); }
  // Connections open now (read without waiting for leases).
  size_t OpenCount() const;

  static constexpr uint64_t kRetryMs = 3000;

 private:
  struct Slot {
    std::mutex lease;
    std::unique_ptr<CDBU> db;     // null until opened; changed under lease
    std::atomic<bool> open{false};  // db is set
    uint64_t failedAtMs = 0;      // last failed opening, 0 none
  };
  bool OpenSlot(Slot& slot);

  CDBU* model_;
  std::vector<std::unique_ptr<Slot>> slots_;
};
