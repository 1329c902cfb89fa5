// ReceiverSet: start in order, stop in parallel.
#include "telemetry/receiver_set.h"

#include <thread>

void ReceiverSet::Add(std::unique_ptr<ITelemetryReceiver> receiver) {
  if (receiver) receivers_.push_back(std::move(receiver));
}

int ReceiverSet::StartAll() {
  int failed = 0;
  for (auto& r : receivers_)
    if (r->Start(sink_) != 0) failed = 1;
  return failed;
}

void ReceiverSet::StopAll() {
  std::vector<std::thread> threads;
  for (auto& r : receivers_) {
    ITelemetryReceiver* p = r.get();
    try {
      threads.emplace_back([p] { p->Stop(); });
    } catch (...) {
      p->Stop();  // no thread to spare: stop it here
    }
  }
  for (auto& t : threads) t.join();
}
