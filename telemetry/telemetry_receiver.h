// The two sides of a telemetry listener: the receiver (syslog, traps, flow
// exports ...) and the sink it feeds. Not the receivers themselves.
#pragma once

#include <cstdint>

#include "telemetry/telemetry_event.h"

// The Control code a listener sends down the chain when it has gone quiet:
// a sink that groups its writes commits them now.
constexpr int32_t kTelemetryControlFlush = 1;

// What a receiver hands what it received to. A sink copies what it keeps.
class ITelemetrySink {
 public:
  virtual ~ITelemetrySink() = default;
  // 0 when the event was taken, < 0 when it failed.
  virtual int Consume(const TelemetryEvent& event) = 0;
  // A control call passed along the chain (kTelemetryControlFlush); 0 when
  // the sink has nothing to do for it.
  virtual int Control(int32_t code) {
    (void)code;
    return 0;
  }
};

class ITelemetryReceiver {
 public:
  virtual ~ITelemetryReceiver() = default;
  virtual const char* Name() const = 0;
  // 0 when listening.
  virtual int Start(ITelemetrySink* sink) = 0;
  virtual void Stop() = 0;
};
