// ReceiverSet: the telemetry listeners of the central server, owned, started
// in order with one call (each outcome printed and noted in the listener
// registry) and stopped in parallel with one call, all feeding one sink.
#pragma once

#include <memory>
#include <vector>

#include "telemetry/telemetry_receiver.h"

class ReceiverSet {
 public:
  ReceiverSet() = default;
  // Stops the receivers (if started) and deletes them.
  ~ReceiverSet();
  ReceiverSet(const ReceiverSet&) = delete;
  ReceiverSet& operator=(const ReceiverSet&) = delete;

  void SetSink(ITelemetrySink* sink) { sink_ = sink; }
  // A null receiver is ignored.
  void Add(std::unique_ptr<ITelemetryReceiver> receiver);
  // Starts every receiver in the order added: 0 when all started, -1 when
  // one or more failed (the others run), and -1 without starting anything
  // when already started or without a sink.
  int StartAll();
  // Stops each receiver on a thread of its own and waits for all; nothing
  // when not started.
  void StopAll();
  bool Started() const { return started_; }
  size_t Count() const { return receivers_.size(); }
  const ITelemetryReceiver* At(size_t i) const { return receivers_[i].get(); }

 private:
  std::vector<std::unique_ptr<ITelemetryReceiver>> receivers_;
  ITelemetrySink* sink_ = nullptr;
  bool started_ = false;
};
