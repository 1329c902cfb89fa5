// ReceiverSet: start in order, stop in parallel.
#include "telemetry/receiver_set.h"

#include <cstdio>
#include <ctime>
#include <thread>

#include "service/crash/crash_guard.h"
#include "telemetry/listener_registry.h"

ReceiverSet::~ReceiverSet() {
  StopAll();
  receivers_.clear();
}

void ReceiverSet::Add(std::unique_ptr<ITelemetryReceiver> receiver) {
  if (receiver) receivers_.push_back(std::move(receiver));
}

int ReceiverSet::StartAll() {
  if (started_ || !sink_) return -1;
  started_ = true;
  int result = 0;
  for (auto& r : receivers_) {
    const int rc = r->Start(sink_);
    printf("[receivers] %s %s\n", r->Name(), rc >= 0 ? "started" : "FAILED to start");
    fflush(stdout);
    const int64_t now = static_cast<int64_t>(time(nullptr));
    if (rc >= 0) {
      ListenerNoteStarted(r->Name(), now);
    } else {
      ListenerNoteFailed(r->Name(), now);
      result = -1;
    }
  }
  return result;
}

void ReceiverSet::StopAll() {
  if (!started_) return;
  std::vector<std::thread> threads;
  for (auto& r : receivers_) {
    ITelemetryReceiver* p = r.get();
    try {
      threads.emplace_back([p] {
        CrashGuardThreadEnter();
        p->Stop();
        CrashGuardThreadExit();
      });
    } catch (...) {
      p->Stop();  // no thread to spare: stop it here
    }
  }
  for (auto& t : threads) t.join();
  started_ = false;
}
