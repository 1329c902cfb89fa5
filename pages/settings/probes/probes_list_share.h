// The probe list shared by the cards that poll it: with a large fleet one
// list reads a noticeable part of a second, and every open settings page
// polls it. The answer does not depend on the account asking (every tier
// may read it and sees the same list), so one answer serves all of them.
#pragma once

#include <condition_variable>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>

class CProbesListShare {
 public:
  // A list built less than this many seconds ago is answered as it is.
  static constexpr int64_t kFreshSeconds = 3;

  // The list at now from source (the database it is read from) with the
  // registry's change count: the last one built when it is fresh and
  // nothing changed since, else one built by build() on this thread, one
  // caller at a time; the callers that come while it is built wait for it.
  // While a change is being written every caller builds its own and none is
  // kept.
  std::shared_ptr<const std::string> Get(const void* source, uint64_t changes, int64_t now,
                                         const std::function<std::string()>& build);
  // Forgets the last list: the next one is read anew.
  void Drop();

  // Held around a request that may change what the list shows: from its
  // start until its answer is sent no list is kept, and none read before
  // its end is answered afterwards.
  class Writing {
   public:
    explicit Writing(CProbesListShare* share);
    ~Writing();
    Writing(const Writing&) = delete;
    Writing& operator=(const Writing&) = delete;

   private:
    CProbesListShare* share_;
  };

 private:
  std::mutex mutex_;
  std::condition_variable built_;
  bool building_ = false;
  int writers_ = 0;
  uint64_t generation_ = 0;
  uint64_t bodyGeneration_ = 0;
  uint64_t bodyChanges_ = 0;
  const void* bodySource_ = nullptr;
  int64_t builtAt_ = 0;
  std::shared_ptr<const std::string> body_;
};
