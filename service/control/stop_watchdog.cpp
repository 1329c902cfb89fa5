// Stop watchdog thread, bounded writers and the kill timer.
#include "service/control/stop_watchdog.h"

#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <memory>
#include <mutex>
#include <string>

#include "platform/process/exit_codes.h"
#include "platform/host/monotonic_clock.h"
#include "service/log/log.h"
#include "service/control/service_status.h"
#include "service/control/stop_step_tracker.h"

CNVStopWatchdog::~CNVStopWatchdog() { Disarm(); }

int CNVStopWatchdog::Start(const CEventFd* stopEvent, uint32_t limitMs, StopStepTracker* tracker,
                           StopOverrunFn overrun, void* user) {
  if (thread_.joinable() || !stopEvent || !stopEvent->Valid()) return 1;
  if (disarm_.Create() != 0) return 1;
  disarm_.Reset();
  stop_ = stopEvent;
  limitMs_ = limitMs;
  tracker_ = tracker;
  overrun_ = overrun;
  user_ = user;
  fired_.store(false);
  try {
    thread_ = std::thread(&CNVStopWatchdog::Run, this);
  } catch (...) {
    return 1;
  }
  return 0;
}

void CNVStopWatchdog::Run() {
  if (WaitFirstReadable(disarm_.Fd(), stop_->Fd(), -1) != 1) return;  // disarmed, or the wait failed
  const uint64_t t0 = MonotonicMs();
  if (disarm_.Wait(static_cast<int>(limitMs_))) return;
  fired_.exchange(true);
  std::string step = tracker_ ? tracker_->CurrentStepName() : std::string();
  if (overrun_) overrun_(user_, step.c_str(), static_cast<int64_t>(MonotonicMs() - t0));
}

void CNVStopWatchdog::Disarm() {
  disarm_.Set();
  if (!thread_.joinable()) return;
  if (thread_.get_id() == std::this_thread::get_id())
    thread_.detach();
  else
    thread_.join();
}

namespace {

// Shared by the forced-stop code and one writer thread; the last owner frees it.
struct nv_stop_bounded_t {
  void (*fn)(const char*);
  std::string text;
  std::mutex lock;
  std::condition_variable cv;
  bool done = false;
};

}  // namespace

bool RunBounded(void (*fn)(const char* text), const char* text, uint32_t boundMs) {
  auto rec = std::make_shared<nv_stop_bounded_t>();
  rec->fn = fn;
  rec->text = text ? text : "";
  std::thread writer;
  try {
    writer = std::thread([rec] {
      rec->fn(rec->text.c_str());
      std::lock_guard<std::mutex> g(rec->lock);
      rec->done = true;
      rec->cv.notify_all();
    });
  } catch (...) {
    return false;
  }
  bool done;
  {
    std::unique_lock<std::mutex> g(rec->lock);
    done = rec->cv.wait_for(g, std::chrono::milliseconds(boundMs), [&] { return rec->done; });
  }
  if (done)
    writer.join();
  else
    writer.detach();
  return done;
}

int StartKillTimer(uint32_t ms, uint32_t win32Code, uint32_t serviceSpecificCode) {
  try {
    std::thread([=] {
      std::this_thread::sleep_for(std::chrono::milliseconds(ms));
      ExitProcessWithCodes(win32Code, serviceSpecificCode);
    }).detach();
  } catch (...) {
    return 1;
  }
  return 0;
}

void WriteLineAndCloseLog(const char* text) {
  LogPrintf("%s\n", text);
  LogClose();
}

void ReportForcedStop(const char*) { ReportStoppedCodes(kExitServiceSpecific, kExitStopOverrun); }

void OnStopOverrun(void* user, const char* stepName, int64_t elapsedMs) {
  const char* step = (stepName && *stepName) ? stepName : "start-up";
  char line[512];
  snprintf(line, sizeof line,
           "[service] ERROR: the stop did not finish within %lu s: step '%s' was still running after %s s -- the "
           "process ends now (forced stop, service-specific exit code %lu)",
           static_cast<unsigned long>(kStopLimitMs / 1000), step, SecondsAndTenths(elapsedMs).c_str(),
           static_cast<unsigned long>(kExitStopOverrun));
  RunBounded(WriteLineAndCloseLog, line);
  if (user) RunBounded(ReportForcedStop, "");
  ExitProcessWithCodes(kExitServiceSpecific, kExitStopOverrun);
}
