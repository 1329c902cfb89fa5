// Guard flag and per-thread guard counts over the alternate signal stacks.
#include "service/crash/crash_guard.h"

#include <atomic>

#include "platform/process/fatal_signal.h"

namespace {

std::atomic<bool> g_active{false};

// The thread's count; ending the thread removes a stack still in place,
// which stands in for the thread-detach callback of the system.
struct CGuardSlot {
  int32_t count = 0;
  ~CGuardSlot() {
    if (count > 0) {
      count = 0;
      AltSignalStackExit();
    }
  }
};

thread_local CGuardSlot t_slot;

}  // namespace

void CrashGuardThreadEnter() {
  if (!g_active.load()) return;
  if (t_slot.count > 0) {
    ++t_slot.count;
    return;
  }
  if (AltSignalStackEnter() == 0) t_slot.count = 1;
}

void CrashGuardThreadExit() {
  if (!g_active.load() || t_slot.count <= 0) return;
  if (--t_slot.count == 0) AltSignalStackExit();
}

bool CrashGuardActive() { return g_active.load(); }
void SetCrashGuardActive(bool active) { g_active.store(active); }
int32_t CrashGuardThreadCount() { return t_slot.count; }
void SetCrashGuardThreadCount(int32_t count) { t_slot.count = count; }
