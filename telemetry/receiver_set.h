// ReceiverSet: the telemetry receivers of the service, owned, started and
// stopped together, all feeding one sink.
#pragma once

#include <memory>
#include <vector>

#include "telemetry/telemetry_receiver.h"

class ReceiverSet {
 public:
  ReceiverSet() = default;
  ReceiverSet(const ReceiverSet&) = delete;
  ReceiverSet& operator=(const ReceiverSet&) = delete;

  void SetSink(ITelemetrySink* sink) { sink_ = sink; }
  void Add(std::unique_ptr<ITelemetryReceiver> receiver);
  // Non-zero when any receiver failed to start.
  int StartAll();
  // Stops each receiver on a thread of its own and waits for all.
  void StopAll();
  size_t Count() const { return receivers_.size(); }
  const ITelemetryReceiver* At(size_t i) const { return receivers_[i].get(); }

 private:
  ITelemetrySink* sink_ = nullptr;
  std::vector<std::unique_ptr<ITelemetryReceiver>> receivers_;
};
