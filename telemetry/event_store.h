// CEventStore: the store of received events (syslog, traps, journal) in
// events.db, the last sink of the telemetry chain. Until it is built, a
// stand-in that opens nothing and takes no event.
#pragma once

#include "telemetry/telemetry_receiver.h"

class CEventStore : public ITelemetrySink {
 public:
  CEventStore() = default;
  CEventStore(const CEventStore&) = delete;
  CEventStore& operator=(const CEventStore&) = delete;

  // < 0 on failure.
  int Open(const char* path);
  bool IsOpen() const { return open_; }
  void Close() { open_ = false; }
  // -1: nothing is stored yet.
  int Consume(const TelemetryEvent& event) override;

 private:
  bool open_ = false;
};
