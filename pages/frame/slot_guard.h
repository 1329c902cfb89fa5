// SlotGuard: bounds how many long operations of one kind (on-demand sensor
// tests, reach checks) run on the web threads at once. Each kind keeps a
// process-wide counter; a request takes a slot for its scope or, finding
// none, is answered "busy" at once. Not a queue: nobody waits.
#pragma once

#include <atomic>
#include <cstdint>

class SlotGuard {
 public:
  // Takes a slot when fewer than limit are held; Held() says whether it did.
  SlotGuard(std::atomic<int32_t>* counter, int32_t limit);
  ~SlotGuard() { Release(); }
  SlotGuard(const SlotGuard&) = delete;
  SlotGuard& operator=(const SlotGuard&) = delete;

  bool Held() const { return held_; }
  // Gives the slot back early; later calls do nothing.
  void Release();

 private:
  std::atomic<int32_t>* counter_;
  bool held_ = false;
};
