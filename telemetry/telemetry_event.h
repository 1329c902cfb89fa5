// TelemetryEvent: one received or generated event as it travels through the
// chain of telemetry sinks. A plain record; not how any listener decodes it.
#pragma once

#include <cstdint>
#include <string>

struct TelemetryEvent {
  // 1 syslog, 2 trap, 3 winevent, 4 availability, 5 probe, 6 flow.
  int32_t kind = 0;
  int64_t ts_unix = 0;
  std::string source_ip;
  int64_t did = 0;
  // Syslog level 0 (emergency) to 7 (debug).
  int32_t severity = 6;
  int32_t facility = -1;
  std::string host;
  std::string app;
  std::string msgid;
  std::string message;
  std::string structured;
};
