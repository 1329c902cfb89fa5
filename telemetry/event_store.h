// CEventStore: the store of received events (syslog, traps, journal) in
// events.db, the last sink of the telemetry chain. Until it is built, a
// stand-in that opens nothing and takes no event.
#pragma once

#include <cstdint>
#include <map>
#include <string>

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
  // The number of stored events newer than after (when above 0) of the kind
  // (-1 any), of at most the severity (7 any), of the device or from the
  // source address, whose texts contain the text; -1 while the store is
  // closed, which it always is until the store is built.
  int64_t CountEvents(int64_t after, int kind, int worstSeverity, int64_t did, const std::string& sourceAddress,
                      const std::string& contains);
  // The earliest stored event time of the kind for each device (did > 0 and
  // a positive time), read on the store's connection under its lock; false
  // while the store is closed.
  bool EarliestEventTimeByDevice(int kind, std::map<int64_t, int64_t>* out);

 private:
  bool open_ = false;
};
