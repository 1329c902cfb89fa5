// CPublished<T>: a value many threads read on every request and few write,
// kept as an immutable object behind an atomic shared pointer. A writer
// builds a whole new object and publishes it; a reader gets the object that
// was current when it asked and keeps it alive as long as it holds it. Each
// reading thread also keeps the last object it read beside the publication
// count, so that a read while nothing changed is one atomic load of a count
// no thread writes to: no lock and no shared counter touched per request.
// Writers that build on the current object serialise among themselves.
// Not here: deciding what the object holds or when it changes.
#pragma once

#include <atomic>
#include <cstdint>
#include <memory>

template <typename T>
class CPublished {
 public:
  using Ptr = std::shared_ptr<const T>;

  explicit CPublished(Ptr initial = std::make_shared<const T>()) : current_(std::move(initial)) {}
  // A thread that read it keeps an object alive until its next read (or
  // its end); instances live as long as the process.
  CPublished(const CPublished&) = delete;
  CPublished& operator=(const CPublished&) = delete;

  // The object current now (never null once published with a non-null one).
  Ptr Get() const { return current_.load(std::memory_order_acquire); }

  // The object current now, as a reference valid until this thread's next
  // Read of a CPublished<T> (any instance); cheap on every call while nothing
  // changed. A thread keeps one object per type T.
  const T& Read() const {
    thread_local const CPublished* owner = nullptr;
    thread_local uint64_t seen = 0;
    thread_local Ptr held;
    const uint64_t round = round_.load(std::memory_order_acquire);
    if (owner != this || seen != round || !held) {
      held = Get();
      seen = round;
      owner = this;
    }
    return *held;
  }

  // Makes value the current object; readers see it from their next read.
  void Publish(Ptr value) {
    current_.store(std::move(value), std::memory_order_release);
    round_.store(NextRound(), std::memory_order_release);
  }

 private:
  // Every publication of every instance gets its own number.
  static uint64_t NextRound() {
    static std::atomic<uint64_t> rounds{0};
    return rounds.fetch_add(1, std::memory_order_relaxed) + 1;
  }

  std::atomic<Ptr> current_;
  // The number of the current object, so that a reader knows whether the
  // object it kept is still the current one.
  std::atomic<uint64_t> round_{NextRound()};
};
