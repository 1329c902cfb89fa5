// The pool of further connections made like the shared CDBU: a slot per
// connection with its own lease lock, picked by the calling thread.
#include "storage/dbu/dbu_connection_pool.h"

#include <functional>
#include <thread>

#include "platform/host/monotonic_clock.h"
#include "storage/dbu/dbu.h"

CDBUConnectionPool::CDBUConnectionPool(CDBU* model, size_t size) : model_(model) {
  if (size < 1) size = 1;
  for (size_t i = 0; i < size; ++i) slots_.push_back(std::make_unique<Slot>());
}

CDBUConnectionPool::~CDBUConnectionPool() { Close(); }

bool CDBUConnectionPool::OpenSlot(Slot& slot) {
  if (slot.db) return true;
  const uint64_t now = MonotonicMs();
  if (slot.failedAtMs != 0 && now - slot.failedAtMs < kRetryMs) return false;
  auto db = std::make_unique<CDBU>(model_->Dialect());
  if (db->ConnectLike(model_) != 0) {
    slot.failedAtMs = now == 0 ? 1 : now;
    return false;
  }
  slot.failedAtMs = 0;
  slot.db = std::move(db);
  slot.open = true;
  return true;
}

CDBUConnectionPool::Lease CDBUConnectionPool::Acquire() {
  Lease lease;
  lease.db_ = model_;
  if (!model_ || slots_.empty()) return lease;
  // Each thread starts at its own slot, so that threads spread over the
  // connections without a shared counter.
  const size_t first = std::hash<std::thread::id>()(std::this_thread::get_id()) % slots_.size();
  for (size_t k = 0; k < slots_.size(); ++k) {
    Slot& slot = *slots_[(first + k) % slots_.size()];
    std::unique_lock<std::mutex> lock(slot.lease, std::try_to_lock);
    if (!lock.owns_lock()) continue;
    if (!OpenSlot(slot)) return lease;  // the model, unlocked
    lease.db_ = slot.db.get();
    lease.lock_ = std::move(lock);
    return lease;
  }
  Slot& own = *slots_[first];
  std::unique_lock<std::mutex> lock(own.lease);
  if (!OpenSlot(own)) return lease;
  lease.db_ = own.db.get();
  lease.lock_ = std::move(lock);
  return lease;
}

void CDBUConnectionPool::Close() {
  for (auto& slot : slots_) {
    std::lock_guard<std::mutex> lock(slot->lease);
    slot->open = false;
    slot->db.reset();
    slot->failedAtMs = 0;
  }
}

size_t CDBUConnectionPool::OpenCount() const {
  size_t n = 0;
  for (const auto& slot : slots_)
    if (slot->open.load()) ++n;
  return n;
}
