// CNVStopWatchdog: the bound on the whole stop. Its thread waits for the stop
// event, then gives the run the limit (25 s) to disarm it; otherwise it asks
// the tracker which step was running and calls the overrun callback, which
// in the service logs the ERROR line and ends the process. Also the forced
// stop's bounded last writes and the kill timer after the final status.
#pragma once

#include <atomic>
#include <cstdint>
#include <thread>

#include "platform/process/event_fd.h"

class StopStepTracker;

constexpr uint32_t kStopLimitMs = 25000;

using StopOverrunFn = void (*)(void* user, const char* stepName, int64_t elapsedMs);

class CNVStopWatchdog {
 public:
  CNVStopWatchdog() = default;
  ~CNVStopWatchdog();
  CNVStopWatchdog(const CNVStopWatchdog&) = delete;
  CNVStopWatchdog& operator=(const CNVStopWatchdog&) = delete;

  // 0 started, 1 not started (already running, no stop event, no thread).
  int Start(const CEventFd* stopEvent, uint32_t limitMs, StopStepTracker* tracker, StopOverrunFn overrun,
            void* user);
  void Disarm();
  bool Fired() const { return fired_.load(); }

 private:
  void Run();

  CEventFd disarm_;
  const CEventFd* stop_ = nullptr;
  uint32_t limitMs_ = kStopLimitMs;
  StopStepTracker* tracker_ = nullptr;
  StopOverrunFn overrun_ = nullptr;
  void* user_ = nullptr;
  std::atomic<bool> fired_{false};
  std::thread thread_;
};

// Runs fn(text) on a writer thread; true when it finished within boundMs.
// A writer that hangs is left behind (detached) and keeps its own record.
bool RunBounded(void (*fn)(const char* text), const char* text, uint32_t boundMs = 2000);

// A detached thread that ends the process after ms with the exit-code pair.
int StartKillTimer(uint32_t ms, uint32_t win32Code, uint32_t serviceSpecificCode);

// The service's overrun callback: logs which step still ran, reports the
// forced stop in service mode (user present) and ends the process with the
// status mapped for 0x20000444.
void OnStopOverrun(void* user, const char* stepName, int64_t elapsedMs);
void WriteLineAndCloseLog(const char* text);
void ReportForcedStop(const char* unused);
