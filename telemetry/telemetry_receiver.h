// The two sides of a telemetry listener: the receiver (syslog, traps, flow
// exports ...) and the sink it feeds. Not the receivers themselves.
#pragma once

// What a receiver hands what it received to.
class ITelemetrySink {
 public:
  virtual ~ITelemetrySink() = default;
};

class ITelemetryReceiver {
 public:
  virtual ~ITelemetryReceiver() = default;
  virtual const char* Name() const = 0;
  // 0 when listening.
  virtual int Start(ITelemetrySink* sink) = 0;
  virtual void Stop() = 0;
};
