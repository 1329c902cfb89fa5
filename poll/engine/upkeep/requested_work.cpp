// Work an operator asks for from the console: a sweep on a thread of its
// own (joined at the stop) and vCenter enumerations on detached threads
// that the stop waits for, since they write through the shared database.
#include "poll/engine/local_probe.h"
#include "service/crash/crash_guard.h"
#include "service/log/log.h"

bool CLocalProbe::RequestSweep() {
  std::lock_guard<std::mutex> lock(requestedMutex_);
  if (stopping_.load() || sweepRequested_.load()) return false;
  if (requestedThread_.joinable()) requestedThread_.join();
  sweepRequested_.store(true);
  try {
    requestedThread_ = std::thread(&CLocalProbe::RequestedSweepThread, this);
  } catch (const std::exception&) {
    sweepRequested_.store(false);
    return false;
  }
  return true;
}

void CLocalProbe::RequestedSweepThread() {
  CrashGuardThreadEnter();
  if (!stopping_.load()) {
    sweepsInFlight_.fetch_add(1);
    const int32_t generation = discovery_.StopCounter();
    {
      std::lock_guard<std::mutex> sweep(sweepMutex_);
      RunSweep(generation);
    }
    sweepsInFlight_.fetch_sub(1);
  }
  sweepRequested_.store(false);
  CrashGuardThreadExit();
}

bool CLocalProbe::StartVcenterInventory(CDBU* db, int64_t did, bool* alreadyRunning) {
  if (alreadyRunning) *alreadyRunning = false;
  if (!db || did <= 0) return false;
  // Counted under the mutex the stop waits on, so no walk starts unseen.
  std::shared_ptr<VcenterWalks> walks = vcenter_;
  std::lock_guard<std::mutex> lock(walks->mutex);
  if (stopping_.load()) return false;
  if (!walks->walking.insert(did).second) {
    if (alreadyRunning) *alreadyRunning = true;
    return false;
  }
  ++walks->in_flight;
  try {
    // The thread keeps the count and the VMware context alive itself: the
    // stop waits for it only within its budget, and the probe may be gone
    // when a hung walk ends.
    std::thread([walks, walk = vcenterWalk_, context = vmware_, db, did] {
      CrashGuardThreadEnter();
      VcenterInventoryResult result;
      const int rc = walk(db, context.get(), did, &result);
      LogVcenterInventoryOutcome(did, rc, result);
      CrashGuardThreadExit();
      std::lock_guard<std::mutex> done(walks->mutex);
      walks->walking.erase(did);
      --walks->in_flight;
      walks->done.notify_all();
    }).detach();
  } catch (const std::exception&) {
    walks->walking.erase(did);
    --walks->in_flight;
    return false;
  }
  return true;
}
